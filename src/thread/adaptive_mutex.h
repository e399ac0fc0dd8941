// A mutex for short critical sections that several busy threads take in
// turn: a thread that finds it held spins a little before it sleeps, so
// handing it between running threads costs no system call. Not recursive.
// Meets the standard Lockable requirements (std::lock_guard, std::unique_lock).
#ifndef THREAD_ADAPTIVE_MUTEX_H_
#define THREAD_ADAPTIVE_MUTEX_H_

#include <pthread.h>

#include "absl/base/thread_annotations.h"

namespace thread {

class ABSL_LOCKABLE AdaptiveMutex {
 public:
  AdaptiveMutex() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&mutex_, &attributes);
    pthread_mutexattr_destroy(&attributes);
  }
  ~AdaptiveMutex() { pthread_mutex_destroy(&mutex_); }
  AdaptiveMutex(const AdaptiveMutex&) = delete;
  AdaptiveMutex& operator=(const AdaptiveMutex&) = delete;

  void lock() ABSL_EXCLUSIVE_LOCK_FUNCTION() { pthread_mutex_lock(&mutex_); }
  void unlock() ABSL_UNLOCK_FUNCTION() { pthread_mutex_unlock(&mutex_); }
  bool try_lock() ABSL_EXCLUSIVE_TRYLOCK_FUNCTION(true) {
    return pthread_mutex_trylock(&mutex_) == 0;
  }

 private:
  pthread_mutex_t mutex_;
};

}  // namespace thread

#endif  // THREAD_ADAPTIVE_MUTEX_H_
