/*
 * Drives the hang detector through a real Watchdog on a FakeClock. It checks when a detector arms,
 * what the event and the log receive when a step ends late or keeps running, and how a crash
 * request becomes a cancellation. A table test then covers the settings CheckHangDetectionSupport
 * rejects.
 */
#include "intelligence/mobile_acceleration/support_library/hang_detector.h"

#include <atomic>
#include <vector>

#include "absl/synchronization/notification.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "intelligence/mobile_acceleration/support_library/fake_clock.h"
#include "korvel/framework/testing/log_capture.h"

namespace acceleration {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Hang calls may arrive on the watchdog's thread, so they are recorded under a mutex. The
// notification fires only on the first hang because a Notification may be notified once.
class RecordingEvent : public StartedEvent {
 public:
  void End(const EventResults&) override {}
  void Hang(bool crashed, int timeout_ms) override {
    absl::MutexLock lock(&mutex_);
    hangs_.push_back({crashed, timeout_ms});
    if (!hung_.HasBeenNotified()) hung_.Notify();
  }
  std::vector<std::pair<bool, int>> hangs() {
    absl::MutexLock lock(&mutex_);
    return hangs_;
  }
  void WaitForHang() { hung_.WaitForNotification(); }

 private:
  absl::Mutex mutex_;
  std::vector<std::pair<bool, int>> hangs_;
  absl::Notification hung_;
};

// Both stages get the same behaviour, a 100 ms timeout and the percentage, so a test may use
// either stage. The namespace and id produce the "ns::id" seen in log lines.
Acceleration Settings(Delegate delegate, HangDetectionBehaviour behaviour,
                      int percentage = 100) {
  Acceleration settings;
  settings.mutable_model_identifier_for_statistics()->set_model_namespace("ns");
  settings.mutable_model_identifier_for_statistics()->mutable_model()->set_model_id("id");
  TFLiteSettings* tflite_settings = settings.mutable_tflite_settings();
  tflite_settings->set_delegate(delegate);
  for (HangDetectionSettings* hang :
       {tflite_settings->mutable_compilation_hang_detection(),
        tflite_settings->mutable_execution_hang_detection()}) {
    hang->set_behaviour(behaviour);
    hang->set_hang_timeout_ms(100);
    hang->set_crash_trigger_percentage(percentage);
  }
  return settings;
}

// Each detector lives for one loop pass with no time advanced. The final check expects that none
// of them reported a hang.
TEST(ScopedHangDetectorTest, ArmedOnlyForADelegateAndADetectingBehaviour) {
  FakeClock clock;
  Watchdog watchdog(&clock);
  RecordingEvent event;
  struct Case { Delegate delegate; HangDetectionBehaviour behaviour; bool armed; };
  for (const Case& c : {Case{DELEGATE_NONE, HANG_DETECTION_LOG_ONLY, false},
                        Case{DELEGATE_NONE, HANG_DETECTION_CRASH_PROCESS, false},
                        Case{NNAPI, HANG_DETECTION_DEFAULT, false},
                        Case{NNAPI, HANG_DETECTION_NONE, false},
                        Case{NNAPI, HANG_DETECTION_LOG_ONLY, true},
                        Case{GPU, HANG_DETECTION_CRASH_PROCESS, true}}) {
    ScopedHangDetector detector(&watchdog, Settings(c.delegate, c.behaviour),
                                ScopedHangDetector::kExecution, &event, nullptr);
    EXPECT_EQ(detector.armed(), c.armed) << c.delegate << " " << c.behaviour;
  }
  EXPECT_TRUE(event.hangs().empty());
}

TEST(ScopedHangDetectorTest, StepFinishingLateIsLoggedOnce) {
  FakeClock clock;
  // With deadlines not waking waiters, the 100 ms timeout passes unnoticed while the step runs.
  // Only the detector's destruction at the end of the scope reveals it, as a late stop.
  clock.set_deadlines_wake_waiters(false);
  Watchdog watchdog(&clock);
  RecordingEvent event;
  korvel::testing::LogCapture log;
  {
    ScopedHangDetector detector(&watchdog, Settings(NNAPI, HANG_DETECTION_LOG_ONLY),
                                ScopedHangDetector::kCompilation, &event, nullptr);
    clock.Advance(absl::Milliseconds(150));
  }
  // Exactly one late report: not crashed, with the 100 ms timeout.
  EXPECT_EQ(event.hangs(), (std::vector<std::pair<bool, int>>{{false, 100}}));
  EXPECT_THAT(log.lines(), Contains(HasSubstr(
      "Compilation of ns::id on NNAPI:unspecified took longer than 100 ms, but completed")));
}

TEST(ScopedHangDetectorTest, CrashRequestCancelsInsteadOfEndingTheProcess) {
  struct Case { int percentage; bool cancels; const char* line; };
  for (const Case& c : {
           // 100 makes DecideCrash return true without a draw, so cancel runs once. 0 can never
           // win because draws start at 1, so only the "taking longer" line is logged and the
           // event records no crash.
           Case{100, true, "Cancelling instead of crashing because Execution of ns::id on GPU timed out after 100 ms"},
           Case{0, false, "Execution of ns::id on GPU is taking longer than 100 ms, probably due to a driver hang"}}) {
    FakeClock clock;
    Watchdog watchdog(&clock);
    RecordingEvent event;
    korvel::testing::LogCapture log;
    std::atomic<int> cancels{0};
    {
      ScopedHangDetector detector(
          &watchdog, Settings(GPU, HANG_DETECTION_CRASH_PROCESS, c.percentage),
          ScopedHangDetector::kExecution, &event, [&] { ++cancels; });
      clock.Advance(absl::Milliseconds(150));
      // Waits for the callback before the scope ends, so the hang is seen while the step is still
      // running rather than as a late stop.
      event.WaitForHang();
    }
    EXPECT_EQ(cancels.load(), c.cancels ? 1 : 0) << c.percentage;
    EXPECT_EQ(event.hangs(), (std::vector<std::pair<bool, int>>{{c.cancels, 100}}));
    EXPECT_THAT(log.lines(), Contains(HasSubstr(c.line))) << c.percentage;
  }
}

// An empty error string marks a case that must pass. Every other case must fail with exactly this
// message.
TEST(CheckHangDetectionSupportTest, Table) {
  struct Case { const char* what; Acceleration settings; const char* error; };
  std::vector<Case> cases;
  cases.push_back({"defaults", Acceleration(), ""});
  cases.push_back({"log only", Settings(NNAPI, HANG_DETECTION_LOG_ONLY), ""});
  cases.push_back({"abandon compilation", Settings(NNAPI, HANG_DETECTION_LOG_ONLY),
                   "Requested HANG_DETECTION_ABANDON_THREAD for compilation, which is not (yet) supported"});
  cases.back().settings.mutable_tflite_settings()->mutable_compilation_hang_detection()
      ->set_behaviour(HANG_DETECTION_ABANDON_THREAD);
  cases.push_back({"abandon execution", Settings(NNAPI, HANG_DETECTION_LOG_ONLY),
                   "Requested HANG_DETECTION_ABANDON_THREAD for execution, which is not (yet) supported"});
  cases.back().settings.mutable_tflite_settings()->mutable_execution_hang_detection()
      ->set_behaviour(HANG_DETECTION_ABANDON_THREAD);
  // Both stages hold 101 here, and compilation is reported because it is checked first.
  cases.push_back({"compilation percentage", Settings(NNAPI, HANG_DETECTION_CRASH_PROCESS, 101),
                   "Requested invalid compilation crash_trigger_percentage 101"});
  cases.push_back({"execution percentage", Settings(NNAPI, HANG_DETECTION_CRASH_PROCESS),
                   "Requested invalid execution crash_trigger_percentage -1"});
  // Only execution is changed to -1. Compilation keeps a valid 100, so the check passes it and
  // reports execution.
  cases.back().settings.mutable_tflite_settings()->mutable_execution_hang_detection()
      ->set_crash_trigger_percentage(-1);
  for (const Case& c : cases) {
    const absl::Status status = CheckHangDetectionSupport(c.settings);
    if (*c.error == '\0') {
      EXPECT_TRUE(status.ok()) << c.what << ": " << status;
    } else {
      EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument) << c.what;
      EXPECT_EQ(status.message(), c.error) << c.what;
    }
  }
}

}  // namespace
}  // namespace acceleration
