/*
 * Tests thread startup: how stack and guard sizes are computed and applied, how names are built
 * from a prefix and the kernel thread id, the live-thread registry, fatal misuse of Start, Join
 * and SetNamePrefix, and what a thread releases when it ends. Also covers the thread-local,
 * thread-control, I/O-priority and exit-handler helpers. Most thread tests go through
 * RunAndObserve. It starts a joinable ClosureThread, lets the thread record its own attributes,
 * joins it and returns the record.
 */
#include "thread/thread.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "absl/base/config.h"
#include "absl/synchronization/notification.h"
#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "base/process_state.h"
#include "gtest/gtest.h"
#include "thread/closure_thread.h"
#include "thread/deprecated_thread_control.h"
#include "thread/io_priority.h"
#include "thread/live_thread.h"
#include "thread/thread_local.h"

namespace {

using ::testing::HasSubstr;

// Each case runs RequiredStackSize(requested, multiplier, tls, page). The request is multiplied,
// the TLS size is added, and the sum is rounded up to whole pages and raised to at least 16384.
// For example, 65536 × 4 + 5000 = 267144, which becomes 66 pages of 4096, or 270336. 10000 + 6000
// = 16000 stays at 16384, while 10000 + 7000 = 17000 becomes five pages, 20480. A zero request
// takes 1998848, and multiplier 4 gives 7995392.
TEST(ThreadSizesTest, StackSizeTable) {
  struct Case {
    size_t requested, multiplier, tls, page, want;
  };
  for (const Case& c : {
           Case{0, 1, 0, 4096, 1998848},   // library default, page-aligned
           Case{100, 1, 0, 4096, 16384},   // raised to the minimum
           Case{16384, 1, 0, 4096, 16384},
           Case{65536, 1, 0, 4096, 65536},
           Case{65536, 1, 5000, 4096, 73728},  // TLS added, then whole pages
           Case{10000, 1, 6000, 4096, 16384},  // sum at or below the minimum
           Case{10000, 1, 7000, 4096, 20480},
           Case{65536, 4, 5000, 4096, 270336},  // multiplied before the TLS
           Case{0, 4, 0, 4096, 7995392},
           Case{4000, 4, 0, 4096, 16384},
       }) {
    EXPECT_EQ(thread::internal::RequiredStackSize(c.requested, c.multiplier,
                                                  c.tls, c.page),
              c.want)
        << c.requested << " x " << c.multiplier << " + " << c.tls;
  }
}

// An unset guard yields 1048576. Other requests round up to whole pages, so 5000 becomes two pages
// (8192) and 4096 stays one.
TEST(ThreadSizesTest, GuardSizeTable) {
  EXPECT_EQ(thread::internal::RequiredGuardSize(0, 4096), 1048576u);
  EXPECT_EQ(thread::internal::RequiredGuardSize(5000, 4096), 8192u);
  EXPECT_EQ(thread::internal::RequiredGuardSize(4096, 4096), 4096u);
}

// An empty prefix passes, and so do letters, '-', '_' and digits after the first character. A
// leading digit, a space, a slash or the case spelled with escaped bytes is refused.
TEST(ThreadNamePrefixTest, Validity) {
  struct Case {
    const char* prefix;
    bool valid;
  };
  for (const Case& c : {Case{"", true}, Case{"a9", true}, Case{"ostrel", true},
                        Case{"A-b_C", true}, Case{"9abc", false},
                        Case{"a b", false}, Case{"a/b", false},
                        Case{"caf\xc3\xa9", false}}) {
    EXPECT_EQ(thread::IsValidThreadNamePrefix(c.prefix), c.valid) << c.prefix;
  }
}

// What a started thread sees of itself.
struct Observed {
  size_t stack_size = 0;
  size_t guard_size = 0;
  // Read back with pthread_getname_np, so it holds at most the 15 characters the kernel keeps.
  std::string kernel_name;
  std::string live_name;
  pid_t tid = 0;
  bool has_alt_stack = false;
};

// The options are forced joinable so this function can Join before returning. The join guarantees
// the closure has finished writing seen, which lives on this frame.
Observed RunAndObserve(const thread::Options& options,
                       const std::string& prefix) {
  Observed seen;
  thread::Options joinable = options;
  joinable.set_joinable(true);
  ClosureThread t(joinable, prefix, [&seen] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &seen.stack_size);
    pthread_attr_getguardsize(&attr, &seen.guard_size);
    pthread_attr_destroy(&attr);
    char name[16];
    pthread_getname_np(pthread_self(), name, sizeof(name));
    seen.kernel_name = name;
    seen.live_name = LiveThread::Current()->name();
    seen.tid = gettid();
    stack_t ss;
    sigaltstack(nullptr, &ss);
    seen.has_alt_stack = (ss.ss_flags & SS_DISABLE) == 0;
  });
  t.Start();
  t.Join();
  return seen;
}

