/*
 * Supplies the process-wide real-time clock, which reads the time and sleeps through absl.
 */
#include "korvel/framework/clock.h"

#include "absl/time/clock.h"
#include "base/logging.h"

namespace korvel {
namespace {

class RealTimeClock : public Clock {
 public:
  ~RealTimeClock() override {
    LOG(FATAL) << "RealTimeClock should never be destroyed";
  }

  absl::Time TimeNow() override { return absl::Now(); }

  void Sleep(absl::Duration d) override { absl::SleepFor(d); }

  void SleepUntil(absl::Time wakeup_time) override {
    const absl::Duration d = wakeup_time - TimeNow();
    // A wakeup time now or already past gives a non-positive duration, and no sleep.
    if (d > absl::ZeroDuration()) Sleep(d);
  }
};

}  // namespace

Clock* Clock::RealClock() {
  // Never deleted, so the fatal destructor never runs.
  static Clock* const clock = new RealTimeClock;
  return clock;
}

}  // namespace korvel
