/*
 * Watches for threads that stop reporting. Each WatchDog is placed in a process-wide table, and
 * its thread calls Alive to stamp last_alive_ from a cached clock rather than a real clock read.
 * CheckAlive refreshes that clock and scans the table for dogs silent for longer than their
 * timeout plus 4 s slack. Such a dog ends the process through TimeOut if it has no callback;
 * otherwise its callback runs outside the lock. in_callback_thread_ and generation_ keep a running
 * callback and the dog's destruction apart.
 */
#include "thread/watchdog.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "absl/time/clock.h"
#include "base/logging.h"
#include "base/proc_file.h"
#include "base/raw_logging.h"
#include "thread/live_thread.h"
#include "thread/thread_stacks.h"

namespace {

// Added to each timeout. A 10 s dog last alive at t is flagged only once the cached clock passes t
// + 14 s.
constexpr int64_t kSlackNanos = 4'000'000'000;

std::atomic<int64_t> approximate_now{0};

}  // namespace

// dogs is allocated on the first construction. generation gives each construction its own number,
// and a positive pause_count makes CheckAlive return at once.
struct WatchDog::Table {
  absl::Mutex mu;
  std::vector<WatchDog*>* dogs ABSL_GUARDED_BY(mu) = nullptr;
  int32_t generation ABSL_GUARDED_BY(mu) = 0;
  int pause_count ABSL_GUARDED_BY(mu) = 0;
  bool check_in_progress ABSL_GUARDED_BY(mu) = false;
};

WatchDog::Table& WatchDog::GetTable() {
  static Table* table = new Table;
  return *table;
}

int64_t WatchDog::ApproximateNowNanos() {
  return approximate_now.load(std::memory_order_relaxed);
}

void WatchDog::RefreshApproximateClock() {
  approximate_now.store(absl::GetCurrentTimeNanos(), std::memory_order_relaxed);
}

// The clock is refreshed first so last_alive_ starts from the present. index_ lets the destructor
// remove the dog in constant time.
WatchDog::WatchDog(std::string name, absl::Duration timeout)
    : tid_(static_cast<pid_t>(gettid())),
      handle_(pthread_self()),
      name_(std::move(name)),
      timeout_ns_(absl::ToInt64Nanoseconds(timeout)) {
  CHECK(timeout >= absl::Seconds(1)) << "timeout >= absl::Seconds(1)";
  RefreshApproximateClock();
  last_alive_.store(ApproximateNowNanos(), std::memory_order_relaxed);
  Table& table = GetTable();
  absl::MutexLock lock(&table.mu);
  if (table.dogs == nullptr) table.dogs = new std::vector<WatchDog*>;
  index_ = static_cast<int32_t>(table.dogs->size());
  table.dogs->push_back(this);
  generation_ = ++table.generation;
}

WatchDog::WatchDog(std::string name, int timeout_seconds)
    : WatchDog(std::move(name), absl::Seconds(timeout_seconds)) {}

// Waits while another thread runs this dog's callback; the dog's own callback thread may proceed.
// Removal swaps in the last dog: for [A,B,C], destroying A gives [C,B] with C's index_ set to 0.
WatchDog::~WatchDog() {
  Table& table = GetTable();
  absl::MutexLock lock(&table.mu);
  const pid_t me = static_cast<pid_t>(gettid());
  auto no_foreign_callback = [this, me] {
    return in_callback_thread_ == 0 || in_callback_thread_ == me;
  };
  table.mu.Await(absl::Condition(&no_foreign_callback));
  std::vector<WatchDog*>& dogs = *table.dogs;
  CHECK(index_ >= 0 && index_ < static_cast<int32_t>(dogs.size()) &&
        dogs[index_] == this)
      << "Watchdog " << static_cast<const void*>(this) << " not found";
  dogs[index_] = dogs.back();
  dogs[index_]->index_ = index_;
  dogs.pop_back();
}

// The first call binds the dog to the calling thread, which may differ from the constructing
// thread. The release store publishes that binding.
void WatchDog::Alive() {
  if (!thread_recorded_.load(std::memory_order_relaxed)) {
    tid_.store(static_cast<pid_t>(gettid()), std::memory_order_relaxed);
    handle_ = pthread_self();
    thread_recorded_.store(true, std::memory_order_release);
  }
  last_alive_.store(ApproximateNowNanos(), std::memory_order_relaxed);
  idle_.store(false, std::memory_order_relaxed);
}

// The callback must be repeatable since it can run on every expiry. Replacing it under the lock
// means a CheckAlive that already copied the old shared pointer keeps it alive.
void WatchDog::SetCallback(Callback1<WatchDog*>* callback) {
  CHECK(callback == nullptr || callback->IsRepeatable())
      << "callback should be NULL or repeatable";
  Table& table = GetTable();
  absl::MutexLock lock(&table.mu);
  callback_.reset(callback);
}

std::string WatchDog::last_expiry_message() const {
  Table& table = GetTable();
  absl::MutexLock lock(&table.mu);
  return last_expiry_message_;
}

