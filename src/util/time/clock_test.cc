/*
 * Tests the real clock and the wall-time conversions. The clock is a single shared instance,
 * TimeNow falls between two absl::Now readings, and sleeps last at least as long as asked. A past
 * wakeup returns at once, and AwaitWithDeadline reports whether the condition holds. The wall-time
 * tests check infinities and exact round trips.
 */
#include "util/time/clock.h"

#include <cmath>
#include <limits>

#include "absl/synchronization/mutex.h"
#include "absl/time/clock.h"
#include "gtest/gtest.h"
#include "util/time/walltime.h"

namespace util {
namespace {

TEST(RealClockTest, SingleInstanceReadsNow) {
  Clock* clock = Clock::RealClock();
  EXPECT_EQ(clock, Clock::RealClock());
  const absl::Time before = absl::Now();
  const absl::Time t = clock->TimeNow();
  EXPECT_GE(t, before);
  EXPECT_LE(t, absl::Now());
}

TEST(RealClockTest, SleepUntilPastReturnsAtOnce) {
  const absl::Time start = absl::Now();
  // The wakeup is an hour in the past; the one-second bound only leaves room for scheduling delay.
  Clock::RealClock()->SleepUntil(start - absl::Hours(1));
  EXPECT_LT(absl::Now() - start, absl::Seconds(1));
}

TEST(RealClockTest, SleepAndSleepUntilWait) {
  Clock* clock = Clock::RealClock();
  const absl::Time start = absl::Now();
  clock->Sleep(absl::Milliseconds(20));
  EXPECT_GE(absl::Now() - start, absl::Milliseconds(20));
  const absl::Time wake = absl::Now() + absl::Milliseconds(20);
  clock->SleepUntil(wake);
  EXPECT_GE(absl::Now(), wake);
}

TEST(RealClockTest, AwaitWithDeadline) {
  absl::Mutex mu;
  bool flag = false;
  // The lock is held for the whole test, as AwaitWithDeadline requires. With flag false the wait
  // runs out after 10 ms and returns false; with flag true it returns true without waiting.
  absl::MutexLock lock(&mu);
  EXPECT_FALSE(Clock::RealClock()->AwaitWithDeadline(
      &mu, absl::Condition(&flag), absl::Now() + absl::Milliseconds(10)));
  flag = true;
  EXPECT_TRUE(Clock::RealClock()->AwaitWithDeadline(
      &mu, absl::Condition(&flag), absl::Now() + absl::Milliseconds(10)));
}

TEST(WallTimeTest, Conversions) {
  EXPECT_EQ(base::ToWallTime(absl::InfiniteFuture()),
            std::numeric_limits<double>::infinity());
  EXPECT_EQ(base::ToWallTime(absl::InfinitePast()),
            -std::numeric_limits<double>::infinity());
  // 1.5 and -2.25 are exact in binary floating point, so exact equality is expected.
  EXPECT_EQ(base::ToWallTime(base::FromWallTime(1.5)), 1.5);
  EXPECT_EQ(base::ToWallTime(base::FromWallTime(-2.25)), -2.25);
  // Adding whole seconds and the fraction separately keeps the .25 exact at this magnitude.
  EXPECT_EQ(base::ToWallTime(absl::FromUnixSeconds(1700000000) +
                             absl::Milliseconds(250)),
            1700000000.25);
  EXPECT_EQ(base::FromWallTime(0), absl::UnixEpoch());
}

}  // namespace
}  // namespace util
