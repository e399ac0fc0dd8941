#ifndef UTIL_TIME_CLOCK_H_
#define UTIL_TIME_CLOCK_H_

#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"

namespace util {

// An injectable source of time for code that reads the time or waits.
// Implementations are safe to call from any thread.
class Clock {
 public:
  // The process-wide real-time clock, made on first use and never destroyed.
  static Clock* RealClock();

  virtual ~Clock() = default;
  virtual absl::Time TimeNow() = 0;
  virtual void Sleep(absl::Duration d) = 0;
  // Sleeps until `wakeup_time`; returns at once for a time in the past.
  virtual void SleepUntil(absl::Time wakeup_time) = 0;
  // Waits with `mu` held until `cond` holds or `deadline` passes; returns
  // whether `cond` holds.
  virtual bool AwaitWithDeadline(absl::Mutex* mu, const absl::Condition& cond,
                                 absl::Time deadline) = 0;
};

}  // namespace util

#endif  // UTIL_TIME_CLOCK_H_