// Due dogs are marked with the checking thread's tid, so later checks skip them and destructors on
// other threads wait. The clock is refreshed once per scan, after comparisons that used the
// previous value.
void WatchDog::CheckAlive() {
  struct Call {
    WatchDog* dog;
    int32_t index;
    int32_t generation;
    std::shared_ptr<Callback1<WatchDog*>> callback;
  };
  std::vector<Call> calls;
  Table& table = GetTable();
  {
    absl::MutexLock lock(&table.mu);
    if (table.dogs == nullptr || table.pause_count > 0) return;
    table.check_in_progress = true;
    const int64_t now = ApproximateNowNanos();
    for (WatchDog* dog : *table.dogs) {
      if (dog->idle_.load(std::memory_order_relaxed)) continue;
      const int64_t last = dog->last_alive_.load(std::memory_order_relaxed);
      if (last + dog->timeout_ns_ + kSlackNanos >= now ||
          dog->in_callback_thread_ != 0) {
        continue;
      }
      if (dog->callback_ == nullptr) dog->TimeOut(now);
      dog->in_callback_thread_ = static_cast<pid_t>(gettid());
      calls.push_back({dog, dog->index_, dog->generation_, dog->callback_});
    }
    RefreshApproximateClock();
    table.check_in_progress = false;
  }
  if (calls.empty()) return;
  // The reset comes before the callback, which may destroy its dog.
  const int64_t reset_time = ApproximateNowNanos();
  for (const Call& call : calls) {
    call.dog->last_alive_.store(reset_time, std::memory_order_relaxed);
    call.callback->Run(call.dog);
  }
  // A callback may have destroyed or moved its dog, since removal swaps indices. The dog is
  // therefore found by index and then by scan, and is cleared only if its generation matches, so a
  // new dog at the same address keeps its state.
  absl::MutexLock lock(&table.mu);
  std::vector<WatchDog*>& dogs = *table.dogs;
  for (const Call& call : calls) {
    WatchDog* dog = nullptr;
    if (call.index < static_cast<int32_t>(dogs.size()) &&
        dogs[call.index] == call.dog) {
      dog = call.dog;
    } else {
      for (WatchDog* d : dogs) {
        if (d == call.dog) dog = d;
      }
    }
    if (dog != nullptr && dog->generation_ == call.generation) {
      dog->in_callback_thread_ = 0;
    }
  }
}

// The second half of the message is added only if the first fit in the buffer. It reports whole
// seconds since the last Alive by the real clock, and the cached clock's lag in milliseconds. The
// message is stored before LOG(FATAL) ends the process.
void WatchDog::TimeOut(int64_t now) {
  const int64_t real_now = absl::GetCurrentTimeNanos();
  const int64_t last = last_alive_.load(std::memory_order_relaxed);
  const time_t last_seconds = static_cast<time_t>(last / 1'000'000'000);
  struct tm local;
  localtime_r(&last_seconds, &local);
  char message[456];
  const int n = std::snprintf(
      message, sizeof(message),
      "Watchdog: %s (pthread id: %x, tid: %u) expired; ", name_.c_str(),
      static_cast<unsigned>(handle_), static_cast<unsigned>(tid()));
  if (n > 0 && static_cast<size_t>(n) < sizeof(message)) {
    std::snprintf(message + n, sizeof(message) - n,
                  "Thread id %d last called Alive() %ds ago (%02d:%02d:%02d); "
                  "timeout is %ds; cached_time_diff=%dms\n",
                  static_cast<int>(tid()),
                  static_cast<int>((real_now - last) / 1'000'000'000),
                  local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(timeout_ns_ / 1'000'000'000),
                  static_cast<int>((real_now - now) / 1'000'000));
  }
  RAW_LOG(ERROR, "%s", message);
  PrintStackTrace();
  last_expiry_message_ = message;
  LOG(FATAL) << message;
  std::abort();
}

void WatchDog::PrintStackTrace() {
  PrintStackTraceTo(&base::DebugWriteToStderr, nullptr);
}

// Captureless lambdas carry state through Printer via void pointers. found is set even for an
// empty trace, whose first PC, when present, is printed apart from the remaining frames. The
// kernel stack read from /proc is printed whenever the read succeeded.
void WatchDog::PrintStackTraceTo(base::DebugWriter* writer, void* arg) {
  const pid_t target = tid();
  std::string kernel_stack;
  const bool have_kernel_stack =
      ReadProcFileToString("/proc/%d/stack", target, 1024, &kernel_stack) >= 0;
  RAW_LOG(ERROR, "Stack trace of thread %d:", static_cast<int>(target));

  struct Printer {
    pid_t target;
    base::DebugWriter* writer;
    void* arg;
    bool found = false;
  } printer{target, writer, arg};
  Thread_ProcessStackTracesArg walk;
  walk.filter = [](void* p, const LiveThread* thread) {
    return thread->tid() == static_cast<Printer*>(p)->target;
  };
  walk.filter_arg = &printer;
  walk.callback = [](void* p, LiveThread*, const StackTrace* trace) {
    auto* printer = static_cast<Printer*>(p);
    printer->found = true;
    if (trace == nullptr || trace->depth <= 0) return;
    base::DumpPCAndStackTrace(trace->pcs[0], trace->pcs + 1, trace->depth - 1,
                              printer->writer, printer->arg);
  };
  walk.callback_arg = &printer;
  walk.time_limit_ms = 10000;
  const int missing = Thread_ProcessStackTraces(walk);
  if (printer.found) {
    RAW_LOG(ERROR, "Stack dump of thread %d done.", static_cast<int>(target));
  } else {
    RAW_LOG(ERROR, "Thread %d not found.", static_cast<int>(target));
  }
  if (missing != 0) writer("Unable to extract user stack.\n", arg);
  if (have_kernel_stack) {
    writer("Kernel stack is:\n", arg);
    writer(kernel_stack.c_str(), arg);
  } else {
    writer("Kernel stack unavailable.\n", arg);
  }
}
