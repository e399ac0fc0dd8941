// A clock for tests whose time moves only when told to.
#ifndef INTELLIGENCE_MOBILE_ACCELERATION_SUPPORT_LIBRARY_FAKE_CLOCK_H_
#define INTELLIGENCE_MOBILE_ACCELERATION_SUPPORT_LIBRARY_FAKE_CLOCK_H_

#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "util/time/clock.h"

namespace acceleration {

class FakeClock : public util::Clock {
 public:
  absl::Time TimeNow() override {
    absl::MutexLock lock(&mutex_);
    return now_;
  }
  void Advance(absl::Duration d) {
    absl::MutexLock lock(&mutex_);
    now_ += d;
  }
  void Sleep(absl::Duration d) override { Advance(d); }
  void SleepUntil(absl::Time t) override {
    absl::MutexLock lock(&mutex_);
    if (t > now_) now_ = t;
  }
  // When unset, waiters never notice a passed deadline (as if their thread
  // were not scheduled) and wait for the condition alone.
  void set_deadlines_wake_waiters(bool wake) { deadlines_wake_waiters_ = wake; }

  // Polls: fake time moves from another thread without notifying `mu`.
  bool AwaitWithDeadline(absl::Mutex* mu, const absl::Condition& cond,
                         absl::Time deadline) override {
    if (!deadlines_wake_waiters_) {
      mu->Await(cond);
      return true;
    }
    while (!cond.Eval()) {
      if (TimeNow() >= deadline) return false;
      mu->AwaitWithTimeout(cond, absl::Milliseconds(1));
    }
    return true;
  }

 private:
  absl::Mutex mutex_;
  absl::Time now_ = absl::UnixEpoch();
  bool deadlines_wake_waiters_ = true;
};

}  // namespace acceleration

#endif  // INTELLIGENCE_MOBILE_ACCELERATION_SUPPORT_LIBRARY_FAKE_CLOCK_H_
