/*
 * Tests MonotonicClock over a settable fake raw clock: readings hold still while the raw clock is
 * behind, corrections are counted and reset, synchronized clocks stay ordered against each other,
 * and sleeping stops once the target time is reached.
 */
#include "korvel/framework/monotonic_clock.h"

#include <memory>

#include "absl/synchronization/mutex.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "gtest/gtest.h"

namespace korvel {
namespace {

// A raw clock whose time the test sets; sleeping advances it.
class FakeClock : public Clock {
 public:
  absl::Time TimeNow() override {
    absl::MutexLock lock(&mu_);
    return now_;
  }
  void Sleep(absl::Duration d) override {
    absl::MutexLock lock(&mu_);
    now_ += d;
    ++sleeps_;
  }
  void SleepUntil(absl::Time t) override {
    absl::MutexLock lock(&mu_);
    if (t > now_) now_ = t;
    ++sleeps_;
  }
  void Set(absl::Time t) {
    absl::MutexLock lock(&mu_);
    now_ = t;
  }
  int sleeps() {
    absl::MutexLock lock(&mu_);
    return sleeps_;
  }

 private:
  absl::Mutex mu_;
  absl::Time now_ = absl::FromUnixSeconds(1000);
  int sleeps_ = 0;
};

// Raw readings run 1000, 998, 999, 1001: the 998 falls below the previous raw reading and counts
// once with a shortfall of 2 from the held 1000, while the 999 rises from 998 and adds nothing.
TEST(MonotonicClockTest, SetBackRawClockHoldsTimeAndCountsOneCorrection) {
  FakeClock raw;
  std::unique_ptr<MonotonicClock> clock(
      MonotonicClock::CreateMonotonicClock(&raw));
  const absl::Time t0 = absl::FromUnixSeconds(1000);
  EXPECT_EQ(clock->TimeNow(), t0);
  raw.Set(t0 - absl::Seconds(2));
  EXPECT_EQ(clock->TimeNow(), t0);
  raw.Set(t0 - absl::Seconds(1));
  EXPECT_EQ(clock->TimeNow(), t0);
  raw.Set(t0 + absl::Seconds(1));
  EXPECT_EQ(clock->TimeNow(), t0 + absl::Seconds(1));

  int count = -1;
  double max_correction = -1;
  clock->GetCorrectionMetrics(&count, &max_correction);
  EXPECT_EQ(count, 1);
  EXPECT_DOUBLE_EQ(max_correction, 2.0);

  // After the reset the count is skipped by passing null, and the largest correction reads 0.
  clock->ResetCorrectionMetrics();
  max_correction = -1;
  clock->GetCorrectionMetrics(nullptr, &max_correction);
  EXPECT_DOUBLE_EQ(max_correction, 0.0);
}

// Both clocks share the process-wide state over the real clock, so alternating reads between them
// must never decrease.
TEST(MonotonicClockTest, ClocksOfOneStateNeverGoBackwardsAgainstEachOther) {
  std::unique_ptr<MonotonicClock> a(
      MonotonicClock::CreateSynchronizedMonotonicClock());
  std::unique_ptr<MonotonicClock> b(
      MonotonicClock::CreateSynchronizedMonotonicClock());
  absl::Time last = absl::InfinitePast();
  for (int i = 0; i < 1000; ++i) {
    const absl::Time t = (i % 2 == 0 ? a : b)->TimeNow();
    EXPECT_GE(t, last);
    last = t;
  }
}

TEST(MonotonicClockTest, SleepUntilPassedTimeDoesNotSleep) {
  FakeClock raw;
  std::unique_ptr<MonotonicClock> clock(
      MonotonicClock::CreateMonotonicClock(&raw));
  // The fake raw clock starts at 1000 s, past the 10 s target, so SleepUntil returns without
  // sleeping. Sleep(5) then waits for 1005 on the monotonic scale, and the fake clock jumps there
  // on its sleep.
  clock->SleepUntil(absl::FromUnixSeconds(10));
  EXPECT_EQ(raw.sleeps(), 0);
  clock->Sleep(absl::Seconds(5));
  EXPECT_GE(clock->TimeNow(), absl::FromUnixSeconds(1005));
  EXPECT_GE(raw.sleeps(), 1);
}

// RealClock returns the same object on each call, and its SleepUntil with a past time returns
// promptly.
TEST(ClockTest, RealClockIsOneObjectAndSleepUntilPastReturns) {
  EXPECT_EQ(Clock::RealClock(), Clock::RealClock());
  const absl::Time before = absl::Now();
  Clock::RealClock()->SleepUntil(before - absl::Seconds(10));
  EXPECT_LT(absl::Now() - before, absl::Seconds(5));
}

}  // namespace
}  // namespace korvel
