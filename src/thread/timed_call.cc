/*
 * Runs one-shot TimedCall entries on a single timer thread. The thread is started by the first Set
 * and serves a process-wide binary min-heap ordered by deadline_. Each entry stores its heap
 * position, so it can be erased in logarithmic time. Public calls take the singleton mutex and
 * delegate to the Locked methods. Loop removes due entries and runs each callable with the mutex
 * released. It then signals client_, which RemoveLocked waits on so an entry is not removed or
 * destroyed mid-run from another thread.
 */
#include "thread/timed_call.h"

#include <pthread.h>

#include <utility>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "base/logging.h"
#include "util/time/walltime.h"
#include "thread/closure_thread.h"

namespace {

double WallNow() { return base::ToWallTime(absl::Now()); }

}  // namespace

// The process-wide heap and timer thread.
class TimerState {
 public:
  static TimerState& Get() {
    static TimerState* state = new TimerState;
    return *state;
  }

  absl::Mutex mu;

  void EnsureThreadLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu) {
    if (thread_ != nullptr) return;
    thread::Options options;
    options.set_stack_size(65536);
    thread_ = new ClosureThread(options, "timedcall", [this] { Loop(); });
    thread_->Start();
  }

  // Removal happens first, so it also waits for a run in progress. A non-positive deadline keeps
  // whatever RemoveLocked left: -1 stays -1, and 0 during the entry's own run turns into -1
  // afterwards. inserted_ is signalled only when the entry becomes the heap top, because Loop
  // sleeps until the top's deadline.
  void SetLocked(TimedCall* call, double deadline,
                 absl::AnyInvocable<void()> fn, int flags)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu) {
    EnsureThreadLocked();
    RemoveLocked(call, flags);
    if (deadline > 0) call->deadline_ = deadline;
    call->fn_ = std::move(fn);
    if (deadline > 0) {
      call->armed_ = true;
      Insert(call);
      if (call->heap_index_ == 0) inserted_.Signal();
    }
  }

  // Negative deadlines mean the entry is not in the heap. The handle_known_ wait is needed because
  // pthread_equal cannot tell whether the caller is the timer thread until Loop has published
  // handle_. A deadline of 0 means the entry is running and was already erased, so only positive
  // ones are erased here.
  void RemoveLocked(TimedCall* call, int flags)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu) {
    if (call->deadline_ < 0) return;
    while (!handle_known_) client_.Wait(&mu);
    if (!pthread_equal(pthread_self(), handle_) &&
        !(flags & TimedCall::kNoWaitForRunning)) {
      while (running_ == call) client_.Wait(&mu);
    }
    if (call->deadline_ > 0) {
      Erase(call);
      call->deadline_ = -2;
      call->armed_ = false;
    }
  }

  // Clearing running_ matters when an entry is destroyed by its own callable, as RunAt does. Loop
  // then sees running_ differ after the run and does not touch the freed entry.
  void DestroyLocked(TimedCall* call) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu) {
    RemoveLocked(call, 0);
    if (running_ == call) running_ = nullptr;
  }

 private:
  void Loop() {
    mu.Lock();
    handle_ = pthread_self();
    handle_known_ = true;
    client_.SignalAll();
    for (;;) {
      double now = WallNow();
      while (!heap_.empty() && heap_[0]->deadline_ <= now) {
        TimedCall* call = heap_[0];
        running_ = call;
        call->deadline_ = 0;
        // The callable is moved out so Set from inside it can store a new one. Resetting fn before
        // relocking destroys its captures outside the lock.
        absl::AnyInvocable<void()> fn = std::move(call->fn_);
        Erase(call);
        mu.Unlock();
        fn();
        fn = nullptr;
        mu.Lock();
        // If the callable called Set with a positive deadline, deadline_ is no longer 0, and the
        // entry stays scheduled rather than being marked as ran.
        if (running_ == call && call->deadline_ == 0) {
          call->deadline_ = -1;
          call->armed_ = false;
        }
        running_ = nullptr;
        client_.SignalAll();
        now = WallNow();
      }
      if (heap_.empty()) {
        inserted_.WaitWithTimeout(&mu, absl::Seconds(10));
      } else {
        inserted_.WaitWithDeadline(&mu, base::FromWallTime(heap_[0]->deadline_));
      }
    }
  }

  void Place(TimedCall* call, int index) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu) {
    heap_[index] = call;
    call->heap_index_ = index;
  }

  void MoveUp(int index) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu) {
    TimedCall* call = heap_[index];
    while (index > 0) {
      const int parent = (index - 1) / 2;
      if (heap_[parent]->deadline_ <= call->deadline_) break;
      Place(heap_[parent], index);
      index = parent;
    }
    Place(call, index);
  }

  void MoveDown(int index) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu) {
    TimedCall* call = heap_[index];
    const int size = static_cast<int>(heap_.size());
    for (;;) {
      const int left = 2 * index + 1;
      if (left >= size) break;
      int child = left;
      const int right = left + 1;
      if (right < size && heap_[left]->deadline_ > heap_[right]->deadline_) {
        child = right;
      }
      if (!(call->deadline_ > heap_[child]->deadline_)) break;
      Place(heap_[child], index);
      index = child;
    }
    Place(call, index);
  }

  void Insert(TimedCall* call) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu) {
    heap_.push_back(call);
    call->heap_index_ = static_cast<int>(heap_.size()) - 1;
    MoveUp(call->heap_index_);
  }

  // The last element fills the hole and is sifted either way. For example, in [1,5,2,6,7,3,4],
  // erasing 6 at index 3 puts 4 there. Its parent 5 is larger, so MoveUp gives [1,4,2,5,7,3].
  void Erase(TimedCall* call) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu) {
    const int index = call->heap_index_;
    TimedCall* last = heap_.back();
    heap_.pop_back();
    call->heap_index_ = -1;
    if (last == call) return;
    Place(last, index);
    if (index > 0 && heap_[(index - 1) / 2]->deadline_ > last->deadline_) {
      MoveUp(index);
    } else {
      MoveDown(index);
    }
  }

  std::vector<TimedCall*> heap_ ABSL_GUARDED_BY(mu);
  absl::CondVar client_;
  absl::CondVar inserted_;
  ClosureThread* thread_ ABSL_GUARDED_BY(mu) = nullptr;
  pthread_t handle_{};
  bool handle_known_ ABSL_GUARDED_BY(mu) = false;
  TimedCall* running_ ABSL_GUARDED_BY(mu) = nullptr;
};

TimedCall::TimedCall() = default;

TimedCall::~TimedCall() {
  TimerState& state = TimerState::Get();
  absl::MutexLock lock(&state.mu);
  state.DestroyLocked(this);
}

void TimedCall::Set(double deadline, absl::AnyInvocable<void()> fn, int flags) {
  TimerState& state = TimerState::Get();
  absl::MutexLock lock(&state.mu);
  state.SetLocked(this, deadline, std::move(fn), flags);
}

double TimedCall::deadline() const {
  TimerState& state = TimerState::Get();
  absl::MutexLock lock(&state.mu);
  return deadline_;
}

// The fatal check exists because a non-positive deadline would leave the self-deleting entry
// unscheduled, never freed.
void TimedCall::RunAt(double deadline, absl::AnyInvocable<void() &&> fn) {
  CHECK(deadline > 0) << "deadline > 0";
  auto* call = new TimedCall;
  call->Set(deadline, [call, fn = std::move(fn)]() mutable {
    std::move(fn)();
    delete call;
  });
}
