#ifndef KORVEL_FRAMEWORK_CLOCK_H_
#define KORVEL_FRAMEWORK_CLOCK_H_

#include "absl/time/time.h"

namespace korvel {

// The interface through which the framework reads time, so that time can be
// replaced in one place. Implementations are thread-safe.
class Clock {
 public:
  // The process-wide real-time clock: created on first use, never destroyed.
  static Clock* RealClock();

  virtual ~Clock() = default;

  virtual absl::Time TimeNow() = 0;
  virtual void Sleep(absl::Duration d) = 0;
  // Returns at once when `wakeup_time` has already passed.
  virtual void SleepUntil(absl::Time wakeup_time) = 0;
};

}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_CLOCK_H_
