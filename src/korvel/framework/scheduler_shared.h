#ifndef KORVEL_FRAMEWORK_SCHEDULER_SHARED_H_
#define KORVEL_FRAMEWORK_SCHEDULER_SHARED_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "absl/status/status.h"
#include "absl/time/time.h"
#include "korvel/framework/monotonic_clock.h"

namespace korvel {
namespace internal {

// The duration of a scheduler's runs, read from a synchronized monotonic
// clock. Node run times are not measured: that would take the clock's
// process-wide lock twice per invocation, and nothing reads them.
// Thread-safe.
class SchedulerTimer {
 public:
  SchedulerTimer()
      : clock_(MonotonicClock::CreateSynchronizedMonotonicClock()) {}

  void StartRun() { run_start_us_ = absl::ToUnixMicros(clock_->TimeNow()); }
  void EndRun() {
    run_duration_us_ = absl::ToUnixMicros(clock_->TimeNow()) - run_start_us_;
  }
  int64_t RunDurationUs() const { return run_duration_us_; }

 private:
  std::unique_ptr<MonotonicClock> clock_;
  std::atomic<int64_t> run_start_us_{0};
  std::atomic<int64_t> run_duration_us_{0};
};

// What a scheduler shares with its queues.
struct SchedulerShared {
  // Set when a non-source node returned StatusStop(): sources are closed
  // instead of run from then on.
  std::atomic<bool> stopping{false};
  // Set by the graph whenever it records an error: queues accept no new work
  // and the scheduler quits at the next idle point.
  std::atomic<bool> has_error{false};
  // The graph's error recording.
  std::function<void(const absl::Status&)> error_callback;
  SchedulerTimer timer;
};

}  // namespace internal
}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_SCHEDULER_SHARED_H_
