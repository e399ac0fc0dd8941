// Hang detection for delegated interpreter steps. A ScopedHangDetector
// watches one step (stage kCompilation: building or allocating; kExecution:
// an invocation) for the timeout of its HangDetectionSettings. It is inert
// unless a delegate is requested and the behaviour asks for detection.
//
// An overrun is logged (at most once every 30 seconds) and reported to the
// analytics event. The process is never ended: where the settings ask for a
// crash, the detector logs and calls `cancel` instead, which ends a running
// invocation with a cancellation.
#ifndef INTELLIGENCE_MOBILE_ACCELERATION_SUPPORT_LIBRARY_HANG_DETECTOR_H_
#define INTELLIGENCE_MOBILE_ACCELERATION_SUPPORT_LIBRARY_HANG_DETECTOR_H_

#include <functional>
#include <optional>

#include "absl/status/status.h"
#include "intelligence/mobile_acceleration/proto/allowlist.pb.h"
#include "intelligence/mobile_acceleration/support_library/analytics.h"
#include "intelligence/mobile_acceleration/support_library/watchdog.h"

namespace acceleration {

class ScopedHangDetector {
 public:
  enum Stage { kCompilation = 0, kExecution = 1 };

  // `watchdog` and `event` are not owned and must outlive the detector.
  ScopedHangDetector(WatchdogInterface* watchdog, const Acceleration& settings,
                     Stage stage, StartedEvent* event,
                     std::function<void()> cancel);
  ScopedHangDetector(const ScopedHangDetector&) = delete;
  ScopedHangDetector& operator=(const ScopedHangDetector&) = delete;

  bool armed() const { return watch_.has_value(); }

 private:
  std::optional<ScopedWatchdog> watch_;
};

// Rejects hang settings this library cannot honour: abandoning the thread,
// and crash percentages outside [0, 100].
absl::Status CheckHangDetectionSupport(const Acceleration& settings);

}  // namespace acceleration

#endif  // INTELLIGENCE_MOBILE_ACCELERATION_SUPPORT_LIBRARY_HANG_DETECTOR_H_
