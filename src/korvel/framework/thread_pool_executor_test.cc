/*
 * Tests creation, naming, registration and shutdown of ThreadPoolExecutor, and task forwarding in
 * DelegatingExecutor. Options are built from text-format protos of the executor extension. Worker
 * state is read by scheduling a task and waiting on a Notification.
 */
#include "korvel/framework/thread_pool_executor.h"

#include <pthread.h>

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "google/protobuf/text_format.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "korvel/framework/delegating_executor.h"
#include "korvel/framework/thread_pool_executor.pb.h"

namespace korvel {
namespace {

using ::testing::HasSubstr;

// Options holding the executor extension with the given fields.
ostrel::OstrelOptions PoolOptions(const std::string& fields) {
  // A parse failure is reported, but the options are still returned, so a typo shows up both as a
  // parse error and as whatever Create makes of the empty options.
  ostrel::OstrelOptions options;
  const std::string text =
      "[ostrel.ThreadPoolExecutorOptions.ext] { " + fields + " }";
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &options))
      << text;
  return options;
}

TEST(ThreadPoolExecutorTest, CreateRejectsBadOptions) {
  struct Case {
    const char* fields;
    const char* message;
  };
  // Each case checks the exact message, so the text in Create and here must change together. Empty
  // fields give the extension with no num_threads.
  for (const Case& c : {
           Case{"", "num_threads is not specified in ThreadPoolExecutorOptions."},
           Case{"num_threads: -1",
                "The num_threads field in ThreadPoolExecutorOptions should be "
                "positive but is -1"},
           Case{"num_threads: 2 stack_size: 0",
                "The stack_size field in ThreadPoolExecutorOptions should be "
                "positive but is 0"},
       }) {
    absl::StatusOr<Executor*> executor =
        ThreadPoolExecutor::Create(PoolOptions(c.fields));
    ASSERT_FALSE(executor.ok()) << c.fields;
    EXPECT_EQ(executor.status().code(), absl::StatusCode::kInvalidArgument);
    EXPECT_EQ(executor.status().message(), c.message);
  }
  // Options without the extension at all.
  EXPECT_THAT(std::string(ThreadPoolExecutor::Create(ostrel::OstrelOptions()).status().message()),
              HasSubstr("num_threads is not specified"));
}

// The task captures locals by reference; this is sound only because the caller blocks until the
// task signals done.
std::string ThreadNameOfWorker(Executor* executor) {
  absl::Notification done;
  std::string name;
  executor->Schedule([&] {
    char buffer[64] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof(buffer));
    name = buffer;
    done.Notify();
  });
  done.WaitForNotification();
  return name;
}

TEST(ThreadPoolExecutorTest, DefaultsGive64KiBStacksAndOstrelNames) {
  // An explicitly empty thread_name_prefix is copied into ThreadOptions, and NamePrefixOrDefault
  // then replaces it with "ostrel". With no stack size given, the test expects 65536.
  absl::StatusOr<Executor*> created =
      ThreadPoolExecutor::Create(PoolOptions("num_threads: 2 thread_name_prefix: \"\""));
  ASSERT_TRUE(created.ok()) << created.status();
  std::unique_ptr<ThreadPoolExecutor> executor(
      static_cast<ThreadPoolExecutor*>(*created));
  EXPECT_EQ(executor->num_threads(), 2);
  EXPECT_EQ(executor->stack_size(), 65536u);
  EXPECT_TRUE(absl::StartsWith(ThreadNameOfWorker(executor.get()), "ostrel"))
      << ThreadNameOfWorker(executor.get());
}

TEST(ThreadPoolExecutorTest, RegisteredAsThreadPoolExecutor) {
  absl::StatusOr<Executor*> created = ExecutorRegistry::CreateByName(
      "ThreadPoolExecutor", PoolOptions("num_threads: 2"));
  ASSERT_TRUE(created.ok()) << created.status();
  delete *created;
}

TEST(ThreadPoolExecutorTest, DestructionRunsEveryQueuedTask) {
  absl::Mutex mutex;
  int count = 0;
  {
    // Leaving this scope destroys the executor while tasks may still be queued, so a count of 100
    // shows the destructor waits for all of them. The mutex is needed because two workers
    // increment count.
    ThreadPoolExecutor executor(2);
    for (int i = 0; i < 100; ++i) {
      executor.Schedule([&] {
        absl::MutexLock lock(&mutex);
        ++count;
      });
    }
  }
  EXPECT_EQ(count, 100);
}

class CountingQueue : public TaskQueue {
 public:
  void RunNextTask() override { ++runs; }
  int runs = 0;
};

// The delegate only collects tasks, so nothing runs until the loop below. AddTask adds one task
// that calls RunNextTask once, giving three tasks in scheduling order.
TEST(DelegatingExecutorTest, HandsEveryTaskToTheDelegateInOrder) {
  std::vector<std::function<void()>> tasks;
  internal::DelegatingExecutor executor(
      [&tasks](std::function<void()> task) { tasks.push_back(std::move(task)); });
  std::vector<int> order;
  executor.Schedule([&] { order.push_back(1); });
  CountingQueue queue;
  executor.AddTask(&queue);
  executor.Schedule([&] { order.push_back(2); });
  ASSERT_EQ(tasks.size(), 3u);
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(queue.runs, 0);
  for (auto& task : tasks) task();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(queue.runs, 1);
}

}  // namespace
}  // namespace korvel
