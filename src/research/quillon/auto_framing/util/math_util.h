#ifndef RESEARCH_QUILLON_AUTO_FRAMING_UTIL_MATH_UTIL_H_
#define RESEARCH_QUILLON_AUTO_FRAMING_UTIL_MATH_UTIL_H_

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quillon {

// Float comparisons with a tolerance, and float-to-integer conversion that
// cannot overflow. Stateless; safe from any thread.
class MathUtil {
 public:
  // True when a equals b, when both lie within 2^-18 of zero, or when they
  // are within 2^-18 of each other relative to the larger one (or
  // absolutely).
  static bool AlmostEquals(float a, float b) {
    if (a == b) return true;
    if (std::fabs(a) <= kTolerance && std::fabs(b) <= kTolerance) return true;
    return WithinFractionOrMargin(a, b, kTolerance, kTolerance);
  }

  // False when a or b is not finite; otherwise true when |a - b| is at most
  // the larger of `margin` and `fraction` times the larger of |a| and |b|.
  static bool WithinFractionOrMargin(float a, float b, float fraction,
                                     float margin) {
    if (!std::isfinite(a) || !std::isfinite(b)) return false;
    const float relative = fraction * std::max(std::fabs(a), std::fabs(b));
    return std::fabs(a - b) <= std::max(margin, relative);
  }

  // `value` truncated toward zero, saturated to the int32 range; NaN gives 0.
  static int32_t SaturatingTrunc(double value);

 private:
  // 2^-18, 32 times the single-precision epsilon.
  static constexpr float kTolerance = 3.814697265625e-06f;
};

}  // namespace quillon

#endif  // RESEARCH_QUILLON_AUTO_FRAMING_UTIL_MATH_UTIL_H_
