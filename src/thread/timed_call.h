// One-shot timer entries. All entries of the process live in one binary heap
// ordered by deadline and run on one timer thread ("timedcall", started by
// the first `Set`). A callable runs on the timer thread without the timer
// lock held. Removing or destroying an entry waits until it is not running,
// unless the caller is the timer thread itself, so an entry is never
// destroyed while it runs on another thread. Thread-safe.
//
// Deadlines are Unix times in seconds: -2 unscheduled, -1 ran, 0 running now,
// positive scheduled.
#ifndef THREAD_TIMED_CALL_H_
#define THREAD_TIMED_CALL_H_

#include "absl/functional/any_invocable.h"

class TimedCall {
 public:
  // Flag of `Set`: do not wait for a running callable of this entry.
  static constexpr int kNoWaitForRunning = 1;

  TimedCall();
  // Unschedules the entry (waiting for a run on another thread).
  ~TimedCall();
  TimedCall(const TimedCall&) = delete;
  TimedCall& operator=(const TimedCall&) = delete;

  // Unschedules the entry, stores `fn`, and schedules it for `deadline` when
  // positive; a non-positive deadline leaves it unscheduled. May be called
  // from the entry's own callable, which then leaves it scheduled anew.
  void Set(double deadline, absl::AnyInvocable<void()> fn, int flags = 0);

  // The current deadline (see above).
  double deadline() const;

  // Runs `fn` once at `deadline` (must be positive: fatal otherwise) on a
  // heap entry that deletes itself.
  static void RunAt(double deadline, absl::AnyInvocable<void() &&> fn);

 private:
  friend class TimerState;

  double deadline_ = -2;
  absl::AnyInvocable<void()> fn_;
  int heap_index_ = -1;
  bool armed_ = false;
};

#endif  // THREAD_TIMED_CALL_H_
