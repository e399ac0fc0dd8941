/*
 * Runs closures on a fixed set of ThreadPoolWorker threads that all consume one
 * ProducerConsumerQueue owned by the pool. The constructors create the workers unstarted. Until
 * PrepareStart sets started_, the configuration setters write both options_ and each worker; after
 * that, CheckNotStarted makes them fatal. Submissions turn callables into closures and queue them,
 * and delayed work goes through delay_manager_, which later re-enters it with ForcePut. A null
 * closure is the stop marker: the destructor queues one per worker, joins the workers, drains what
 * is left itself, and hands its own worker, if any, to Orphan.
 */
#include "thread/thread_pool.h"

#include <pthread.h>

#include <atomic>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "base/logging.h"
#include "thread/cpu_sub_container.h"
#include "thread/live_thread.h"
#include "thread/spare_cpu.h"
#include "thread/thread.h"
#include "thread/watchdog.h"

namespace {

// Binds only a borrowed pointer to the pool's callback, so the callback stays owned by the pool.
void ForwardToPoolCallback(Callback1<WatchDog*>* pool_callback,
                           WatchDog* dog) {
  pool_callback->Run(dog);
}

// The shared_ptr bound into the permanent callback keeps the closure alive across repeated runs
// and deletes it with its last owner.
void RunSharedClosure(std::shared_ptr<Closure> closure, WatchDog*) {
  closure->Run();
}

// Set by each worker on entry to Run, so ThreadPool::Current returns null on every other thread.
thread_local ThreadPool* current_pool = nullptr;

}  // namespace

// One worker of a pool: takes closures from the pool's queue and runs them
// until it takes a null closure.
class ThreadPoolWorker final : public Thread {
 public:
  // Holds pointers to the pool's timeout and callback fields rather than copies, so settings made
  // after construction but before start are read when Run begins.
  ThreadPoolWorker(const thread::Options& options, const std::string& prefix,
                   ThreadPool* pool, const int64_t* watchdog_timeout,
                   const std::unique_ptr<Callback1<WatchDog*>>* callback)
      : Thread(options, prefix),
        pool_(pool),
        watchdog_timeout_(watchdog_timeout),
        watchdog_callback_(callback) {}

  void set_queue(ThreadWorkerQueue<Closure*>* queue) { queue_ = queue; }

  // The pool is being destroyed by the closure this worker runs: the worker
  // detaches and deletes itself once that closure returns.
  void Orphan() {
    Detach();
    orphaned_.store(true, std::memory_order_release);
  }

 protected:
  // A timeout below one second creates no watchdog. TryGet comes first so the worker reports
  // itself asleep only when it must block in Get. A null closure ends the loop.
  void Run() override {
    *thread::Executor::CurrentExecutorPointerInternal() = pool_;
    current_pool = pool_;
    std::unique_ptr<WatchDog> dog;
    if (*watchdog_timeout_ >= 1) {
      dog = std::make_unique<WatchDog>(
          "ThreadPool worker " + LiveThread::Current()->name(),
          absl::Seconds(*watchdog_timeout_));
      if (*watchdog_callback_ != nullptr) {
        dog->SetCallback(NewPermanentCallback(&ForwardToPoolCallback,
                                              watchdog_callback_->get()));
      }
    }
    thread::WorkerAwake();
    for (;;) {
      if (dog != nullptr) dog->SetIdle();
      Closure* closure = nullptr;
      if (!queue_->TryGet(&closure)) {
        thread::WorkerAsleep();
        closure = queue_->Get();
        thread::WorkerAwake();
      }
      if (closure == nullptr) break;
      if (dog != nullptr) dog->Alive();
      closure->Run();
      // Set only when this closure destroyed the pool. The pool has released this worker, so the
      // worker must not touch pool_ again; it clears its thread-locals and deletes itself.
      if (orphaned_.load(std::memory_order_acquire)) {
        thread::WorkerAsleep();
        dog.reset();
        *thread::Executor::CurrentExecutorPointerInternal() = nullptr;
        current_pool = nullptr;
        delete this;
        return;
      }
    }
    thread::WorkerAsleep();
  }

 private:
  ThreadPool* const pool_;
  const int64_t* const watchdog_timeout_;
  const std::unique_ptr<Callback1<WatchDog*>>* const watchdog_callback_;
  ThreadWorkerQueue<Closure*>* queue_ = nullptr;
  std::atomic<bool> orphaned_{false};
};

ThreadPool::ThreadPool(const thread::Options& options,
                       const std::string& name_prefix, int num_threads)
    : options_(options), name_prefix_(name_prefix) {
  SharedConstructorCode(num_threads,
                        thread::ProducerConsumerQueue<Closure*>::kUnbounded);
}

