/*
 * Implements an executor that runs scheduled tasks on a ThreadPool, and registers its factory.
 * Create reads the pool extension from the graph options and rejects a missing or non-positive
 * thread count and a non-positive stack size. It copies the remaining fields into ThreadOptions,
 * then builds the executor with its workers deferred and starts them, so a start failure comes
 * back as a status. The public constructors build the same pool but start it at once, ending the
 * process if that fails. Schedule passes each task straight to the pool.
 */
#include "korvel/framework/thread_pool_executor.h"

#include <memory>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "korvel/framework/thread_pool_executor.pb.h"
#include "korvel/util/cpu_util.h"
#include "util/task/status_macros.h"

namespace korvel {
namespace {

constexpr char kDefaultNamePrefix[] = "ostrel";

// The default is a heap string that is never freed, so the returned reference stays valid for the
// life of the program on either branch.
const std::string& NamePrefixOrDefault(const ThreadOptions& options) {
  static const std::string* const kDefault =
      new std::string(kDefaultNamePrefix);
  return options.name_prefix().empty() ? *kDefault : options.name_prefix();
}

}  // namespace

absl::StatusOr<Executor*> ThreadPoolExecutor::Create(
    const ostrel::OstrelOptions& options) {
  const ostrel::ThreadPoolExecutorOptions& pool_options =
      options.GetExtension(ostrel::ThreadPoolExecutorOptions::ext);
  if (!pool_options.has_num_threads()) {
    return absl::InvalidArgumentError(
        "num_threads is not specified in ThreadPoolExecutorOptions.");
  }
  if (pool_options.num_threads() <= 0) {
    return absl::InvalidArgumentError(absl::StrCat(
        "The num_threads field in ThreadPoolExecutorOptions should be "
        "positive but is ",
        pool_options.num_threads()));
  }
  ThreadOptions thread_options;
  if (pool_options.has_stack_size()) {
    if (pool_options.stack_size() <= 0) {
      return absl::InvalidArgumentError(absl::StrCat(
          "The stack_size field in ThreadPoolExecutorOptions should be "
          "positive but is ",
          pool_options.stack_size()));
    }
    thread_options.set_stack_size(pool_options.stack_size());
  }
  if (pool_options.has_nice_priority_level()) {
    thread_options.set_nice_priority_level(
        pool_options.nice_priority_level());
  }
  if (pool_options.has_thread_name_prefix()) {
    thread_options.set_name_prefix(pool_options.thread_name_prefix());
  }
  // Only LOW and HIGH pin the workers to a CPU set; any other value leaves the CPU set in
  // ThreadOptions untouched.
  switch (pool_options.require_processor_performance()) {
    case ostrel::ThreadPoolExecutorOptions::LOW:
      thread_options.set_cpu_set(InferLowerCoreIds());
      break;
    case ostrel::ThreadPoolExecutorOptions::HIGH:
      thread_options.set_cpu_set(InferHigherCoreIds());
      break;
    default:
      break;
  }
  // The unique_ptr deletes the executor if Start fails; release hands ownership to the caller only
  // once the workers are running.
  std::unique_ptr<ThreadPoolExecutor> executor(new ThreadPoolExecutor(
      thread_options, pool_options.num_threads(), DeferStart()));
  RETURN_IF_ERROR(executor->Start());
  return executor.release();
}

ThreadPoolExecutor::ThreadPoolExecutor(int num_threads)
    : thread_pool_(kDefaultNamePrefix, num_threads) {
  CHECK_OK(Start());
}

ThreadPoolExecutor::ThreadPoolExecutor(const ThreadOptions& thread_options,
                                       int num_threads)
    : ThreadPoolExecutor(thread_options, num_threads, DeferStart()) {
  CHECK_OK(Start());
}

ThreadPoolExecutor::ThreadPoolExecutor(const ThreadOptions& thread_options,
                                       int num_threads, DeferStart)
    : thread_pool_(thread_options, NamePrefixOrDefault(thread_options),
                   num_threads) {}

ThreadPoolExecutor::~ThreadPoolExecutor() {
  VLOG(2) << "Terminating thread pool.";
}

absl::Status ThreadPoolExecutor::Start() {
  // stack_size_ holds whatever stack size the pool's ThreadOptions hold, whether or not the
  // options set one.
  stack_size_ = thread_pool_.thread_options().stack_size();
  RETURN_IF_ERROR(thread_pool_.StartWorkers());
  VLOG(2) << "Started thread pool with " << thread_pool_.num_threads()
          << " threads.";
  return absl::OkStatus();
}

void ThreadPoolExecutor::Schedule(Task task) {
  thread_pool_.Schedule(std::move(task));
}

KORVEL_REGISTER_FACTORY_FUNCTION_QUALIFIED(ExecutorRegistry,
                                           executor_registration,
                                           ThreadPoolExecutor,
                                           ThreadPoolExecutor::Create);

}  // namespace korvel