// The expected size is recomputed from kStackSizeMultiplier, the static TLS size and the real page
// size, so the test follows those values on each platform.
TEST(ThreadTest, StartAppliesStackAndGuardRules) {
#if defined(ABSL_HAVE_THREAD_SANITIZER)
  GTEST_SKIP() << "ThreadSanitizer changes the stacks of the threads it starts";
#endif
  const size_t page = static_cast<size_t>(getpagesize());
  thread::Options options;
  options.set_stack_size(65536);
  Observed seen = RunAndObserve(options, "sized");
  EXPECT_EQ(seen.stack_size,
            thread::internal::RequiredStackSize(
                65536, kStackSizeMultiplier, thread::internal::StaticTlsSize(),
                page));
  // With the guard left unset, the size is the 1048576 default that RequiredGuardSize(0, ...)
  // gives.
  EXPECT_EQ(seen.guard_size, 1048576u);

  // The options still carry the 65536 stack size; only the guard changes.
  options.set_guard_size(5000);
  seen = RunAndObserve(options, "guarded");
  EXPECT_EQ(seen.guard_size, thread::internal::RequiredGuardSize(5000, page));
}

TEST(ThreadTest, NamesComeFromPrefixAndKernelId) {
  Observed seen = RunAndObserve(thread::Options(), "ostrel");
  // The registry name is the prefix, a slash and the kernel thread id. The kernel name is its
  // first 15 characters.
  EXPECT_EQ(seen.live_name, absl::StrCat("ostrel/", seen.tid));
  EXPECT_EQ(seen.kernel_name, seen.live_name.substr(0, 15));
}

TEST(ThreadTest, LongNameIsCutForTheKernelOnly) {
  Observed seen = RunAndObserve(thread::Options(), "a_very_long_thread_prefix");
  EXPECT_EQ(seen.live_name, absl::StrCat("a_very_long_thread_prefix/", seen.tid));
  // "a_very_long_thr" is the first 15 characters of the prefix, so the kernel name holds none of
  // the tid while the registry name keeps everything.
  EXPECT_EQ(seen.kernel_name, "a_very_long_thr");
}

TEST(ThreadTest, EmptyPrefixIsUnnamed) {
  Observed seen = RunAndObserve(thread::Options(), "");
  EXPECT_EQ(seen.live_name, absl::StrCat("unnamed/", seen.tid));
}

// FIFO with no priority set leaves the inherited policy in place, so the policy read inside the
// thread equals the test thread's.
TEST(ThreadTest, FifoWithoutPriorityKeepsTheInheritedScheduling) {
  thread::Options options;
  options.set_joinable(true);
  options.set_scheduling_policy(thread::Options::kFifoPolicy);  // priority -1
  int policy = -1;
  ClosureThread t(options, "fifo", [&policy] { policy = sched_getscheduler(0); });
  t.Start();
  t.Join();
  EXPECT_EQ(policy, sched_getscheduler(0));
}

TEST(ThreadTest, ThreadsGetAnAlternateSignalStack) {
  EXPECT_TRUE(RunAndObserve(thread::Options(), "alt").has_alt_stack);
}

