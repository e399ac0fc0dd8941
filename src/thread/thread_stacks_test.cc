/*
 * Checks that another thread's stack can be collected and printed, that unsymbolized frames wrap
 * within 79 columns, and that a walk reports a missing trace when signal 30 was already taken.
 * ParkedThread starts a joinable thread that records its kernel id and blocks until destruction,
 * giving a stable target. CollectFor walks the registry filtered to that id and prints the match,
 * symbolized, into a string.
 */
#include "thread/thread_stacks.h"

#include <signal.h>
#include <unistd.h>

#include <string>

#include "absl/base/config.h"
#include "absl/strings/str_split.h"
#include "absl/synchronization/notification.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "thread/closure_thread.h"
#include "thread/live_thread.h"

namespace {

using ::testing::HasSubstr;

class StringWriter : public ThreadStackWriter {
 public:
  void Write(const char* data, int size) override { text.append(data, size); }
  std::string text;
};

// Runs a thread that waits in a named function until released.
class ParkedThread {
 public:
  // The constructor returns only after the thread has stored tid_, so tid() is valid from then on.
  ParkedThread() {
    thread::Options options;
    options.set_joinable(true);
    thread_ = std::make_unique<ClosureThread>(options, "parked", [this] {
      tid_ = gettid();
      parked_.Notify();
      release_.WaitForNotification();
    });
    thread_->Start();
    parked_.WaitForNotification();
  }
  // Releases the thread before joining; otherwise Join would wait forever.
  ~ParkedThread() {
    release_.Notify();
    thread_->Join();
  }
  pid_t tid() const { return tid_; }

 private:
  absl::Notification parked_, release_;
  std::unique_ptr<ClosureThread> thread_;
  pid_t tid_ = 0;
};

// Collects the traces of the thread with kernel id `tid`.
int CollectFor(pid_t tid, std::string* text) {
  struct Ctx {
    pid_t tid;
    std::string* text;
  } ctx{tid, text};
  Thread_ProcessStackTracesArg arg;
  arg.filter = [](void* p, const LiveThread* t) {
    return t->tid() == static_cast<Ctx*>(p)->tid;
  };
  arg.filter_arg = &ctx;
  arg.callback = [](void* p, LiveThread* t, const StackTrace* trace) {
    StringWriter writer;
    PrintThreadStackTrace(t, trace, /*symbolize=*/true, &writer);
    *static_cast<Ctx*>(p)->text += writer.text;
  };
  arg.callback_arg = &ctx;
  // A generous limit keeps a slow target from counting as missing.
  arg.time_limit_ms = 2000;
  return Thread_ProcessStackTraces(arg);
}

TEST(ThreadStacksTest, CollectsAnotherThreadsStack) {
#if defined(ABSL_HAVE_THREAD_SANITIZER)
  GTEST_SKIP() << "ThreadSanitizer holds back the signal that collects stacks";
#endif
  ParkedThread parked;
  ASSERT_TRUE(Thread_StackHandlerInstalled());
  std::string text;
  EXPECT_EQ(CollectFor(parked.tid(), &text), 0);
  EXPECT_THAT(text, HasSubstr("(name: parked/"));
  EXPECT_THAT(text, HasSubstr("    @ "));
  EXPECT_THAT(text, HasSubstr("      creator:"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("could not fetch stack trace")));
}

TEST(ThreadStacksTest, UnsymbolizedFramesWrapAt79Columns) {
  ParkedThread parked;
  StackTrace trace;
  // Thirty-two consecutive fake addresses force the unsymbolized path to wrap several times.
  trace.depth = StackTrace::kMaxDepth;
  for (int i = 0; i < trace.depth; ++i) {
    trace.pcs[i] = reinterpret_cast<void*>(0x7f0000001000ull + i);
  }
  trace.status[0] = '\0';
  trace.fiber_name[0] = '\0';
  LiveThread* live = nullptr;
  LiveThread::ForEach([&](LiveThread* t) {
    if (t->tid() == parked.tid()) live = t;
  });
  ASSERT_NE(live, nullptr);
  StringWriter writer;
  PrintThreadStackTrace(live, &trace, /*symbolize=*/false, &writer);
  int frame_lines = 0;
  for (absl::string_view line : absl::StrSplit(writer.text, '\n')) {
    // The creator line is never wrapped, so it is exempt from the width check.
    if (absl::StartsWith(line, "      creator:")) continue;  // one line
    EXPECT_LE(line.size(), 79u) << line;
    // Wrapped frame lines begin with the 5-space indent followed by an item's leading space.
    if (absl::StartsWith(line, "      0x") || absl::StartsWith(line, "     0x")) {
      ++frame_lines;
    }
  }
  EXPECT_GT(frame_lines, 1);
}

TEST(ThreadStacksDeathTest, WithoutTheHandlerTracesAreMissing) {
  // This style re-runs the test binary, so the child process sets its own signal-30 handler before
  // any thread starts.
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process
  // Exit code 0 shows the handler was not installed, and "missing=1" with the status line shows
  // the parked thread was counted and printed as missing.
  EXPECT_EXIT(
      {
        // Another handler owns signal 30 before the first thread starts.
        signal(30, [](int) {});
        ParkedThread parked;
        std::string text;
        const int missing = CollectFor(parked.tid(), &text);
        fprintf(stderr, "missing=%d %s", missing, text.c_str());
        std::_Exit(Thread_StackHandlerInstalled() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0),
      "missing=1 (.|\n)*status: could not fetch stack trace");
}

}  // namespace
