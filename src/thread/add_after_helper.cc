/*
 * Takes delayed closures for an owner. AddTaskForCompletion wraps each one in a callback that
 * hands it to callback_ and then drops its table entry. That wrapper goes into a
 * CancellableClosure kept in pending_ under a rising sequence number, and the executor is given it
 * to run later. mu_ guards the sequence counter, the shutdown flag and the table, and it is
 * released before callback_, a closure or the executor is called. After
 * ShutdownAndRunPendingImmediately, new work is refused.
 */
#include "thread/add_after_helper.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "thread/timer_executor.h"

namespace thread {

using util::callback::CancellableClosure;

// A null executor means the process-wide timer executor.
AddAfterHelper::AddAfterHelper(Executor* executor,
                               Callback1<Closure*>* callback)
    : executor_(executor == nullptr ? GetTimerExecutor() : executor),
      callback_(callback) {
  // callback_ runs once for each closure, so it has to be repeatable.
  callback_->CheckIsRepeatable();
}

AddAfterHelper::~AddAfterHelper() {
  // The flag is read and the lock released first, because ShutdownAndRunPendingImmediately takes
  // mu_ itself and absl::Mutex is not reentrant.
  bool shut_down;
  {
    absl::MutexLock lock(&mu_);
    shut_down = shut_down_;
  }
  if (!shut_down) ShutdownAndRunPendingImmediately();
  {
    absl::MutexLock lock(&mu_);
    if (!pending_.empty()) {
      LOG(ERROR) << "Something got through"
                 << " AddAfterHelper::ScheduleAddAfter()"
                 << " after executor shut down.";
    }
  }
  // Deleted last, after shutdown has handed every pending closure to it.
  delete callback_;
}

CancellableClosure* AddAfterHelper::AddTaskForCompletion(Closure* closure) {
  absl::MutexLock lock(&mu_);
  // After shutdown a non-repeatable closure is deleted unrun; null tells the callers to schedule
  // nothing.
  if (shut_down_) {
    if (!closure->IsRepeatable()) delete closure;
    return nullptr;
  }
  // Pre-increment, so numbers start at 1 and rise with each addition, which lets shutdown order
  // the closures by age.
  const int64_t sequence = ++sequence_;
  Closure* complete = NewCallback(
      this, &AddAfterHelper::CompleteAndRemoveFromMap, sequence, closure);
  CancellableClosure* cancellable = CancellableClosure::New(complete);
  // Fails only when the key is already in the table.
  if (!pending_.emplace(sequence, cancellable).second) {
    LOG(ERROR) << "Sequence number re-used. AddAfterHelper may"
               << " crash if it's deleted too soon after this.";
  }
  return cancellable;
}

void AddAfterHelper::CompleteAndRemoveFromMap(int64_t sequence,
                                              Closure* closure) {
  // Runs before the table lookup and outside the lock.
  callback_->Run(closure);
  CancellableClosure* cancellable = nullptr;
  {
    absl::MutexLock lock(&mu_);
    auto it = pending_.find(sequence);
    // A missing entry means shutdown has already taken it, and that path does the Unref; returning
    // here prevents a second one.
    if (it == pending_.end()) return;
    cancellable = it->second;
    pending_.erase(it);
  }
  cancellable->Unref();
}

void AddAfterHelper::ScheduleAddAfter(absl::Duration delay, Closure* closure) {
  if (CancellableClosure* cancellable = AddTaskForCompletion(closure)) {
    executor_->AddAfter(delay, cancellable);
  }
}

void AddAfterHelper::ScheduleAddAfterAt(absl::Time time,
                                        absl::AnyInvocable<void() &&> fn) {
  // An empty callable converts to null.
  Closure* closure = util::functional::ToCallback(std::move(fn));
  if (closure == nullptr) {
    LOG(ERROR) << "Refusing to schedule an empty callable";
    return;
  }
  CancellableClosure* cancellable = AddTaskForCompletion(closure);
  if (cancellable == nullptr) return;
  // The lambda holds the raw pointer; the table's entry keeps the closure referenced until the run
  // or shutdown removes it.
  executor_->ScheduleAt(time, [cancellable] { cancellable->Run(); });
}

void AddAfterHelper::ShutdownAndRunPendingImmediately() {
  std::vector<std::pair<int64_t, CancellableClosure*>> pending;
  {
    absl::MutexLock lock(&mu_);
    shut_down_ = true;
    // Copied and cleared under the lock, so a completion that races with shutdown finds no entry
    // and returns early.
    pending.assign(pending_.begin(), pending_.end());
    pending_.clear();
  }
  // Oldest first, so the owner receives them in the order they were added.
  std::sort(pending.begin(), pending.end());
  for (auto& [sequence, cancellable] : pending) {
    cancellable->WaitUntil(CancellableClosure::kForever,
                           CancellableClosure::kRunInCaller);
    cancellable->Unref();
  }
}

}  // namespace thread
