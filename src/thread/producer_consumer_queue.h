// A first-in-first-out queue between producer and consumer threads, with a
// capacity. Blocked consumers are woken last in, first out: new work goes to
// the consumer that became idle most recently (but the one keeping watch,
// below, while another waits), and only one consumer is woken per item. The
// capacity 2147483647 means unbounded: `Put` never waits and removals signal
// no producer. All operations are thread-safe; `count` and `capacity` are
// read without locking.
//
// Watch (see `SetWatch`): while some consumer is busy, one waiting consumer
// keeps watch: it wakes now and then and takes what was queued. An item put
// with `PutIfWatched` then wakes nobody, and is still taken within the longest
// watch period even when its producer blocks; a busy consumer that asks for
// work takes it earlier, and its producer may take it back. An item lent
// less than the shortest period ago is left to its producer, which is most
// likely about to take it back: the watcher takes it once it has been lent
// for the shortest period. The period doubles, from one watch to the next,
// while watchers wake to find nothing (or only such items), and starts short
// again once a watcher has taken an item when it woke.
// Nobody is woken to keep watch: a consumer takes the watch up when it comes
// to wait while another is busy, and keeps it until every consumer waits or it
// takes an item. So after the watch ended, the item that a refused
// `PutIfWatched` leaves to a plain `Put` brings it back: its consumer keeps
// watch when it returns to wait.
#ifndef THREAD_PRODUCER_CONSUMER_QUEUE_H_
#define THREAD_PRODUCER_CONSUMER_QUEUE_H_

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>

#include "absl/base/thread_annotations.h"
#include "base/logging.h"

// The interface the thread pool works against.
template <typename T>
class ThreadWorkerQueue {
 public:
  virtual ~ThreadWorkerQueue() = default;
  // Appends `item`, waiting while the queue is full.
  virtual void Put(T item) = 0;
  // Appends `item` regardless of the capacity.
  virtual void ForcePut(T item) = 0;
  // Appends `item` unless the queue is full.
  virtual bool TryPut(T item) = 0;
  // Appends `item` only when an idle consumer is waiting for it.
  virtual bool PutIfReadyToRun(T item) = 0;
  // Removes the oldest item, waiting while the queue is empty.
  virtual T Get() = 0;
  // Removes the oldest item into `item` unless the queue is empty.
  virtual bool TryGet(T* item) = 0;
  virtual int count() const = 0;
  virtual int capacity() const = 0;
};

namespace thread {

template <typename T>
class ProducerConsumerQueue final : public ThreadWorkerQueue<T> {
 public:
  static constexpr int kUnbounded = std::numeric_limits<int32_t>::max();

  // `capacity` must be positive (fatal otherwise).
  explicit ProducerConsumerQueue(int capacity) : capacity_(capacity) {
    CHECK(capacity > 0) << "n > 0";
    waiters_.next = waiters_.prev = &waiters_;
  }

  void Put(T item) override {
    std::unique_lock<std::mutex> lock(mu_);
    if (capacity_ != kUnbounded) {
      while (count_.load(std::memory_order_relaxed) >= capacity_) {
        not_full_.wait(lock);
      }
    }
    AppendLocked(std::move(item));
  }

  void ForcePut(T item) override {
    std::lock_guard<std::mutex> lock(mu_);
    AppendLocked(std::move(item));
  }

  bool TryPut(T item) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (count_.load(std::memory_order_relaxed) >= capacity_) return false;
    AppendLocked(std::move(item));
    return true;
  }

  bool PutIfReadyToRun(T item) override {
    std::lock_guard<std::mutex> lock(mu_);
    const int count = count_.load(std::memory_order_relaxed);
    if (count >= idle_consumers_.load(std::memory_order_relaxed) ||
        count >= capacity_) {
      return false;
    }
    AppendLocked(std::move(item));
    return true;
  }

  T Get() override {
    std::unique_lock<std::mutex> lock(mu_);
    if (count_.load(std::memory_order_relaxed) == 0) {
      Waiter me;
      me.next = waiters_.next;
      me.prev = &waiters_;
      waiters_.next->prev = &me;
      waiters_.next = &me;
      idle_consumers_.fetch_add(1, std::memory_order_relaxed);
      while (count_.load(std::memory_order_relaxed) == 0 ||
             LeftToLendersLocked(&me)) {
        WaitLocked(&me, lock);
      }
      if (watcher_ == &me) SetWatcherLocked(nullptr);
      me.prev->next = me.next;
      me.next->prev = me.prev;
      idle_consumers_.fetch_sub(1, std::memory_order_relaxed);
    }
    return TakeFirstLocked();
  }

  // Enables the watch for a queue of `consumers` consumers, with periods
  // from `shortest` to `longest`. Call before any consumer waits.
  void SetWatch(int consumers, std::chrono::nanoseconds shortest,
                std::chrono::nanoseconds longest) {
    std::lock_guard<std::mutex> lock(mu_);
    watch_consumers_ = consumers;
    shortest_period_ = shortest;
    longest_period_ = longest;
    period_ = shortest;
  }

  // Whether a consumer keeps watch now; read without locking, so the answer
  // may be out of date at once (PutIfWatched decides under the lock).
  bool watched() const { return watched_.load(std::memory_order_relaxed); }

  // Appends `item` without waking a consumer when one keeps watch; false,
  // appending nothing, when none does.
  bool PutIfWatched(T item) {
    std::lock_guard<std::mutex> lock(mu_);
    if (watcher_ == nullptr || count_.load(std::memory_order_relaxed) >= capacity_) {
      return false;
    }
    items_.push_back({std::move(item), Clock::now()});
    count_.fetch_add(1, std::memory_order_relaxed);
    return true;
  }

