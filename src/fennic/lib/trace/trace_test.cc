/*
 * Tests that samples and timers stay silent while tracing is off, that a timer records one
 * whole-millisecond sample and one log line when it is on, and that a full store drops samples
 * with a single warning.
 */
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "fennic/lib/trace/start_stop_timer.h"
#include "fennic/lib/trace/trace.h"
#include "gtest/gtest.h"
#include "korvel/framework/testing/log_capture.h"

namespace fennic {
namespace {

class TraceTest : public ::testing::Test {
 protected:
  // The switch is process-wide, so it is turned back off after each test; the first test expects
  // it off.
  ~TraceTest() override { Trace::SetEnabledForTesting(false); }
};

TEST_F(TraceTest, TimerRecordsNothingWhileTracingIsOff) {
  ASSERT_FALSE(Trace::IsEnabled());
  korvel::testing::LogCapture capture;
  { StartStopTimer timer("orvane_DetectorCalculator"); }
  Trace::AddFloatSample("step", 1);
  EXPECT_TRUE(capture.lines().empty());
  const std::multimap<std::string, float> samples =
      Trace::GetSamplesForTesting();
  EXPECT_EQ(samples.count("orvane_DetectorCalculator"), 0u);
  EXPECT_EQ(samples.count("step"), 0u);
}

TEST_F(TraceTest, TimerRecordsWholeMillisecondsWhileTracingIsOn) {
  Trace::SetEnabledForTesting(true);
  korvel::testing::LogCapture capture;
  { StartStopTimer timer("timed_step"); }
  const std::multimap<std::string, float> samples =
      Trace::GetSamplesForTesting();
  ASSERT_EQ(samples.count("timed_step"), 1u);
  const float ms = samples.find("timed_step")->second;
  EXPECT_GE(ms, 0.0f);
  EXPECT_EQ(ms, std::trunc(ms));
  const std::vector<std::string> lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], absl::StrCat("Fennic sample: timed_step ", ms));
}

TEST_F(TraceTest, FullStoreDropsSamplesAndWarnsOnce) {
  Trace::SetEnabledForTesting(true);
  // Samples from earlier tests stay in the store, so only the remainder up to 1000 is filled.
  const int stored = Trace::GetSamplesForTesting().size();
  for (int i = stored; i < 1000; ++i) Trace::AddFloatSample("filler", 1);
  // Capture starts after filling, so it sees only the drops; three drops must produce one warning.
  korvel::testing::LogCapture capture;
  for (int i = 0; i < 3; ++i) Trace::AddFloatSample("dropped", 2);
  EXPECT_EQ(Trace::GetSamplesForTesting().size(), 1000u);
  EXPECT_EQ(Trace::GetSamplesForTesting().count("dropped"), 0u);
  int warnings = 0;
  for (const std::string& line : capture.lines()) {
    if (absl::StrContains(line, "exceeds the maximum")) {
      ++warnings;
      EXPECT_EQ(line,
                "Number of samples exceeds the maximum allowed number of "
                "stored values: 1000");
    }
  }
  EXPECT_EQ(warnings, 1);
}

}  // namespace
}  // namespace fennic
