/*
 * Checks that abseil's own raw and internal messages come out in this library's line format. Raw
 * lines carry the usual prefix plus "RAW: ". Internal messages become ordinary lines with
 * out-of-range severities clamped. A raw fatal line prints a stack before the process dies.
 */
#include <string>

#include "absl/base/internal/raw_logging.h"
#include "absl/base/log_severity.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using ::testing::ContainsRegex;
using ::testing::MatchesRegex;

TEST(AbseilHooksTest, RawLinesGetOurPrefix) {
  testing::internal::CaptureStderr();
  ABSL_RAW_LOG(INFO, "abseil raw %d", 5);
  ABSL_RAW_LOG(WARNING, "careful");
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              MatchesRegex("I0000 00:00:[0-9]+\\.[0-9]{6} [ 0-9]{7} "
                           "logging_hooks_test\\.cc:[0-9]+\\] RAW: abseil raw 5\n"
                           "W0000[^\n]*\\] RAW: careful\n"));
}

TEST(AbseilHooksTest, InternalMessagesBecomeLogLines) {
  testing::internal::CaptureStderr();
  ABSL_INTERNAL_LOG(WARNING, "internal note");
  // Severity 7 lies above fatal and is clamped to error, so the line starts with E. The path
  // x/y.cc is shown by its base name y.cc.
  absl::raw_logging_internal::internal_log_function(
      static_cast<absl::LogSeverity>(7), "x/y.cc", 12, "seven");
  // Severity -1 lies below info and is clamped to info, giving a line that starts with I.
  absl::raw_logging_internal::internal_log_function(
      static_cast<absl::LogSeverity>(-1), "x/y.cc", 13, "minus");
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              MatchesRegex("W0000[^\n]*logging_hooks_test\\.cc:[0-9]+\\] internal note\n"
                           "E0000[^\n]* y\\.cc:12\\] seven\n"
                           "I0000[^\n]* y\\.cc:13\\] minus\n"));
}

TEST(AbseilHooksDeathTest, RawFatalDumpsStack) {
  // "    @ " begins the first stack-frame line, which must directly follow the message.
  EXPECT_DEATH(ABSL_RAW_LOG(FATAL, "raw fatal"),
               ContainsRegex("F0000[^\n]*\\] RAW: raw fatal\n    @ "));
}

}  // namespace