ThreadPool::ThreadPool(const std::string& name_prefix, int num_threads)
    : name_prefix_(name_prefix) {
  // The only difference from the other constructor: default options with 64 KiB stacks.
  options_.set_stack_size(65536);
  SharedConstructorCode(num_threads,
                        thread::ProducerConsumerQueue<Closure*>::kUnbounded);
}

void ThreadPool::SharedConstructorCode(int num_threads, int queue_capacity) {
  // Zero becomes one with a warning, and a negative count fails the CHECK below.
  if (num_threads == 0) {
    LOG(WARNING) << "Attempted to create ThreadPool (name: " << name_prefix_
                 << ") with num_threads=0, "
                 << "falling back to num_threads=1.";
    num_threads = 1;
  }
  CHECK(num_threads > 0) << "num_threads > 0";
  CHECK(queue_capacity > 0) << "queue_capacity > 0";
  num_threads_ = num_threads;
  queue_ = std::make_unique<thread::ProducerConsumerQueue<Closure*>>(
      queue_capacity);
  subcontainer_ = thread::CpuSubContainer::Create(options_, name_prefix_);
  // Due delayed work enters through ForcePut, so it is queued even when the queue is full.
  delay_manager_ = std::make_unique<thread::AddAfterHelper>(
      nullptr, NewPermanentCallback(this, &ThreadPool::ForcePut));
  // Workers are created joinable so that the destructor can Join them.
  options_.set_joinable(true);
  workers_.reserve(num_threads);
  for (int i = 0; i < num_threads; ++i) {
    workers_.push_back(std::make_unique<ThreadPoolWorker>(
        options_, name_prefix_, this, &watchdog_timeout_,
        &watchdog_callback_));
    workers_.back()->SetInitialCpuSubContainer(subcontainer_);
  }
}

ThreadPool::~ThreadPool() {
  // Nothing shown here reads destruction_.
  destruction_.Notify();
  if (started_) {
    // Pending delayed work is forced into the queue before the stop markers, so FIFO order runs it
    // and all earlier work first.
    delay_manager_->ShutdownAndRunPendingImmediately();
    for (int i = 0; i < num_threads_; ++i) queue_->ForcePut(nullptr);
    ThreadPoolWorker* self = nullptr;
    for (auto& worker : workers_) {
      // Joining the calling thread would never return, so a worker running this destructor is
      // skipped. Example with three threads: three markers are queued, the two other workers each
      // take one, and the third is drained below.
      if (pthread_equal(worker->handle(), pthread_self())) {
        self = worker.get();
        continue;
      }
      worker->Join();
    }
    // The other workers are gone; what they left (work queued behind the
    // stop markers while they ran, or everything when this is a worker of
    // the pool) runs here.
    Closure* closure = nullptr;
    while (queue_->TryGet(&closure)) {
      if (closure != nullptr) closure->Run();
    }
    // release() keeps workers_.clear() from deleting the running worker; Orphan makes it delete
    // itself after its closure returns.
    if (self != nullptr) {
      for (auto& worker : workers_) {
        if (worker.get() == self) worker.release()->Orphan();
      }
    }
  }
  workers_.clear();
  // Reset before queue_ because the delay manager's callback puts into the queue.
  delay_manager_.reset();
  // A pool that was never started deletes its queued closures without running them.
  if (!started_) {
    Closure* closure = nullptr;
    while (queue_->TryGet(&closure)) delete closure;
  }
  queue_.reset();
}

ThreadPool* ThreadPool::Current() { return current_pool; }

void ThreadPool::CheckNotStarted() const { CHECK(!started_) << "!started_"; }

// Returns false so that the Try* methods can return its result directly.
bool ThreadPool::Refuse(const char* what) const {
  LOG(ERROR) << "ThreadPool " << name_prefix_ << ": refusing to schedule "
             << what;
  return false;
}

void ThreadPool::PrepareStart() {
  CheckNotStarted();
  started_ = true;
  thread::RefreshAllowedCpus();
  // Workers get the queue only now, just before their threads exist.
  for (auto& worker : workers_) worker->set_queue(queue_.get());
}

void ThreadPool::StartWorkers() {
  PrepareStart();
  for (auto& worker : workers_) worker->Start();
}

absl::Status ThreadPool::TryStartWorkers() {
  PrepareStart();
  // If worker i fails to start, workers 0 to i-1 are running. Example: if the third of four fails,
  // two markers are queued and two workers joined. workers_ is then emptied and started_ stays
  // true, so the destructor joins nobody, drains the queue itself, and a retry is fatal.
  for (size_t i = 0; i < workers_.size(); ++i) {
    const absl::Status status = workers_[i]->TryStart();
    if (status.ok()) continue;
    // Stop the workers that started; what was queued runs at destruction.
    for (size_t j = 0; j < i; ++j) queue_->ForcePut(nullptr);
    for (size_t j = 0; j < i; ++j) workers_[j]->Join();
    workers_.clear();
    return absl::Status(
        status.code(),
        absl::StrCat("Thread pool \"", name_prefix_, "\" could start only ", i,
                     " of its ", num_threads_, " workers: ", status.message()));
  }
  return absl::OkStatus();
}

