// A fixed-size pool of named worker threads fed by one first-in-first-out
// queue of closures (unbounded in the pools this library creates).
//
// Lifecycle: construct (workers exist, no threads), configure,
// `StartWorkers`, submit work from any thread, destroy. Configuration
// after `StartWorkers` is a fatal programming error. Idle workers are woken
// last in, first out. Delayed and timed work waits in the pool's delay manager
// and then enters the queue even when it is full.
//
// Destruction runs all delayed work due or not, then every closure queued so
// far, then stops and joins the workers; work queued meanwhile by running
// closures then runs on the destroying thread. A pool may be destroyed from one of
// its own workers (inside a closure it runs): the other workers are joined,
// what is left in the queue runs on the destroying worker, and that worker
// ends by itself when the closure returns. A pool that was never started
// drops its queued closures unrun.
//
// Empty callables and null closures are refused (logged), never queued.
//
// With a watch (`SetWatch`), while some worker runs a closure one idle worker
// wakes now and then, at most every `longest`, and runs what was queued
// (a closure lent less than `shortest` ago once it has been lent that long):
// `AddIfWatched` then queues work that wakes nobody, which a worker about to
// run code that may block can take back when that code returns quickly.
#ifndef THREAD_THREAD_POOL_H_
#define THREAD_THREAD_POOL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/synchronization/notification.h"
#include "absl/time/time.h"
#include "thread/abstract_thread_pool.h"
#include "thread/add_after_helper.h"
#include "thread/producer_consumer_queue.h"
#include "thread/thread_options.h"

class ThreadPoolWorker;

namespace thread {
class CpuSubContainer;
}  // namespace thread

class ThreadPool : public AbstractThreadPool {
 public:
  // `num_threads` 0 is taken as 1 (with a warning); negative is fatal.
  ThreadPool(const thread::Options& options, const std::string& name_prefix,
             int num_threads);
  // Default options with 64 KiB stacks.
  ThreadPool(const std::string& name_prefix, int num_threads);
  ~ThreadPool() override;
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // thread::Executor.
  void Add(Closure* closure) override;
  void Schedule(Callable fn) override;
  bool TrySchedule(Callable fn) override;
  bool ScheduleIfReadyToRun(Callable fn) override;
  void AddAfter(absl::Duration delay, Closure* closure) override;
  // Times before one second after the Unix epoch run as if at that second.
  void ScheduleAt(absl::Time time, Callable fn) override;

  // AbstractThreadPool. A worker that cannot be created is fatal.
  void StartWorkers() override;
  // Starts the workers like StartWorkers, once only; a worker that cannot be
  // created (Thread::TryStart) fails the call instead. The workers that did
  // start are then stopped and joined, and no worker runs the pool's work:
  // what is queued runs when the pool is destroyed.
  absl::Status TryStartWorkers();
  void SetWatchdogTimeout(int64_t seconds) override;
  void SetWatchdogCallback(Callback1<WatchDog*>* callback) override;
  int64_t watchdog_timeout() const override { return watchdog_timeout_; }
  const thread::Options& thread_options() const override { return options_; }
  int queue_count() const override { return queue_->count(); }
  int queue_capacity() const override { return queue_->capacity(); }
  std::string thread_name_prefix() const override { return name_prefix_; }

  // Configuration, before `StartWorkers` only.
  virtual void SetStackSize(uint64_t bytes);
  virtual void SetFIFOScheduling();
  virtual void SetNiceLevel(int level);
  // A disallowed character is fatal.
  virtual void SetThreadNamePrefix(const std::string& prefix);
  // Runs `callback` (null or repeatable, owned) when a worker's watchdog
  // expires.
  virtual void SetWatchdogCallback(Closure* callback);
  // Keeps watch with periods from `shortest` to `longest`.
  void SetWatch(absl::Duration shortest, absl::Duration longest);

  // Whether a worker keeps watch now (a hint: AddIfWatched decides).
  bool watched() const { return queue_->watched(); }
  // Queues `closure` without waking a worker when one keeps watch; false,
  // queueing nothing, otherwise. Each add runs it once unless TakeBack
  // returns it; a repeatable closure may be added several times. The pool
  // deletes a queued closure only when its workers never started.
  bool AddIfWatched(Closure* closure);
  // Removes a closure queued by AddIfWatched that no worker has taken yet and
  // returns it to the caller; false when a worker took it.
  bool TakeBack(Closure* closure);

  // The pool whose worker the calling thread is, or null.
  static ThreadPool* Current();

  int num_threads() const { return num_threads_; }
  // The workers waiting for work now.
  int idle_workers() const { return queue_->idle_consumers(); }
  // Queues `closure` regardless of the queue's capacity.
  void ForcePut(Closure* closure);

 private:
  void SharedConstructorCode(int num_threads, int queue_capacity);
  // StartWorkers' checks and set-up before the threads are created.
  void PrepareStart();
  void CheckNotStarted() const;
  bool Refuse(const char* what) const;

  std::unique_ptr<thread::ProducerConsumerQueue<Closure*>> queue_;
  std::vector<std::unique_ptr<ThreadPoolWorker>> workers_;
  int num_threads_ = 0;
  bool started_ = false;
  absl::Notification destruction_;
  thread::Options options_;
  int64_t watchdog_timeout_ = 0;
  std::unique_ptr<Callback1<WatchDog*>> watchdog_callback_;
  std::string name_prefix_;
  thread::CpuSubContainer* subcontainer_ = nullptr;
  std::unique_ptr<thread::AddAfterHelper> delay_manager_;
};

#endif  // THREAD_THREAD_POOL_H_
