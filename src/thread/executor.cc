/*
 * Default implementations of the batch and delayed scheduling methods, each built on the
 * single-item virtual calls that every executor must supply, plus the per-thread slot that records
 * which executor the calling thread works for.
 */
#include "thread/executor.h"

#include <utility>

#include "absl/time/clock.h"
#include "base/commandlineflags.h"

VANTOR_FLAG(std::string, default_executor, "threadpool",
            "The implementation of the process's default executor.");
DEFINE_int32(default_executor_threads, 0,
             "If > 0, the number of threads to use for the default executor.  "
             "Otherwise, one thread per physical cpu (max 32), with at least "
             "two threads in debug mode to force multi-threaded behavior.");

namespace thread {

void Executor::AddMany(absl::Span<Closure*> closures) {
  // Closures go to `Add` one at a time in span order; each call takes ownership of its closure.
  for (Closure* closure : closures) Add(closure);
}

void Executor::ScheduleMany(absl::Span<Callable> fns) {
  for (Callable& fn : fns) Schedule(std::move(fn));
}

// The deadline is fixed from `absl::Now()` at the moment of this call, so the delay counts from
// scheduling rather than from when the executor gets to it.
void Executor::ScheduleAfterForMigration(absl::Duration delay, Callable fn) {
  ScheduleAt(absl::Now() + delay, std::move(fn));
}

Executor** Executor::CurrentExecutorPointerInternal() {
  // A `thread_local` variable, so every thread has its own slot, starting null.
  static thread_local Executor* current = nullptr;
  return &current;
}

}  // namespace thread