// Bytes of the process's writable mappings.
size_t WritableMappedBytes() {
  std::ifstream maps("/proc/self/maps");
  size_t bytes = 0;
  for (std::string line; std::getline(maps, line);) {
    uintptr_t begin = 0;
    uintptr_t end = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " %4s", &begin,
                    &end, perms) == 3 &&
        perms[1] == 'w') {
      bytes += end - begin;
    }
  }
  return bytes;
}

// A thread gives back every mapping it made, its alternate signal stack
// included; under a sanitizer that starts threads with a signal stack of its
// own, replacing that stack would leave it mapped for ever.
TEST(ThreadTest, EndedThreadsLeaveNoMappingBehind) {
  auto start_and_join = [](int threads) {
    thread::Options options;
    options.set_joinable(true);
    for (int i = 0; i < threads; ++i) {
      ClosureThread t(options, "mapped", [] {});
      t.Start();
      t.Join();
    }
  };
  constexpr int kThreads = 200;
  // The first round fills the C library's cache of thread stacks.
  start_and_join(kThreads);
  const size_t before = WritableMappedBytes();
  start_and_join(kThreads);
  // Only the growth of the second, equal round is measured. The allowance is 200 × 32768 = 6553600
  // bytes, below the 10240000 that 200 leftover 50 KiB signal stacks would add.
  const size_t after = WritableMappedBytes();
  // A signal stack is some 50 KiB or more; a sanitizer's heap grows by a few
  // KiB a thread while it holds freed blocks back.
  EXPECT_LT(after, before + size_t{kThreads} * 32768)
      << "mapped before: " << before << ", after: " << after;
}

// The thread blocks on release, so it is still registered while the registry is searched. After
// the join, the same tid must be gone. The main thread is listed under the process id, which is
// its tid.
TEST(ThreadTest, LiveThreadRegistryListsRunningThreadsOnly) {
  absl::Notification started, release;
  pid_t tid = 0;
  thread::Options options;
  options.set_joinable(true);
  ClosureThread t(options, "listed", [&] {
    tid = gettid();
    started.Notify();
    release.WaitForNotification();
  });
  t.Start();
  started.WaitForNotification();
  auto find = [](pid_t wanted) {
    std::string found;
    LiveThread::ForEach([&](LiveThread* live) {
      if (live->tid() == wanted) found = live->name();
    });
    return found;
  };
  EXPECT_EQ(find(tid), absl::StrCat("listed/", tid));
  EXPECT_EQ(find(getpid()), absl::StrCat("main/", getpid()));
  release.Notify();
  t.Join();
  EXPECT_EQ(find(tid), "");
}

// The second registration on the same thread leaves the first name in place.
TEST(ThreadTest, ExternalThreadRegistersOnce) {
  std::string name;
  std::thread plain([&] {
    Thread_RegisterExternalThread("External");
    Thread_RegisterExternalThread("Again");
    name = LiveThread_Name(Thread_GetMyLiveThread());
  });
  plain.join();
  EXPECT_THAT(name, ::testing::StartsWith("External/"));
}

TEST(ThreadTest, DetachedThreadRuns) {
  absl::Notification ran;
  auto* t = new ClosureThread(thread::Options(), "detached",
                              [&ran] { ran.Notify(); });
  t->Start();
  ran.WaitForNotification();
  // The thread no longer uses its object once the callable has run.
  absl::SleepFor(absl::Milliseconds(10));
  delete t;
}

using ThreadDeathTest = ::testing::Test;

// Each EXPECT_DEATH block runs in a child process that must die with output matching a regular
// expression, hence the escaped parentheses and asterisks.
TEST(ThreadDeathTest, Misuse) {
  thread::Options joinable;
  joinable.set_joinable(true);
  EXPECT_DEATH(
      {
        ClosureThread t(joinable, "twice", [] {});
        t.Start();
        t.Start();
      },
      "Do not call Start\\(\\) more than once");
  EXPECT_DEATH(
      {
        ClosureThread t(joinable, "twice", [] {});
        t.Start();
        t.Join();
        t.Join();
      },
      "See the pthread_join man page");
  EXPECT_DEATH(
      {
        ClosureThread t(thread::Options(), "detached", [] {});
        t.Start();
        t.Join();
      },
      "options_.joinable\\(\\)");
  EXPECT_DEATH(
      {
        ClosureThread t(joinable, "unstarted", [] {});
        t.Join();
      },
      "Thread was not started before attempting to join");
  EXPECT_DEATH(
      {
        ClosureThread t(joinable, "ok", [] {});
        t.SetNamePrefix("9bad");
      },
      "contains a disallowed character");
  EXPECT_DEATH(
      {
        ClosureThread t(joinable, "ok", [] {});
        t.Start();
        t.SetNamePrefix("late");
      },
      "Only call SetNamePrefix\\(\\) \\*before\\* Start!");
}

