/*
 * Adapts the Executor interface to TimedCall::RunAt. Each piece of work becomes a self-deleting
 * timer entry, due at now plus the delay or at the given time. Null closures and empty callables
 * are logged and dropped. Nothing is queued here, so the pending count is 0 and
 * ScheduleIfReadyToRun refuses.
 */
#include "thread/timer_executor.h"

#include <utility>

#include "absl/time/clock.h"
#include "base/logging.h"
#include "util/time/walltime.h"
#include "thread/timed_call.h"

namespace thread {
namespace {

class TimedCallExecutor final : public Executor {
 public:
  void Add(Closure* closure) override {
    AddAfter(absl::ZeroDuration(), closure);
  }
  void Schedule(Callable fn) override { ScheduleAt(absl::Now(), std::move(fn)); }
  bool TrySchedule(Callable fn) override {
    ScheduleAt(absl::Now(), std::move(fn));
    return true;
  }
  bool ScheduleIfReadyToRun(Callable) override { return false; }
  // The closure runs on the timer thread. A zero delay from Add makes it due at once.
  void AddAfter(absl::Duration delay, Closure* closure) override {
    if (closure == nullptr) {
      LOG(ERROR) << "Refusing to schedule a null closure on the timer";
      return;
    }
    TimedCall::RunAt(base::ToWallTime(absl::Now() + delay), [closure] { closure->Run(); });
  }
  void ScheduleAt(absl::Time time, Callable fn) override {
    if (!fn) {
      LOG(ERROR) << "Refusing to schedule an empty callable on the timer";
      return;
    }
    TimedCall::RunAt(base::ToWallTime(time), std::move(fn));
  }
  int num_pending_closures() const override { return 0; }
};

}  // namespace

Executor* GetTimerExecutor() {
  static Executor* executor = new TimedCallExecutor;
  return executor;
}

}  // namespace thread
