// Two threads write one int under different mutexes: a real race, which
// ThreadSanitizer must still report with the abseil wrappers in place.

#include <atomic>
#include <cstdio>
#include <thread>

#include "absl/synchronization/mutex.h"

int main() {
  absl::Mutex a;
  absl::Mutex b;
  int shared = 0;
  std::atomic<bool> first_done{false};
  std::thread first([&] {
    absl::MutexLock lock(&a);
    shared = 1;
    first_done.store(true, std::memory_order_relaxed);
  });
  while (!first_done.load(std::memory_order_relaxed)) {
  }
  {
    absl::MutexLock lock(&b);
    shared = 2;
  }
  first.join();
  std::printf("shared=%d\n", shared);
  return 0;
}
