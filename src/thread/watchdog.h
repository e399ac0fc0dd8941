// A named per-thread timer that catches a stalled thread.
//
// The watched thread calls `Alive()` regularly. When a dog that is not idle
// stays silent for longer than its timeout plus 4 seconds, the thread-liveness
// watcher's check (every 3 seconds) either runs the dog's callback (once per
// silence period) or, without one, prints the thread's stacks and ends the
// process with a fatal log.
//
// `Alive()` takes no lock and reads no system clock (it uses an approximate
// clock refreshed by the checks). Checks, callbacks and construction or
// destruction of dogs may run on different threads; a dog being destroyed
// waits for its running callback unless the callback itself destroys it.
#ifndef THREAD_WATCHDOG_H_
#define THREAD_WATCHDOG_H_

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "absl/time/time.h"
#include "base/stacktrace.h"
#include "util/callback/callback.h"

class WatchDog {
 public:
  // The timeout must be at least one second (fatal otherwise).
  WatchDog(std::string name, absl::Duration timeout);
  WatchDog(std::string name, int timeout_seconds);
  virtual ~WatchDog();
  WatchDog(const WatchDog&) = delete;
  WatchDog& operator=(const WatchDog&) = delete;

  // Marks the dog alive and not idle; the first call records the calling
  // thread as the watched one.
  void Alive();
  // An idle dog never expires (a pool worker waiting for work).
  void SetIdle() { idle_.store(true, std::memory_order_relaxed); }
  // `callback` must be null or repeatable (fatal otherwise); owned.
  void SetCallback(Callback1<WatchDog*>* callback);

  const std::string& name() const { return name_; }
  pid_t tid() const { return tid_.load(std::memory_order_relaxed); }
  // The message of the last expiry without a callback.
  std::string last_expiry_message() const;

  // Prints the watched thread's user and kernel stacks.
  void PrintStackTrace();
  void PrintStackTraceTo(base::DebugWriter* writer, void* arg);

  // One check of all dogs (run by the liveness watcher).
  static void CheckAlive();

 private:
  struct Table;
  static Table& GetTable();
  static int64_t ApproximateNowNanos();
  static void RefreshApproximateClock();
  [[noreturn]] void TimeOut(int64_t now);

  std::atomic<int64_t> last_alive_;
  std::atomic<bool> thread_recorded_{false};
  std::atomic<bool> idle_{false};
  std::atomic<pid_t> tid_;
  pthread_t handle_;
  std::shared_ptr<Callback1<WatchDog*>> callback_;
  pid_t in_callback_thread_ = 0;
  int32_t generation_ = 0;
  int32_t index_ = -1;
  const std::string name_;
  const int64_t timeout_ns_;
  std::string last_expiry_message_;
};

#endif  // THREAD_WATCHDOG_H_
