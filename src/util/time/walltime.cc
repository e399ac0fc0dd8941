/*
 * Converts between absl::Time and double seconds since the Unix epoch. The infinite future and
 * past map to positive and negative infinity, and finite times are split into whole seconds and a
 * fraction.
 */
#include "util/time/walltime.h"

#include <cmath>
#include <limits>

namespace base {

absl::Time FromWallTime(double seconds) {
  return absl::UnixEpoch() + absl::Seconds(seconds);
}

double ToWallTime(absl::Time time) {
  // The infinities are handled first, so the subtraction below only sees finite times.
  if (time == absl::InfiniteFuture()) {
    return std::numeric_limits<double>::infinity();
  }
  if (time == absl::InfinitePast()) {
    return -std::numeric_limits<double>::infinity();
  }
  const absl::Duration since_epoch = time - absl::UnixEpoch();
  // Whole seconds plus the remainder, so large times keep their fraction.
  const absl::Duration whole = absl::Trunc(since_epoch, absl::Seconds(1));
  return static_cast<double>(absl::ToInt64Seconds(whole)) +
         absl::FDivDuration(since_epoch - whole, absl::Seconds(1));
}

}  // namespace base
