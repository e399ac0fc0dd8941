/*
 * Sleeps with nanosleep in a loop while a ScopedThreadBlocked raises the thread's blocked counter;
 * an interrupted sleep resumes with the remaining time, and repeated trouble is reported through
 * raw logging.
 */
#include "base/sleep.h"

#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "absl/synchronization/internal/per_thread_sem.h"
#include "base/raw_logging.h"

namespace base {
namespace {

void ReportSpinning(int count, const char* reason) {
  // Only at these counts, so a long run of interruptions logs four lines at most.
  if (count == 100 || count == 1000 || count == 10000 || count == 100000) {
    RAW_LOG(WARNING, "AbslInternalSleepFor: spinning: %d due to %s", count,
            reason);
  }
}

timespec ToTimespecClamped(absl::Duration d) {
  if (d == absl::InfiniteDuration()) {
    return timespec{std::numeric_limits<time_t>::max(), 999999999};
  }
  return absl::ToTimespec(d);
}

}  // namespace

ScopedThreadBlocked::ScopedThreadBlocked()
    : counter_(absl::synchronization_internal::PerThreadSem::
                   GetThreadBlockedCounter()) {
  // Threads without an abseil counter get null and are left alone.
  if (counter_ != nullptr) {
    static_cast<std::atomic<int>*>(counter_)->fetch_add(
        1, std::memory_order_relaxed);
  }
}

ScopedThreadBlocked::~ScopedThreadBlocked() {
  if (counter_ != nullptr) {
    static_cast<std::atomic<int>*>(counter_)->fetch_sub(
        1, std::memory_order_relaxed);
  }
}

void SleepFor(absl::Duration duration) {
  ScopedThreadBlocked blocked;
  int interrupts = 0;
  int errors = 0;
  while (duration > absl::ZeroDuration()) {
    // An infinite duration sleeps in 24-hour chunks and is never decreased, so the loop never
    // ends.
    const absl::Duration attempt =
        duration == absl::InfiniteDuration() ? absl::Hours(24) : duration;
    timespec request = ToTimespecClamped(attempt);
    timespec remaining;
    while (nanosleep(&request, &remaining) != 0) {
      if (errno == EINTR) {
        ReportSpinning(++interrupts, "interrupts");
        request = remaining;
        continue;
      }
      // Any other error abandons this attempt, which still counts as slept when the duration is
      // reduced below.
      ReportSpinning(++errors, "errors");
      break;
    }
    if (duration != absl::InfiniteDuration()) duration -= attempt;
  }
}

}  // namespace base