void ThreadPool::SetWatchdogTimeout(int64_t seconds) {
  CheckNotStarted();
  watchdog_timeout_ = seconds;
}

void ThreadPool::SetWatchdogCallback(Callback1<WatchDog*>* callback) {
  CheckNotStarted();
  CHECK(callback == nullptr || callback->IsRepeatable())
      << "callback == nullptr || callback->IsRepeatable()";
  watchdog_callback_.reset(callback);
}

// A null callback clears the callback. A non-null one becomes a permanent callback that ignores
// the WatchDog argument.
void ThreadPool::SetWatchdogCallback(Closure* callback) {
  CheckNotStarted();
  CHECK(callback == nullptr || callback->IsRepeatable())
      << "callback == nullptr || callback->IsRepeatable()";
  if (callback == nullptr) {
    SetWatchdogCallback(static_cast<Callback1<WatchDog*>*>(nullptr));
    return;
  }
  SetWatchdogCallback(NewPermanentCallback(
      &RunSharedClosure, std::shared_ptr<Closure>(callback)));
}

void ThreadPool::SetWatch(absl::Duration shortest, absl::Duration longest) {
  CheckNotStarted();
  // Passes num_threads_ to the queue as the consumer count.
  queue_->SetWatch(num_threads_, absl::ToChronoNanoseconds(shortest),
                   absl::ToChronoNanoseconds(longest));
}

bool ThreadPool::AddIfWatched(Closure* closure) {
  // A null closure returns false without logging, unlike Add.
  return closure != nullptr && queue_->PutIfWatched(closure);
}

bool ThreadPool::TakeBack(Closure* closure) {
  return queue_->TakeBack(closure);
}

// Each setter updates options_ for the record and each unstarted worker directly.
void ThreadPool::SetStackSize(uint64_t bytes) {
  CheckNotStarted();
  options_.set_stack_size(bytes);
  for (auto& worker : workers_) worker->SetStackSize(bytes);
}

void ThreadPool::SetFIFOScheduling() {
  CheckNotStarted();
  options_.set_scheduling_policy(thread::Options::kFifoPolicy);
  for (auto& worker : workers_) worker->SetFIFOScheduling();
}

void ThreadPool::SetNiceLevel(int level) {
  CheckNotStarted();
  options_.set_nice_level(level);
  for (auto& worker : workers_) worker->set_nice_priority_level(level);
}

void ThreadPool::SetThreadNamePrefix(const std::string& prefix) {
  CheckNotStarted();
  name_prefix_ = prefix;
  for (auto& worker : workers_) worker->SetNamePrefix(prefix);
}

void ThreadPool::Add(Closure* closure) {
  if (closure == nullptr) {
    Refuse("a null closure");
    return;
  }
  queue_->Put(closure);
}

void ThreadPool::ForcePut(Closure* closure) {
  if (closure == nullptr) {
    Refuse("a null closure");
    return;
  }
  queue_->ForcePut(closure);
}

void ThreadPool::Schedule(Callable fn) {
  // Returns null for an empty callable, which is refused rather than queued.
  Closure* closure = util::functional::ToCallback(std::move(fn));
  if (closure == nullptr) {
    Refuse("an empty callable");
    return;
  }
  queue_->Put(closure);
}

bool ThreadPool::TrySchedule(Callable fn) {
  Closure* closure = util::functional::ToCallback(std::move(fn));
  if (closure == nullptr) return Refuse("an empty callable");
  // When the queue refuses the closure, the pool deletes it, destroying the callable unrun.
  if (queue_->TryPut(closure)) return true;
  delete closure;
  return false;
}

bool ThreadPool::ScheduleIfReadyToRun(Callable fn) {
  Closure* closure = util::functional::ToCallback(std::move(fn));
  if (closure == nullptr) return Refuse("an empty callable");
  // Succeeds only while some worker waits for work; otherwise the closure is deleted unrun.
  if (queue_->PutIfReadyToRun(closure)) return true;
  delete closure;
  return false;
}

void ThreadPool::AddAfter(absl::Duration delay, Closure* closure) {
  if (closure == nullptr) {
    Refuse("a null closure");
    return;
  }
  delay_manager_->ScheduleAddAfter(delay, closure);
}

void ThreadPool::ScheduleAt(absl::Time time, Callable fn) {
  if (!fn) {
    Refuse("an empty callable");
    return;
  }
  // Clamps earlier times, including InfinitePast, to the epoch plus one second, so they are
  // already due.
  const absl::Time earliest = absl::UnixEpoch() + absl::Seconds(1);
  if (time < earliest) time = earliest;
  delay_manager_->ScheduleAddAfterAt(time, std::move(fn));
}
