// Analytics of interpreter operations: every build, resize and invocation of
// the interpreter wrapper is one event, started on the receiver of the
// model's namespace and ended with its results. This library registers no
// receiver, so every namespace gets the process-wide no-op receiver.
#ifndef INTELLIGENCE_MOBILE_ACCELERATION_SUPPORT_LIBRARY_ANALYTICS_H_
#define INTELLIGENCE_MOBILE_ACCELERATION_SUPPORT_LIBRARY_ANALYTICS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "intelligence/mobile_acceleration/proto/allowlist.pb.h"

namespace acceleration {

struct EventParameters {
  int32_t event_type = 0;
  int32_t stage = 0;  // 1 compilation, 2 execution
  int32_t index = -1;
};

struct EventResults {
  absl::StatusCode code = absl::StatusCode::kOk;
  // Code of the delegated attempt when a fallback to the CPU followed.
  absl::StatusCode first_attempt_code = absl::StatusCode::kOk;
  bool fallback_happened = false;
  bool disabled_due_to_crashes = false;
  int nnapi_errno = 0;
};

class StartedEvent {
 public:
  virtual ~StartedEvent() = default;
  virtual void End(const EventResults& results) = 0;
  virtual void Hang(bool crashed, int timeout_ms) = 0;
};

class AnalyticsReceiver {
 public:
  // The receiver of `model_namespace`; never null, never destroyed.
  static AnalyticsReceiver* GetReceiver(absl::string_view model_namespace);

  virtual ~AnalyticsReceiver() = default;
  virtual std::unique_ptr<StartedEvent> Start(const Acceleration& acceleration,
                                              const EventParameters& params) = 0;
  // Whether earlier crashes under `acceleration` call for the CPU instead.
  virtual bool ShouldDisableDueToCrashes(const Acceleration& acceleration) = 0;
};

}  // namespace acceleration

#endif  // INTELLIGENCE_MOBILE_ACCELERATION_SUPPORT_LIBRARY_ANALYTICS_H_
