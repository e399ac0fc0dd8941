// A first-in-first-out queue between producer and consumer threads, with a
// capacity. Blocked consumers are woken last in, first out: new work goes to
// the consumer that became idle most recently, and only one consumer is woken
// per item. The capacity 2147483647 means unbounded: `Put` never waits and
// removals signal no producer. All operations are thread-safe; `count` and
// `capacity` are read without locking.
#ifndef THREAD_PRODUCER_CONSUMER_QUEUE_H_
#define THREAD_PRODUCER_CONSUMER_QUEUE_H_

#include <atomic>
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
      while (count_.load(std::memory_order_relaxed) == 0) me.cv.wait(lock);
      me.prev->next = me.next;
      me.next->prev = me.prev;
      idle_consumers_.fetch_sub(1, std::memory_order_relaxed);
    }
    return TakeFirstLocked();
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

  void AppendLocked(T item) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    items_.push_back(std::move(item));
    count_.fetch_add(1, std::memory_order_relaxed);
    waiters_.next->cv.notify_one();  // the newest waiter
  }

  T TakeFirstLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    T item = std::move(items_.front());
    items_.pop_front();
    count_.fetch_sub(1, std::memory_order_relaxed);
    if (capacity_ != kUnbounded) not_full_.notify_one();
    if (!items_.empty()) waiters_.next->cv.notify_one();
    return item;
  }

  std::mutex mu_;
  const int capacity_;
  std::atomic<int> idle_consumers_{0};
  Waiter waiters_ ABSL_GUARDED_BY(mu_);
  std::condition_variable not_full_;
  std::deque<T> items_ ABSL_GUARDED_BY(mu_);
  std::atomic<int> count_{0};
};

}  // namespace thread

#endif  // THREAD_PRODUCER_CONSUMER_QUEUE_H_
