/*
 * Implements MonotonicClock over a raw clock by keeping, in a State shared by a group of clocks,
 * the largest time any of them returned, and answering the larger of the raw reading and that
 * maximum under the state's lock. Each clock also keeps its own previous raw reading to count how
 * often the raw clock stepped back and by how much. Plain clocks own a private State; synchronized
 * clocks all point at one process-wide State over the real clock, which none of them deletes.
 */
#include "korvel/framework/monotonic_clock.h"

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "base/logging.h"

namespace korvel {
namespace {

// What the clocks of one synchronization group share.
struct State {
  explicit State(Clock* raw) : raw_clock(raw) {}
  Clock* const raw_clock;
  absl::Mutex lock;
  absl::Time max_time ABSL_GUARDED_BY(lock) = absl::UnixEpoch();
};

class MonotonicClockImpl : public MonotonicClock {
 public:
  MonotonicClockImpl(State* state, bool state_owned)
      : state_(state), state_owned_(state_owned) {}

  ~MonotonicClockImpl() override {
    if (state_owned_) delete state_;
  }

  // Gives up ownership of the state; the clock must own it.
  void ReleaseState() {
    CHECK(state_owned_);
    state_owned_ = false;
  }

  absl::Time TimeNow() override {
    absl::MutexLock lock(&state_->lock);
    // Holds because last_raw_time_ is only ever set to a reading at or below max_time, and
    // max_time never decreases.
    CHECK(last_raw_time_ <= state_->max_time)
        << "non-monotonic behavior: last_raw_time_=" << last_raw_time_
        << ", max_time=" << state_->max_time;
    const absl::Time raw = state_->raw_clock->TimeNow();
    // A raw reading at or past the maximum advances it; a lower one leaves the returned time
    // standing still.
    if (raw >= state_->max_time) {
      state_->max_time = raw;
    } else if (raw < last_raw_time_) {
      ++correction_count_;
      const absl::Duration delta = state_->max_time - raw;
      CHECK(absl::ZeroDuration() < delta);
      if (delta > max_correction_) max_correction_ = delta;
    }
    last_raw_time_ = raw;
    return state_->max_time;
  }

  void Sleep(absl::Duration d) override { SleepUntil(TimeNow() + d); }

  void SleepUntil(absl::Time wakeup_time) override {
    // Loops until the monotonic reading reaches wakeup_time, so an early return from the raw sleep
    // sleeps again; a time already reached skips sleeping entirely.
    while (TimeNow() < wakeup_time) {
      state_->raw_clock->SleepUntil(wakeup_time);
    }
  }

  void GetCorrectionMetrics(int* correction_count,
                            double* max_correction) override {
    absl::MutexLock lock(&state_->lock);
    if (correction_count != nullptr) *correction_count = correction_count_;
    if (max_correction != nullptr) {
      *max_correction = absl::ToDoubleSeconds(max_correction_);
    }
  }

  void ResetCorrectionMetrics() override {
    absl::MutexLock lock(&state_->lock);
    correction_count_ = 0;
    max_correction_ = absl::ZeroDuration();
  }

 private:
  State* const state_;
  bool state_owned_;
  // Per-clock fields, touched only under the state's lock.
  absl::Time last_raw_time_ = absl::UnixEpoch();
  int correction_count_ = 0;
  absl::Duration max_correction_ = absl::ZeroDuration();
};

State* GlobalSyncState() {
  // Created on first use and never deleted; every synchronized clock points at it.
  static State* const state = new State(Clock::RealClock());
  return state;
}

}  // namespace

MonotonicClock* MonotonicClock::CreateMonotonicClock(Clock* raw_clock) {
  return new MonotonicClockImpl(new State(raw_clock), /*state_owned=*/true);
}

MonotonicClock* MonotonicClock::CreateSynchronizedMonotonicClock() {
  // Built as owner and then released, so the destructor never deletes the shared global state;
  // ReleaseState's CHECK requires the ownership it gives up.
  auto* clock = new MonotonicClockImpl(GlobalSyncState(), /*state_owned=*/true);
  clock->ReleaseState();
  return clock;
}

}  // namespace korvel
