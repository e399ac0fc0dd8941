// A mutex for short critical sections that several busy threads take in
// turn: a thread that finds it held spins a little before it sleeps, so
// handing it between running threads costs no system call. It spins only
// while the process has a CPU to spare (thread/spare_cpu.h): otherwise the
// spinner would keep a worker, perhaps the holder, from running. Not
// recursive. Meets the standard Lockable requirements (std::lock_guard,
// std::unique_lock).
#ifndef THREAD_ADAPTIVE_MUTEX_H_
#define THREAD_ADAPTIVE_MUTEX_H_

#include <pthread.h>

#include "absl/base/thread_annotations.h"
#include "thread/spare_cpu.h"

namespace thread {

class ABSL_LOCKABLE AdaptiveMutex {
 public:
  AdaptiveMutex() { pthread_mutex_init(&mutex_, nullptr); }
  ~AdaptiveMutex() { pthread_mutex_destroy(&mutex_); }
  AdaptiveMutex(const AdaptiveMutex&) = delete;
  AdaptiveMutex& operator=(const AdaptiveMutex&) = delete;

  void lock() ABSL_EXCLUSIVE_LOCK_FUNCTION() {
    if (pthread_mutex_trylock(&mutex_) == 0) return;
    if (SpareCpuForSpinning()) {
      for (int i = 0; i < kSpins; ++i) {
        SpinPause();
        if (pthread_mutex_trylock(&mutex_) == 0) return;
      }
    }
    pthread_mutex_lock(&mutex_);
  }
  void unlock() ABSL_UNLOCK_FUNCTION() { pthread_mutex_unlock(&mutex_); }
  bool try_lock() ABSL_EXCLUSIVE_TRYLOCK_FUNCTION(true) {
    return pthread_mutex_trylock(&mutex_) == 0;
  }

 private:
  // Attempts before sleeping, as many as the C library's adaptive mutex makes.
  static constexpr int kSpins = 100;

  pthread_mutex_t mutex_;
};

}  // namespace thread

#endif  // THREAD_ADAPTIVE_MUTEX_H_
