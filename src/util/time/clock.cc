/*
 * Provides the real-time Clock. RealClock creates a single RealTimeClock on first use and never
 * deletes it. The clock forwards time reads to absl::Now, sleeps to base::SleepFor and conditional
 * waits to the mutex's own AwaitWithDeadline.
 */
#include "util/time/clock.h"

#include "absl/time/clock.h"
#include "base/logging.h"
#include "base/sleep.h"

namespace util {
namespace {

class RealTimeClock : public Clock {
 public:
  ~RealTimeClock() override {
    // Any delete of the shared instance crashes at once rather than leaving RealClock returning a
    // dangling pointer.
    LOG(FATAL) << "RealTimeClock should never be destroyed";
  }

  absl::Time TimeNow() override { return absl::Now(); }

  void Sleep(absl::Duration d) override { base::SleepFor(d); }

  void SleepUntil(absl::Time wakeup_time) override {
    // A wakeup time now or in the past gives a non-positive duration and returns without sleeping.
    const absl::Duration d = wakeup_time - absl::Now();
    if (d > absl::ZeroDuration()) Sleep(d);
  }

  bool AwaitWithDeadline(absl::Mutex* mu, const absl::Condition& cond,
                         absl::Time deadline) override {
    return mu->AwaitWithDeadline(cond, deadline);
  }
};

}  // namespace

Clock* Clock::RealClock() {
  // A function-local static is initialized once, even with concurrent first calls, and the object
  // is never freed.
  static Clock* const clock = new RealTimeClock;
  return clock;
}

}  // namespace util
