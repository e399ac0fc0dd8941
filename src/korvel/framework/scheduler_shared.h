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

// Run and node time totals of one scheduler, read from a synchronized
// monotonic clock. Thread-safe.
class SchedulerTimer {
 public:
  SchedulerTimer()
      : clock_(MonotonicClock::CreateSynchronizedMonotonicClock()) {}

  void StartRun() {
    run_start_us_ = absl::ToUnixMicros(clock_->TimeNow());
    total_node_time_us_ = 0;
  }
  void EndRun() {
    run_duration_us_ = absl::ToUnixMicros(clock_->TimeNow()) - run_start_us_;
  }

  // Runs `f` and adds its duration to the node time total.
  template <typename F>
  auto TimeNode(F&& f) {
    const absl::Time start = clock_->TimeNow();
    auto result = f();
    total_node_time_us_ += absl::ToInt64Microseconds(clock_->TimeNow() - start);
    return result;
  }

  int64_t TotalNodeTimeUs() const { return total_node_time_us_; }
  int64_t RunDurationUs() const { return run_duration_us_; }

 private:
  std::unique_ptr<MonotonicClock> clock_;
  std::atomic<int64_t> run_start_us_{0};
  std::atomic<int64_t> run_duration_us_{0};
  std::atomic<int64_t> total_node_time_us_{0};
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
