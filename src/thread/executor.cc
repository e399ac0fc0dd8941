#include "thread/executor.h"

#include <utility>

#include "absl/time/clock.h"

namespace thread {

void Executor::AddMany(absl::Span<Closure*> closures) {
  for (Closure* closure : closures) Add(closure);
}

void Executor::ScheduleMany(absl::Span<Callable> fns) {
  for (Callable& fn : fns) Schedule(std::move(fn));
}

void Executor::ScheduleAfterForMigration(absl::Duration delay, Callable fn) {
  ScheduleAt(absl::Now() + delay, std::move(fn));
}

Executor** Executor::CurrentExecutorPointerInternal() {
  static thread_local Executor* current = nullptr;
  return &current;
}

}  // namespace thread