// Unlike SetNamePrefix, an invalid prefix given to the constructor is only reported on stderr. The
// thread still runs, and its registry name keeps the prefix exactly as given.
TEST(ThreadTest, InvalidPrefixInConstructorIsOnlyReported) {
  testing::internal::CaptureStderr();
  Observed seen = RunAndObserve(thread::Options(), "9bad name");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("Thread name prefix \"9bad name\" contains a "
                             "disallowed character"));
  EXPECT_EQ(seen.live_name, absl::StrCat("9bad name/", seen.tid));
}

TEST(ThreadTest, UnjoinedJoinableThreadIsReported) {
  thread::Options joinable;
  joinable.set_joinable(true);
  absl::Notification ran;
  auto* t = new ClosureThread(joinable, "unjoined", [&ran] { ran.Notify(); });
  t->Start();
  ran.WaitForNotification();  // the thread no longer reads its object
  // The handle is saved before the delete so the test can join the pthread itself afterwards.
  const pthread_t handle = t->handle();
  testing::internal::CaptureStderr();
  delete t;
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("Joinable thread was not joined.  This will likely "
                        "leak resources associated with the thread."));
  pthread_join(handle, nullptr);
}

// Another thread starts from the constructor's default rather than the main thread's value, and
// its own set leaves the main thread's value alone.
TEST(ThreadLocalTest, EachThreadStartsFromTheDefault) {
  ThreadLocal<std::string> value("default");
  value.set("main");
  std::string seen;
  std::thread other([&] {
    seen = value.get();
    value.set("other");
  });
  other.join();
  EXPECT_EQ(seen, "default");
  EXPECT_EQ(value.get(), "main");
}

// BackgroundThreadsAllowed is asked first because WasAsked reports whether that question was put.
TEST(ThreadControlTest, BackgroundThreadsAreAllowedAndTheQuestionRecorded) {
  EXPECT_TRUE(thread::DeprecatedThreadControl::BackgroundThreadsAllowed());
  EXPECT_TRUE(thread::DeprecatedThreadControl::WasAsked());
}

// Both calls return false and log a reason: level 8 is outside 0 to 7, and class 4 is refused.
TEST(IOPriorityTest, OutOfRangeRequestsAreRefused) {
  testing::internal::CaptureStderr();
  EXPECT_FALSE(util::SetIOPriority(getpid(), util::IOPRIO_CLASS_BE, 8));
  EXPECT_FALSE(
      util::SetIOPriority(getpid(), static_cast<util::IOPriorityClass>(4), 0));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("Requested I/O priority 8 is out of range [0-7]"));
  EXPECT_THAT(err, HasSubstr("Requested I/O priority class 4 cannot be used "
                             "for setting io-priority"));
}

// The counter is static so the handler, a lambda without captures, can reach it. A thread ending
// through pthread_exit still runs the handler once and writes its stack to stderr with "    @ "
// frames.
TEST(ThreadTest, ExitHandlersRunOnPthreadExit) {
  static std::atomic<int> calls{0};
  Thread::RegisterExitHandler([] { calls.fetch_add(1); });
  thread::Options joinable;
  joinable.set_joinable(true);
  testing::internal::CaptureStderr();
  ClosureThread t(joinable, "exiting", [] { pthread_exit(nullptr); });
  t.Start();
  t.Join();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_THAT(err, HasSubstr("    @ "));  // the exiting thread's stack
}

}  // namespace
