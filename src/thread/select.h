// Waiting for the first of several events: `SelectUntil` offers each case to
// its selectable in random order and returns the index of the case that
// fired, or -1 on timeout. `PermanentEvent` is the one selectable here: once
// notified it stays notified. Thread-safe.
#ifndef THREAD_SELECT_H_
#define THREAD_SELECT_H_

#include "absl/base/internal/spinlock.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "absl/types/span.h"
#include "util/time/clock.h"

namespace thread {
namespace internal {

// The shared state of one select: the index of the winning case, -1 while
// none.
struct Selector {
  absl::Mutex mu;
  int winner ABSL_GUARDED_BY(mu) = -1;
};

// One case of a select, linked into its selectable's ring while it waits.
struct CaseState {
  class Selectable* selectable = nullptr;
  Selector* selector = nullptr;
  int index = 0;
  CaseState* next = nullptr;
  CaseState* prev = nullptr;
};

// Makes `c` the winner of its select unless one exists; true if it won.
bool TryWin(CaseState* c);

class Selectable {
 public:
  virtual ~Selectable() = default;
  // Returns whether `c` wins now; otherwise, when `enqueue`, keeps `c` to be
  // woken later.
  virtual bool Handle(CaseState* c, bool enqueue) = 0;
  // Forgets `c`; after it returns the selectable no longer touches `c`.
  virtual void Unregister(CaseState* c) = 0;
};

}  // namespace internal

class PermanentEvent final : public internal::Selectable {
 public:
  PermanentEvent();
  ~PermanentEvent() override;

  // Marks the event notified and wakes every waiting select.
  void Notify();
  bool HasBeenNotified() const;

  bool Handle(internal::CaseState* c, bool enqueue) override;
  void Unregister(internal::CaseState* c) override;

 private:
  mutable absl::base_internal::SpinLock lock_;
  bool notified_ = false;
  internal::CaseState ring_;  // sentinel
};

// Waits until one of `cases` fires or `deadline` passes, using `clock` (null
// or the real clock: a plain timed wait). The infinite past polls. Returns the
// index of the case that fired, or -1.
int SelectUntil(util::Clock* clock, absl::Time deadline,
                absl::Span<internal::Selectable* const> cases);

}  // namespace thread

#endif  // THREAD_SELECT_H_
