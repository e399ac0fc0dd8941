#ifndef KORVEL_FRAMEWORK_MONOTONIC_CLOCK_H_
#define KORVEL_FRAMEWORK_MONOTONIC_CLOCK_H_

#include "korvel/framework/clock.h"

namespace korvel {

// A clock over a raw clock whose readings never go backwards, even when the
// raw clock is set back: while the raw clock is behind, the reading stands
// still at the largest time returned so far. Clocks that share one state
// (every synchronized clock of the process) also never go backwards with
// respect to each other. Thread-safe.
class MonotonicClock : public Clock {
 public:
  // A new clock over `raw_clock` (not owned; must outlive the clock) with a
  // state of its own.
  static MonotonicClock* CreateMonotonicClock(Clock* raw_clock);

  // A new clock over the real-time clock that shares the process-wide state
  // with every other synchronized clock. The caller owns the clock.
  static MonotonicClock* CreateSynchronizedMonotonicClock();

  // How often a reading found the raw clock behind this clock's previous raw
  // reading, and the largest such shortfall in seconds. Null pointers are
  // skipped.
  virtual void GetCorrectionMetrics(int* correction_count,
                                    double* max_correction) = 0;
  virtual void ResetCorrectionMetrics() = 0;
};

}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_MONOTONIC_CLOCK_H_
