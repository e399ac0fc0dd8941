/*
 * Checks the defaults of the thread library's flags. Also checks that the exit-timeout default is
 * read from the environment when the binary loads, and that a hanging `exit()` ends in SIGABRT.
 */
#include "thread/process_watchers.h"

#include <unistd.h>

#include <cstdlib>

#include "absl/time/clock.h"
#include "base/commandlineflags.h"
#include "gtest/gtest.h"
#include "thread/closure_thread.h"
#include "thread/thread.h"

namespace {

TEST(ProcessWatchersTest, FlagDefaults) {
  struct Case {
    const char* name;
    const char* value;
  };
  for (const Case& c : {Case{"exit_timeout_seconds", "30"},
                        Case{"watch_pthread_manager", "true"},
                        Case{"watch_thread_liveness", "true"},
                        Case{"default_thread_stack_size", "0"},
                        Case{"default_thread_stack_guard", "0"},
                        Case{"use_thread_subcontainers", "false"},
                        Case{"fibers_default_thread_stack_size", "65536"},
                        Case{"threadmanager_overseer_watchdog_s", "120"},
                        Case{"use_io_priority", "true"}}) {
    // The test fails on any flag that is missing from the registry, not only on a wrong value.
    base::CommandLineFlag* flag = base::FlagRegistry::Find(c.name);
    ASSERT_NE(flag, nullptr) << c.name;
    EXPECT_EQ(flag->CurrentValue(), c.value) << c.name;
  }
}

TEST(ExitTimeoutFlagDeathTest, SeededFromTheEnvironmentAtLoad) {
  // The threadsafe style runs the child by starting the binary again, so the environment set just
  // before each `EXPECT_EXIT` is read again when the flag is initialized.
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // re-runs the binary
  setenv("VANTOR_EXIT_TIMEOUT_SECONDS", "12", 1);
  // The exit code carries the flag's value, so exit code 12 shows the variable was used.
  EXPECT_EXIT(std::_Exit(FLAGS_exit_timeout_seconds),
              ::testing::ExitedWithCode(12), "");
  setenv("VANTOR_EXIT_TIMEOUT_SECONDS", "12x", 1);
  EXPECT_EXIT(std::_Exit(0), ::testing::ExitedWithCode(1),
              "ERROR: error parsing env variable 'VANTOR_EXIT_TIMEOUT_SECONDS' "
              "with value '12x'");
  unsetenv("VANTOR_EXIT_TIMEOUT_SECONDS");
  // Only the variable's presence is checked, so an empty value still selects the 180-second
  // default, giving exit code 3.
  setenv("CLUSTER_TASK_HANDLE", "", 1);
  EXPECT_EXIT(std::_Exit(FLAGS_exit_timeout_seconds == 180 ? 3 : 4),
              ::testing::ExitedWithCode(3), "");
  unsetenv("CLUSTER_TASK_HANDLE");
}

TEST(ExitWatcherDeathTest, HangingExitIsAborted) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        FLAGS_exit_timeout_seconds = 1;
        // Registered before the watcher's handler, so it runs after it.
        std::atexit([] {
          // Blocks forever to make `exit()` hang. It runs after the handler that marks the process
          // dying, so the watcher is already counting.
          for (;;) pause();
        });
        ClosureThread t(thread::Options(), "first", [] {});
        t.Start();
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGABRT),
      "exit\\(\\) hanging: killing process with SIGABRT");
}

}  // namespace
