/*
 * Tests that SleepFor outlasts signal interruptions, returns at once for zero or negative
 * durations, and that ScopedThreadBlocked raises the blocked counter only within its scope.
 */
#include "base/sleep.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "absl/synchronization/internal/per_thread_sem.h"
#include "absl/time/clock.h"
#include "gtest/gtest.h"

namespace base {
namespace {

std::atomic<int> signals_seen{0};
void CountSignal(int) { signals_seen.fetch_add(1); }

TEST(SleepTest, InterruptedSleepLastsTheWholeDuration) {
  struct sigaction action = {};
  action.sa_handler = CountSignal;  // no SA_RESTART: nanosleep gets EINTR
  struct sigaction old;
  ASSERT_EQ(sigaction(SIGUSR2, &action, &old), 0);
  const pthread_t sleeper = pthread_self();
  std::atomic<bool> done{false};
  std::thread interrupter([&] {
    // At most 20 signals 5 ms apart, about 100 ms, so most land inside the 150 ms sleep; done
    // stops the loop once the sleep is over.
    for (int i = 0; i < 20 && !done; ++i) {
      pthread_kill(sleeper, SIGUSR2);
      absl::SleepFor(absl::Milliseconds(5));
    }
  });
  const absl::Time start = absl::Now();
  base::SleepFor(absl::Milliseconds(150));
  const absl::Duration slept = absl::Now() - start;
  done = true;
  interrupter.join();
  // Restored only after the join, once no more signals are sent.
  sigaction(SIGUSR2, &old, nullptr);
  EXPECT_GT(signals_seen.load(), 0);
  EXPECT_GE(slept, absl::Milliseconds(150));
}

TEST(SleepTest, NonPositiveDurationsReturnAtOnce) {
  const absl::Time start = absl::Now();
  base::SleepFor(absl::Seconds(-5));
  base::SleepFor(absl::ZeroDuration());
  EXPECT_LT(absl::Now() - start, absl::Seconds(1));
}

TEST(SleepTest, BlockedCounterRaisedOnlyWhileBlocked) {
  std::atomic<int> counter{0};
  absl::synchronization_internal::PerThreadSem::SetThreadBlockedCounter(&counter);
  {
    ScopedThreadBlocked blocked;
    EXPECT_EQ(counter.load(), 1);
  }
  EXPECT_EQ(counter.load(), 0);
  // Cleared so the thread keeps no pointer to the local counter after the test.
  absl::synchronization_internal::PerThreadSem::SetThreadBlockedCounter(nullptr);
}

}  // namespace
}  // namespace base
