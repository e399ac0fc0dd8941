/*
 * Checks that the calibration statics agree with each other after Init, that repeated Init is
 * harmless and that the clock does not go backwards. It also checks InverseCeiling's guarantee
 * over a range of divisors and its fatal check on zero.
 */
#include "base/timer.h"

#include "gtest/gtest.h"

namespace {

TEST(CycleTimerRootTest, CalibrationIsConsistent) {
  CycleTimerRoot::Init();
  // The second call takes the fast path and must leave the values unchanged.
  CycleTimerRoot::Init();
  EXPECT_GT(CycleTimerRoot::cycles_per_second_, 0);
  EXPECT_DOUBLE_EQ(CycleTimerRoot::seconds_per_cycle_ *
                       CycleTimerRoot::cycles_per_second_,
                   1.0);
  EXPECT_EQ(CycleTimerRoot::cycles_per_ms_,
            static_cast<int32_t>(CycleTimerRoot::cycles_per_second_ / 1000));
  // ms_per_cycle_ has to meet InverseCeiling's guarantee for the calibrated cycles_per_ms_.
  EXPECT_GE(static_cast<int64_t>(CycleTimerRoot::ms_per_cycle_ *
                                 CycleTimerRoot::cycles_per_ms_),
            1);
  const int64_t a = CycleTimerRoot::Now();
  EXPECT_GE(CycleTimerRoot::Now(), a);
}

TEST(CycleTimerRootTest, InverseCeilingProductTruncatesToOne) {
  // The divisors run from 1 to the largest int32_t, and include 49, where plain 1.0/x times x
  // falls below 1.
  for (int32_t x : {1, 3, 7, 49, 1000, 2999999, 2147483647}) {
    const double r = CycleTimerRoot::InverseCeiling(x);
    EXPECT_GE(static_cast<int64_t>(r * x), 1) << x;
    // r may rise above 1/x only by rounding steps, never by a real amount.
    EXPECT_LE(r, 1.0 / x * (1 + 1e-12)) << x;
  }
}

TEST(CycleTimerRootDeathTest, InverseCeilingOfZeroIsFatal) {
  EXPECT_DEATH(CycleTimerRoot::InverseCeiling(0), "Check failed: x >= 1");
}

}  // namespace
