/*
 * Runs a deadline check on one background thread: Watch records the callback and deadline and
 * starts the thread when none is running, Run sleeps on the clock until the state leaves kWaiting
 * or the deadline passes, and whichever of Run and Stop first sees the deadline passed fires the
 * callback and clears it. All shared fields change only under mutex_.
 */
#include "intelligence/mobile_acceleration/support_library/watchdog.h"

#include <utility>

#include "base/logging.h"

namespace acceleration {

Watchdog::Watchdog(util::Clock* clock) : clock_(clock) {}

Watchdog::~Watchdog() {
  {
    absl::MutexLock lock(&mutex_);
    state_ = kExiting;
    // Waits for Run to leave its loop; if no thread was ever started, thread_running_ is already
    // false and this returns at once.
    mutex_.Await(absl::Condition(
        +[](bool* running) { return !*running; }, &thread_running_));
  }
  if (thread_.joinable()) thread_.join();
}

void Watchdog::Watch(absl::Duration duration, Callback callback) {
  absl::MutexLock lock(&mutex_);
  CHECK(state_ == kIdle) << "state_ == Idle";
  callback_ = std::move(callback);
  deadline_ = clock_->TimeNow() + duration;
  if (!thread_running_) {
    thread_running_ = true;
    if (thread_.joinable()) thread_.join();
    thread_ = std::thread([this] { Run(); });
  }
  state_ = kWaiting;
}

void Watchdog::Stop() {
  absl::MutexLock lock(&mutex_);
  state_ = kIdle;
  // A callback already fired and cleared by Run is not fired again here.
  if (clock_->TimeNow() >= deadline_ && callback_) callback_(kStoppedLate);
  callback_ = nullptr;
}

void Watchdog::Run() {
  absl::MutexLock lock(&mutex_);
  while (true) {
    mutex_.Await(absl::Condition(
        +[](State* state) { return *state != kIdle; }, &state_));
    if (state_ == kExiting) break;
    clock_->AwaitWithDeadline(
        &mutex_,
        absl::Condition(+[](State* state) { return *state != kWaiting; }, &state_),
        deadline_);
    if (state_ != kWaiting) continue;
    if (clock_->TimeNow() >= deadline_) {
      if (callback_) callback_(kDeadlinePassed);
      callback_ = nullptr;
      state_ = kIdle;
    }
  }
  thread_running_ = false;
}

std::unique_ptr<WatchdogInterface> CreateWatchdog(util::Clock* clock) {
  return std::make_unique<Watchdog>(clock);
}

ScopedWatchdog::ScopedWatchdog(WatchdogInterface* watchdog,
                               absl::Duration duration,
                               WatchdogInterface::Callback callback)
    : watchdog_(watchdog) {
  watchdog_->Watch(duration, std::move(callback));
}

ScopedWatchdog::~ScopedWatchdog() { watchdog_->Stop(); }

}  // namespace acceleration