  // Removes the newest queued item equal to `item`; false when there is none
  // (a consumer has taken it).
  bool TakeBack(const T& item) {
    std::lock_guard<std::mutex> lock(mu_);
    const auto it = std::find_if(
        items_.rbegin(), items_.rend(),
        [&item](const Entry& entry) { return entry.item == item; });
    if (it == items_.rend()) return false;
    items_.erase(std::next(it).base());
    count_.fetch_sub(1, std::memory_order_relaxed);
    if (capacity_ != kUnbounded) not_full_.notify_one();
    return true;
  }

  bool TryGet(T* item) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (count_.load(std::memory_order_relaxed) == 0) return false;
    *item = TakeFirstLocked();
    return true;
  }

  int count() const override { return count_.load(std::memory_order_relaxed); }
  int capacity() const override { return capacity_; }
  // The number of consumers blocked in `Get`.
  int idle_consumers() const {
    return idle_consumers_.load(std::memory_order_relaxed);
  }

 private:
  // A consumer blocked in `Get`; the list's head is a sentinel whose
  // condition nobody waits on.
  struct Waiter {
    std::condition_variable cv;
    Waiter* next = nullptr;
    Waiter* prev = nullptr;
  };

  using Clock = std::chrono::steady_clock;

  // A queued item, and when it was lent (PutIfWatched); kNotLent otherwise.
  struct Entry {
    T item;
    Clock::time_point lent_at;
  };
  static constexpr Clock::time_point kNotLent = Clock::time_point::min();

  bool BusyConsumerLocked() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    return idle_consumers_.load(std::memory_order_relaxed) < watch_consumers_;
  }

  // True when `me` keeps watch, some consumer is busy, and every queued item
  // was lent less than the shortest period ago: the watch leaves them to
  // their lenders for now.
  bool LeftToLendersLocked(const Waiter* me)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    if (watcher_ != me || !BusyConsumerLocked()) return false;
    const Clock::time_point young = Clock::now() - shortest_period_;
    return std::all_of(items_.begin(), items_.end(), [young](const Entry& e) {
      return e.lent_at != kNotLent && e.lent_at > young;
    });
  }

  // One wait of `me` for an item: a timed one while it keeps watch, until
  // the oldest queued item has been lent for the shortest period when the
  // queue holds only items left to their lenders. `me` takes the watch up
  // when none keeps it and some consumer is busy, and ends it when every
  // consumer waits.
  void WaitLocked(Waiter* me, std::unique_lock<std::mutex>& lock)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    const bool busy_consumer = BusyConsumerLocked();
    if (watcher_ == nullptr && busy_consumer) SetWatcherLocked(me);
    if (watcher_ != me) {
      me->cv.wait(lock);
      return;
    }
    if (!busy_consumer) {
      SetWatcherLocked(nullptr);
      me->cv.wait(lock);
      return;
    }
    const bool periodic = items_.empty();
    const std::cv_status status =
        periodic ? me->cv.wait_for(lock, period_)
                 : me->cv.wait_until(
                       lock, items_.front().lent_at + shortest_period_);
    if (status != std::cv_status::timeout) return;
    if (count_.load(std::memory_order_relaxed) != 0 &&
        !LeftToLendersLocked(me)) {
      period_ = shortest_period_;
    } else if (periodic) {
      period_ = std::min(2 * period_, longest_period_);
    }
  }

  void SetWatcherLocked(Waiter* watcher) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    watcher_ = watcher;
    watched_.store(watcher != nullptr, std::memory_order_relaxed);
  }

  // The waiter to wake for a new item: the newest, passing over the watcher
  // when another waits, so that the watch goes on.
  Waiter* NextToWakeLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    Waiter* waiter = waiters_.next;
    if (waiter == watcher_ && waiter->next != &waiters_) waiter = waiter->next;
    return waiter;
  }

  void AppendLocked(T item) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    items_.push_back({std::move(item), kNotLent});
    count_.fetch_add(1, std::memory_order_relaxed);
    NextToWakeLocked()->cv.notify_one();
  }

  T TakeFirstLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    T item = std::move(items_.front().item);
    items_.pop_front();
    count_.fetch_sub(1, std::memory_order_relaxed);
    if (capacity_ != kUnbounded) not_full_.notify_one();
    if (!items_.empty()) NextToWakeLocked()->cv.notify_one();
    return item;
  }

  std::mutex mu_;
  const int capacity_;
  std::atomic<int> idle_consumers_{0};
  Waiter waiters_ ABSL_GUARDED_BY(mu_);
  // No watch while `watch_consumers_` is 0.
  int watch_consumers_ ABSL_GUARDED_BY(mu_) = 0;
  std::chrono::nanoseconds shortest_period_ ABSL_GUARDED_BY(mu_){0};
  std::chrono::nanoseconds longest_period_ ABSL_GUARDED_BY(mu_){0};
  // The waiter keeping watch, and the watch period now.
  Waiter* watcher_ ABSL_GUARDED_BY(mu_) = nullptr;
  std::atomic<bool> watched_{false};
  std::chrono::nanoseconds period_ ABSL_GUARDED_BY(mu_){0};
  std::condition_variable not_full_;
  std::deque<Entry> items_ ABSL_GUARDED_BY(mu_);
  std::atomic<int> count_{0};
};

}  // namespace thread

#endif  // THREAD_PRODUCER_CONSUMER_QUEUE_H_
