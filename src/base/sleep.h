#ifndef BASE_SLEEP_H_
#define BASE_SLEEP_H_

#include "absl/time/time.h"

namespace base {

// Sleeps for `duration` (negative: not at all; infinite: never returns),
// resuming after signal interruptions so the whole duration passes. The
// thread counts as blocked meanwhile. Repeated interruptions or errors are
// reported at 100, 1000, 10000 and 100000 with a raw warning.
void SleepFor(absl::Duration duration);

// Marks the calling thread as blocked for its lifetime: abseil's per-thread
// blocked counter, when the thread has one, is raised and lowered again.
class ScopedThreadBlocked {
 public:
  ScopedThreadBlocked();
  ScopedThreadBlocked(const ScopedThreadBlocked&) = delete;
  ScopedThreadBlocked& operator=(const ScopedThreadBlocked&) = delete;
  ~ScopedThreadBlocked();

 private:
  void* counter_;  // std::atomic<int>*, or null
};

}  // namespace base

#endif  // BASE_SLEEP_H_
