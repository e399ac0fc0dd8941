// The common interface through which work is handed to an executor: as a
// `Closure` (owned by the executor from then on and run once) or as a
// move-only callable, immediately, when a worker is idle, after a delay or at
// a given time. Implementations say which calls may run concurrently; the
// thread library's executors accept work from any thread.
#ifndef THREAD_EXECUTOR_H_
#define THREAD_EXECUTOR_H_

#include "absl/functional/any_invocable.h"
#include "absl/time/time.h"
#include "absl/types/span.h"
#include "util/callback/callback.h"

namespace thread {

class Executor {
 public:
  using Callable = absl::AnyInvocable<void() &&>;

  virtual ~Executor() = default;

  virtual void Add(Closure* closure) = 0;
  virtual void Schedule(Callable fn) = 0;
  // Default: `Add` for each closure in order.
  virtual void AddMany(absl::Span<Closure*> closures);
  // Default: `Schedule` for each callable in order.
  virtual void ScheduleMany(absl::Span<Callable> fns);
  // False means the work was refused and destroyed unrun.
  virtual bool TrySchedule(Callable fn) = 0;
  // True only if the work can start at once; refused work is destroyed.
  virtual bool ScheduleIfReadyToRun(Callable fn) = 0;
  virtual void AddAfter(absl::Duration delay, Closure* closure) = 0;
  // Default: `ScheduleAt(now + delay, fn)`.
  virtual void ScheduleAfterForMigration(absl::Duration delay, Callable fn);
  virtual void ScheduleAt(absl::Time time, Callable fn) = 0;
  // Queued work that has not started.
  virtual int num_pending_closures() const = 0;

  // The address of the calling thread's current-executor slot: the executor
  // the thread works for (a pool worker stores its pool there), or null.
  static Executor** CurrentExecutorPointerInternal();
};

}  // namespace thread

#endif  // THREAD_EXECUTOR_H_
