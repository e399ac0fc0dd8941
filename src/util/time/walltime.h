#ifndef UTIL_TIME_WALLTIME_H_
#define UTIL_TIME_WALLTIME_H_

#include "absl/time/time.h"

namespace base {

// Seconds since the Unix epoch as a double ("wall time"), and back. The
// infinite future and past give +/- infinity.
absl::Time FromWallTime(double seconds);
double ToWallTime(absl::Time time);

}  // namespace base

#endif  // UTIL_TIME_WALLTIME_H_
