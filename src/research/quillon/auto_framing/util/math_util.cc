/*
 * Converts a double to int32 by truncating toward zero and clamping to the int32 range; NaN maps
 * to 0.
 */
#include "research/quillon/auto_framing/util/math_util.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillon {

int32_t MathUtil::SaturatingTrunc(double value) {
  // NaN must be caught first, because clamp would pass it through unchanged and the cast below
  // would then get a NaN.
  if (std::isnan(value)) return 0;
  constexpr double kMin = std::numeric_limits<int32_t>::min();
  constexpr double kMax = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(std::clamp(std::trunc(value), kMin, kMax));
}

}  // namespace quillon
