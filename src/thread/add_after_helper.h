// The delay manager of an executor: it keeps each delayed closure, wrapped in
// a cancellable closure, in a table keyed by a sequence number, schedules it
// on a timer executor, and when it is due hands the closure to its owner's
// callback (a pool puts it on its queue). On shutdown it hands over every
// pending closure at once, on the shutting-down thread; work given to it
// afterwards is deleted unrun. Thread-safe; its mutex is never held while the
// callback or a closure runs.
#ifndef THREAD_ADD_AFTER_HELPER_H_
#define THREAD_ADD_AFTER_HELPER_H_

#include <cstdint>

#include "absl/container/flat_hash_map.h"
#include "absl/functional/any_invocable.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "thread/executor.h"
#include "util/callback/callback.h"
#include "util/callback/cancellable_closure.h"

namespace thread {

class AddAfterHelper {
 public:
  // A null `executor` means the process-wide timer executor. `callback`
  // (owned) must be repeatable; it receives each closure when it is due.
  AddAfterHelper(Executor* executor, Callback1<Closure*>* callback);
  // Shuts down (running pending work) if not done yet.
  ~AddAfterHelper();
  AddAfterHelper(const AddAfterHelper&) = delete;
  AddAfterHelper& operator=(const AddAfterHelper&) = delete;

  void ScheduleAddAfter(absl::Duration delay, Closure* closure);
  void ScheduleAddAfterAt(absl::Time time, absl::AnyInvocable<void() &&> fn);
  // Accepts nothing more and hands every pending closure to the callback now.
  void ShutdownAndRunPendingImmediately();

 private:
  util::callback::CancellableClosure* AddTaskForCompletion(Closure* closure);
  void CompleteAndRemoveFromMap(int64_t sequence, Closure* closure);

  absl::Mutex mu_;
  Executor* const executor_;
  Callback1<Closure*>* const callback_;
  int64_t sequence_ ABSL_GUARDED_BY(mu_) = 0;
  bool shut_down_ ABSL_GUARDED_BY(mu_) = false;
  absl::flat_hash_map<int64_t, util::callback::CancellableClosure*> pending_
      ABSL_GUARDED_BY(mu_);
};

}  // namespace thread

#endif  // THREAD_ADD_AFTER_HELPER_H_
