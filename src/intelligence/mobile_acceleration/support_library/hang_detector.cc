/*
 * Arms a ScopedWatchdog for one interpreter step when the settings ask for hang detection, and
 * otherwise leaves the detector inert. The watchdog callback reports each overrun to the analytics
 * event, logs it at most once every 30 seconds, and, when a crash would be chosen, calls `cancel`
 * instead of ending the process. CheckHangDetectionSupport is a separate check for settings this
 * code cannot act on.
 */
#include "intelligence/mobile_acceleration/support_library/hang_detector.h"

#include <random>
#include <string>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/logging.h"

namespace acceleration {
namespace {

// Names the accelerator for log lines, e.g. "NNAPI:unspecified" when NNAPI has no accelerator
// name. Any delegate not listed is called "CPU".
std::string AcceleratorName(const TFLiteSettings& settings) {
  switch (settings.delegate()) {
    case HEXAGON: return "Hexagon";
    case GPU: return "GPU";
    case NNAPI: {
      const std::string& name = settings.nnapi_settings().accelerator_name();
      return absl::StrCat("NNAPI:", name.empty() ? "unspecified" : name);
    }
    default: return "CPU";
  }
}

// Whether a timeout with `percentage` would end the process.
bool DecideCrash(int percentage) {
  // Above 99 always crashes. Otherwise a generator freshly seeded on each call draws 1 to 99, and
  // the step crashes when the draw is below the percentage. So 50 crashes on draws 1 to 49 (49 in
  // 99), and 0 never crashes.
  if (percentage > 99) return true;
  std::random_device seed;
  std::mt19937 generator(seed());
  return std::uniform_int_distribution<int>(1, 99)(generator) < percentage;
}

}  // namespace

ScopedHangDetector::ScopedHangDetector(WatchdogInterface* watchdog,
                                       const Acceleration& settings,
                                       Stage stage, StartedEvent* event,
                                       std::function<void()> cancel) {
  const TFLiteSettings& tflite_settings = settings.tflite_settings();
  const HangDetectionSettings& hang = stage == kCompilation
                                          ? tflite_settings.compilation_hang_detection()
                                          : tflite_settings.execution_hang_detection();
  const int behaviour = hang.behaviour();
  // Only a real delegate with a behaviour other than DEFAULT, NONE or a negative value arms the
  // watch. This constructor does not call CheckHangDetectionSupport, so an ABANDON_THREAD
  // behaviour arms too and acts like LOG_ONLY, since only CRASH_PROCESS sets crash_requested.
  if (behaviour == HANG_DETECTION_DEFAULT || behaviour == HANG_DETECTION_NONE ||
      behaviour < 0 || tflite_settings.delegate() == DELEGATE_NONE) {
    return;
  }
  const int timeout_ms = hang.hang_timeout_ms();
  const bool crash_requested = behaviour == HANG_DETECTION_CRASH_PROCESS;
  const int percentage = hang.crash_trigger_percentage();
  // For example, "Execution of ns::id on GPU", used in every log line of this watch.
  const std::string step = absl::StrCat(
      stage == kCompilation ? "Compilation" : "Execution", " of ",
      settings.model_identifier_for_statistics().model_namespace(), "::",
      settings.model_identifier_for_statistics().model().model_id(), " on ",
      AcceleratorName(tflite_settings));
  // The callback may run after the constructor returns, so it copies the timeout, step text,
  // percentage and event pointer, and takes ownership of `cancel`.
  watch_.emplace(
      watchdog, absl::Milliseconds(timeout_ms),
      [=, cancel = std::move(cancel)](WatchdogInterface::CallbackState state) {
        // The step ended after the timeout had passed. It is reported as a hang without a crash
        // and logged as completed.
        if (state == WatchdogInterface::kStoppedLate) {
          event->Hang(false, timeout_ms);
          LOG_EVERY_N_SEC(ERROR, 30) << step << " took longer than " << timeout_ms
                                     << " ms, but completed";
          return;
        }
        // Otherwise the step is still running past its timeout. The random draw happens only here,
        // once per overrun.
        const bool crash = crash_requested && DecideCrash(percentage);
        event->Hang(crash, timeout_ms);
        if (crash) {
          LOG(ERROR) << "Cancelling instead of crashing because " << step
                     << " timed out after " << timeout_ms << " ms";
          // `cancel` may be empty. The event has already been told the step crashed, even though
          // the process keeps running.
          if (cancel) cancel();
          return;
        }
        LOG_EVERY_N_SEC(ERROR, 30) << step << " is taking longer than " << timeout_ms
                                   << " ms, probably due to a driver hang";
      });
}

// Compilation is checked before execution, and the first failure is returned. When both stages
// request ABANDON_THREAD, only the compilation error is reported.
absl::Status CheckHangDetectionSupport(const Acceleration& settings) {
  const TFLiteSettings& tflite_settings = settings.tflite_settings();
  const HangDetectionSettings& compilation = tflite_settings.compilation_hang_detection();
  const HangDetectionSettings& execution = tflite_settings.execution_hang_detection();
  if (compilation.behaviour() == HANG_DETECTION_ABANDON_THREAD) {
    return absl::InvalidArgumentError(
        "Requested HANG_DETECTION_ABANDON_THREAD for compilation, which is not "
        "(yet) supported");
  }
  if (execution.behaviour() == HANG_DETECTION_ABANDON_THREAD) {
    return absl::InvalidArgumentError(
        "Requested HANG_DETECTION_ABANDON_THREAD for execution, which is not "
        "(yet) supported");
  }
  // Bounds are inclusive, so 0 and 100 pass. This check is independent of the behaviour, so a bad
  // percentage fails even when no crash is requested.
  for (const auto& [name, hang] : {std::pair<const char*, const HangDetectionSettings*>{
                                       "compilation", &compilation},
                                   {"execution", &execution}}) {
    const int percentage = hang->crash_trigger_percentage();
    if (percentage < 0 || percentage > 100) {
      return absl::InvalidArgumentError(absl::StrFormat(
          "Requested invalid %s crash_trigger_percentage %d", name, percentage));
    }
  }
  return absl::OkStatus();
}

}  // namespace acceleration
