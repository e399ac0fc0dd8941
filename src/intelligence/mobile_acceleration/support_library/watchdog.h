// A watchdog fires a callback when a watched step overruns its deadline. One
// background thread per watchdog, started by the first Watch and joined when
// the watchdog is destroyed; it sleeps on the clock until the deadline.
//
// The callback runs at most once per watch, with the watchdog's mutex held
// (so it must not call back into the same watchdog): on the watchdog thread
// with kDeadlinePassed when the deadline passes while the watch is on, or on
// the thread calling Stop with kStoppedLate when the step ended after its
// deadline before the thread noticed.
#ifndef INTELLIGENCE_MOBILE_ACCELERATION_SUPPORT_LIBRARY_WATCHDOG_H_
#define INTELLIGENCE_MOBILE_ACCELERATION_SUPPORT_LIBRARY_WATCHDOG_H_

#include <functional>
#include <memory>
#include <thread>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "util/time/clock.h"

namespace acceleration {

class WatchdogInterface {
 public:
  enum CallbackState { kDeadlinePassed = 0, kStoppedLate = 1 };
  using Callback = std::function<void(CallbackState)>;

  // Arms the watchdog for `duration`; it must not be armed already.
  virtual void Watch(absl::Duration duration, Callback callback) = 0;
  // Disarms it, firing the callback when the deadline has passed.
  virtual void Stop() = 0;
  virtual ~WatchdogInterface() = default;
};

class Watchdog : public WatchdogInterface {
 public:
  // `clock` is not owned and must outlive the watchdog.
  explicit Watchdog(util::Clock* clock);
  ~Watchdog() override;

  void Watch(absl::Duration duration, Callback callback) override;
  void Stop() override;

 private:
  enum State { kIdle, kWaiting, kExiting };

  void Run();

  util::Clock* const clock_;
  absl::Mutex mutex_;
  Callback callback_ ABSL_GUARDED_BY(mutex_);
  State state_ ABSL_GUARDED_BY(mutex_) = kIdle;
  bool thread_running_ ABSL_GUARDED_BY(mutex_) = false;
  absl::Time deadline_ ABSL_GUARDED_BY(mutex_);
  std::thread thread_;
};

// A new idle watchdog; no thread starts until it is armed.
std::unique_ptr<WatchdogInterface> CreateWatchdog(util::Clock* clock);

// Watches for the life of the scope.
class ScopedWatchdog {
 public:
  ScopedWatchdog(WatchdogInterface* watchdog, absl::Duration duration,
                 WatchdogInterface::Callback callback);
  ~ScopedWatchdog();
  ScopedWatchdog(const ScopedWatchdog&) = delete;
  ScopedWatchdog& operator=(const ScopedWatchdog&) = delete;

 private:
  WatchdogInterface* const watchdog_;
};

}  // namespace acceleration

#endif  // INTELLIGENCE_MOBILE_ACCELERATION_SUPPORT_LIBRARY_WATCHDOG_H_
