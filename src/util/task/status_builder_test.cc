/*
 * Tests for `StatusBuilder` and `SourceLocation`. Most tests build a status, convert it to
 * `absl::Status` and compare code, message and payloads. Logging tests install a `ScopedSink` to
 * record each emitted line and its severity, and wrap the work in stderr capture so that the
 * builder's log output is swallowed; the captured text is discarded except where a test inspects
 * it. Builders at one `KV_LOC` share the per-site state used by `LogEveryN` and `LogEvery`, so
 * those tests build their errors in helper functions.
 */
#include "util/task/status_builder.h"

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "base/log_sink.h"
#include "base/logging.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "util/task/posix_error_space.h"
#include "util/task/status.h"

namespace util {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Records each log entry's text and severity in two parallel vectors, so index i in both describes
// the same entry. It is used directly as a `ToSink` target or, through `ScopedSink`, as a global
// sink.
class CollectingSink : public base::LogSink {
 public:
  void Send(const base::LogEntry& entry) override {
    lines.emplace_back(entry.text_message);
    severities.push_back(entry.severity);
  }
  std::vector<std::string> lines;
  std::vector<absl::LogSeverity> severities;
};

// Registered as a global sink for its whole lifetime. The derived destructor runs before the base
// members are destroyed, so the sink is unregistered while its vectors are still alive.
class ScopedSink : public CollectingSink {
 public:
  ScopedSink() { base::AddLogSink(this); }
  ~ScopedSink() override { base::RemoveLogSink(this); }
};

TEST(SourceLocationTest, NamesTheCallerRelativeToSrc) {
  const SourceLocation here = SourceLocation::current();
  EXPECT_STREQ(here.file_name(), "util/task/status_builder_test.cc");
  EXPECT_EQ(here.line(), __LINE__ - 2);
  EXPECT_EQ(KV_LOC.line(), __LINE__);
  EXPECT_EQ(InternalErrorBuilder().source_location().line(), __LINE__);
}

// An OK builder drops streamed text, join style, logging and stack trace, and no line reaches the
// sink.
TEST(StatusBuilderTest, OkBuilderIgnoresEverything) {
  ScopedSink sink;
  StatusBuilder b(absl::OkStatus(), KV_LOC);
  b << "text" << 3;
  b.SetPrepend().LogError().EmitStackTrace();
  EXPECT_TRUE(b.ok());
  EXPECT_TRUE(absl::Status(b).ok());
  EXPECT_TRUE(sink.lines.empty());
}

// Each case gives the status message, the streamed text, the style and the expected message. With
// kAnnotate, an empty side adds no "; ", so "" plus "t" gives "t". With kPrepend, "m" plus "t"
// gives "tm".
TEST(StatusBuilderTest, JoinStyles) {
  struct Case {
    const char* message;
    const char* text;
    StatusBuilder::MessageJoinStyle style;
    const char* want;
  };
  using Style = StatusBuilder::MessageJoinStyle;
  const Case cases[] = {
      {"m", "t", Style::kAnnotate, "m; t"}, {"", "t", Style::kAnnotate, "t"},
      {"m", "", Style::kAnnotate, "m"},     {"m", "t", Style::kPrepend, "tm"},
      {"m", "t", Style::kAppend, "mt"},     {"m", "", Style::kPrepend, "m"},
  };
  for (const Case& c : cases) {
    StatusBuilder b(absl::DataLossError(c.message), KV_LOC);
    if (c.style == Style::kPrepend) b.SetPrepend();
    if (c.style == Style::kAppend) b.SetAppend();
    b << c.text;
    const absl::Status s = std::move(b);
    EXPECT_EQ(s, absl::DataLossError(c.want)) << c.message << "|" << c.text;
  }
}

// Tracing the expected message: strings are appended as they are, 1, -2L and 2.5 go through
// `AlphaNum`, and the null `const char*` prints "(null)". 'x' (one byte), `true` (bool) and the
// `Duration` go through the stream and print "x", "1" and "3s".
TEST(StatusBuilderTest, StreamsTextNumbersAndOtherValues) {
  const char* null_text = nullptr;
  const absl::Status s = InternalErrorBuilder(KV_LOC)
                         << "a" << std::string("b") << absl::string_view("c")
                         << 1 << -2L << 2.5 << 'x' << true << null_text
                         << absl::Seconds(3) << " end";
  EXPECT_EQ(s.message(), "abc1-22.5x1(null)3s end");
}

// A POSIX-space status keeps its canonical code (kNotFound for ENOENT here), its "k" payload and
// its error-space payload, which records the ENOENT code.
TEST(StatusBuilderTest, KeepsSpaceAndPayloads) {
  absl::Status base = MakeStatus(PosixErrorSpace(), ENOENT, "open");
  base.SetPayload("k", absl::Cord("v"));
  const absl::Status s = StatusBuilder(base, KV_LOC).SetPrepend() << "x: ";
  EXPECT_EQ(s.code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(s.message(), "x: open");
  EXPECT_EQ(*s.GetPayload("k"), "v");
  EXPECT_EQ(status_internal::ErrorSpacePayload::Retrieve(s).code, ENOENT);
}

TEST(StatusBuilderTest, CodeNamedBuilders) {
  struct Case {
    StatusBuilder builder;
    absl::StatusCode code;
  };
  Case cases[] = {
      {AlreadyExistsErrorBuilder(KV_LOC), absl::StatusCode::kAlreadyExists},
      {CancelledErrorBuilder(KV_LOC), absl::StatusCode::kCancelled},
      {FailedPreconditionErrorBuilder(KV_LOC), absl::StatusCode::kFailedPrecondition},
      {InternalErrorBuilder(KV_LOC), absl::StatusCode::kInternal},
      {InvalidArgumentErrorBuilder(KV_LOC), absl::StatusCode::kInvalidArgument},
      {NotFoundErrorBuilder(KV_LOC), absl::StatusCode::kNotFound},
      {OutOfRangeErrorBuilder(KV_LOC), absl::StatusCode::kOutOfRange},
      {UnavailableErrorBuilder(KV_LOC), absl::StatusCode::kUnavailable},
      {UnimplementedErrorBuilder(KV_LOC), absl::StatusCode::kUnimplemented},
      {UnknownErrorBuilder(KV_LOC), absl::StatusCode::kUnknown},
  };
  // `std::move` picks the rvalue `operator<<`, whose result feeds the consuming conversion.
  for (Case& c : cases) {
    const absl::Status s = std::move(c.builder) << "msg";
    EXPECT_EQ(s, absl::Status(c.code, "msg"));
  }
  // `absl::StatusOr<int>` also converts straight from a builder.
  const absl::StatusOr<int> so = NotFoundErrorBuilder() << "no";
  EXPECT_EQ(so.status(), absl::NotFoundError("no"));
}

// On an OK builder, SetErrorCode yields an empty-message status of that code. On an error, it
// keeps the message and payloads.
TEST(StatusBuilderTest, SetErrorCode) {
  const absl::Status a = StatusBuilder(absl::OkStatus(), KV_LOC).SetErrorCode(error::ABORTED);
  EXPECT_EQ(a, absl::AbortedError(""));
  absl::Status base = absl::NotFoundError("m");
  base.SetPayload("k", absl::Cord("v"));
  const absl::Status b = StatusBuilder(base, KV_LOC).SetErrorCode(error::INTERNAL);
  EXPECT_EQ(b.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(b.message(), "m");
  EXPECT_EQ(*b.GetPayload("k"), "v");
}

TEST(StatusBuilderTest, ConsumingConversionLeavesOk) {
  StatusBuilder b(absl::InternalError("x"), KV_LOC);
  const absl::Status first = std::move(b);
  EXPECT_EQ(first, absl::InternalError("x"));
  // A second conversion after the consuming one sees the builder left OK.
  const absl::Status second = std::move(b);  // NOLINT: use after move is the point
  EXPECT_TRUE(second.ok());
}

TEST(StatusBuilderTest, CopyingConversionRepeatsAndLogsEachTime) {
  ScopedSink sink;
  // Captured only to keep the warnings off the test output; the captured text is thrown away.
  testing::internal::CaptureStderr();
  StatusBuilder b(absl::InternalError("x"), KV_LOC);
  b.LogWarning() << "y";
  const absl::Status s1 = b;
  const absl::Status s2 = b;
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(s1, s2);
  EXPECT_EQ(s1, absl::InternalError("x; y"));
  // Each copying conversion logs once, so two conversions give two lines formatted as code name,
  // ": ", then the message.
  EXPECT_THAT(sink.lines, ElementsAre("INTERNAL: x; y", "INTERNAL: x; y"));
  EXPECT_THAT(sink.severities, ElementsAre(absl::LogSeverity::kWarning,
                                           absl::LogSeverity::kWarning));
}

// Every call shares this one `KV_LOC`, so all calls count against one per-site counter.
absl::Status MadeAtOneSite(int n) {
  return InternalErrorBuilder(KV_LOC).LogEveryN(absl::LogSeverity::kError, n)
         << "every";
}

TEST(StatusBuilderTest, LogEveryNPerSite) {
  ScopedSink sink;
  testing::internal::CaptureStderr();
  // With n = 3 and seven calls, calls 1, 4 and 7 log, giving 3 lines.
  for (int i = 1; i <= 7; ++i) (void)MadeAtOneSite(3);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(sink.lines.size(), 3u);  // the 1st, 4th and 7th
}

absl::Status MadeWithPeriod() {
  return InternalErrorBuilder(KV_LOC).LogEvery(absl::LogSeverity::kError,
                                               absl::Hours(1))
         << "period";
}

TEST(StatusBuilderTest, LogEveryPeriodPerSite) {
  ScopedSink sink;
  testing::internal::CaptureStderr();
  // The three calls fall within one hour, so only the first logs.
  for (int i = 0; i < 3; ++i) (void)MadeWithPeriod();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(sink.lines.size(), 1u);
}

TEST(StatusBuilderTest, VLogFollowsVerbosity) {
  ScopedSink sink;
  testing::internal::CaptureStderr();
  (void)absl::Status(InternalErrorBuilder(KV_LOC).VLog(1) << "quiet");
  base::SetVLogVerbosity(1);
  (void)absl::Status(InternalErrorBuilder(KV_LOC).VLog(1) << "loud");
  // Verbosity is reset so that later tests do not see VLOG(1) switched on.
  base::SetVLogVerbosity(0);
  testing::internal::GetCapturedStderr();
  EXPECT_THAT(sink.lines, ElementsAre("INTERNAL: loud"));
}

// With `also_to_log` false, the line goes only to `only`: nothing reaches stderr or the global
// sink. EmitStackTrace without a logging mode logs at INFO and appends "\nStack trace:\n" and
// frames starting with "    @ ".
TEST(StatusBuilderTest, StackTraceAndSink) {
  CollectingSink only;
  ScopedSink global;
  testing::internal::CaptureStderr();
  (void)absl::Status(UnknownErrorBuilder(KV_LOC).EmitStackTrace().ToSink(&only, false)
                     << "st");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "");
  EXPECT_TRUE(global.lines.empty());
  ASSERT_EQ(only.lines.size(), 1u);
  EXPECT_EQ(only.severities[0], absl::LogSeverity::kInfo);
  EXPECT_THAT(only.lines[0], HasSubstr("UNKNOWN: st\nStack trace:\n    @ "));
}

TEST(StatusBuilderTest, LogLineNamesBuilderSite) {
  testing::internal::CaptureStderr();
  // The statement that builds the error is on the next line, so the expected line is `__LINE__ +
  // 1`. The log prefix names the builder's `KV_LOC`.
  const int line = __LINE__ + 1;
  (void)absl::Status(InternalErrorBuilder(KV_LOC).LogError() << "here");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("status_builder_test.cc:" + std::to_string(line) +
                             "] INTERNAL: here\n"));
}

}  // namespace
}  // namespace util
