/*
 * Table-driven tests of MathUtil that pick values just inside and just outside the 2^-18 margin
 * and the relative fraction. They also cover infinities and NaN, and check saturation at both ends
 * of the int32 range.
 */
#include "research/quillon/auto_framing/util/math_util.h"

#include <cmath>
#include <limits>

#include "gtest/gtest.h"

namespace quillon {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(MathUtilTest, AlmostEquals) {
  struct Case {
    float a, b;
    bool want;
  };
  for (const Case& c : {
           // 1e-5 and 1.3e-5 differ by 3e-6, under the 3.81e-6 margin, while 1.5e-5 is 5e-6 away.
           // Near 1000 the fraction allows about 0.0038, so 0.003 passes and 0.01 fails. Two
           // infinities pass only through the exact-equality check, and NaN never equals itself.
           Case{1.0f, 1.0f, true},
           Case{0.0f, 3.8e-6f, true},          // both near zero
           Case{-3.8e-6f, 3.8e-6f, true},
           Case{1e-5f, 1.3e-5f, true},         // within the margin
           Case{1e-5f, 1.5e-5f, false},
           Case{1000.0f, 1000.003f, true},     // within the fraction
           Case{1000.0f, 1000.01f, false},
           Case{1.0f, 1.001f, false},
           Case{kInf, kInf, true},
           Case{kInf, 1e30f, false},
           Case{kNaN, kNaN, false},
       }) {
    EXPECT_EQ(MathUtil::AlmostEquals(c.a, c.b), c.want) << c.a << " " << c.b;
  }
}

TEST(MathUtilTest, WithinFractionOrMargin) {
  // The bound is 0.1 × 109 = 10.9, so a gap of 9 passes. With 112 the bound is 11.2 and a gap of
  // 12 fails until a margin of 12 covers it.
  EXPECT_TRUE(MathUtil::WithinFractionOrMargin(100.0f, 109.0f, 0.1f, 0.0f));
  EXPECT_FALSE(MathUtil::WithinFractionOrMargin(100.0f, 112.0f, 0.1f, 0.0f));
  EXPECT_TRUE(MathUtil::WithinFractionOrMargin(100.0f, 112.0f, 0.1f, 12.0f));
  // Equal infinities still fail, because this function rejects non-finite inputs before it
  // compares anything.
  EXPECT_FALSE(MathUtil::WithinFractionOrMargin(kInf, kInf, 1.0f, 1.0f));
  EXPECT_FALSE(MathUtil::WithinFractionOrMargin(kNaN, 0.0f, 1.0f, 1.0f));
}

TEST(MathUtilTest, SaturatingTrunc) {
  struct Case {
    double value;
    int32_t want;
  };
  for (const Case& c : {
           // -0.5 truncates to 0 and 2147483647.5 truncates to the maximum. The minimum is spelled
           // -2147483647 - 1 because 2147483648 does not fit in an int literal.
           Case{1.9, 1}, Case{-1.9, -1}, Case{-0.5, 0}, Case{1e20, 2147483647},
           Case{-1e20, -2147483647 - 1}, Case{kInf, 2147483647},
           Case{kNaN, 0}, Case{2147483647.5, 2147483647},
       }) {
    EXPECT_EQ(MathUtil::SaturatingTrunc(c.value), c.want) << c.value;
  }
}

}  // namespace
}  // namespace quillon
