/*
 * Tests the status-propagation macros. RETURN_IF_ERROR and ASSIGN_OR_RETURN pass a failed status
 * out of the enclosing function, optionally adding text after "; " or in front of the message. The
 * RET_CHECK family turns a failed condition into an INTERNAL status whose message names the file,
 * the line and the checked expression. Each small helper wraps one macro form, so the tests can
 * call it with passing and failing inputs and compare the status it returns. ScopedSink records
 * log entries to check that a failed RET_CHECK logs at ERROR with a stack trace. The death test
 * shows the abort setting makes a failure fatal.
 */
#include "util/task/status_macros.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/str_cat.h"
#include "base/log_sink.h"
#include "base/logging.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace util {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Registers itself in the constructor and unregisters in the destructor, so it records only
// entries logged while it is in scope, each kept as a severity and text pair.
class ScopedSink : public base::LogSink {
 public:
  ScopedSink() { base::AddLogSink(this); }
  ~ScopedSink() override { base::RemoveLogSink(this); }
  void Send(const base::LogEntry& entry) override {
    // Stores an owned copy of the message text, so the recorded entries do not depend on the
    // lifetime of the LogEntry.
    entries.push_back({entry.severity, std::string(entry.text_message)});
  }
  std::vector<std::pair<absl::LogSeverity, std::string>> entries;
};

absl::Status ReturnIfError(absl::Status s) {
  // On error the streamed text is appended after "; ", so "bad" becomes "bad; context". An empty
  // message becomes just "context" (tests below).
  RETURN_IF_ERROR(s) << "context";
  return absl::OkStatus();
}

absl::StatusOr<int> ReturnIfErrorInStatusOr(absl::Status s) {
  // In a StatusOr-returning function the failed status becomes the StatusOr's status unchanged. On
  // success control falls through to return 7.
  RETURN_IF_ERROR(s);
  return 7;
}

absl::Status ReturnIfErrorPrepend(absl::Status s) {
  // SetPrepend puts the streamed text before the message with no separator added: "eof" becomes
  // "while parsing: eof".
  RETURN_IF_ERROR(s).SetPrepend() << "while parsing: ";
  return absl::OkStatus();
}

absl::StatusOr<std::unique_ptr<int>> MakeInt(bool ok) {
  if (!ok) return absl::NotFoundError("no int");
  return std::make_unique<int>(5);
}

absl::Status AssignOrReturn(bool ok, int* out) {
  // The declared variable lives in the enclosing scope after the macro. A move-only unique_ptr
  // works here, so the value is moved out of the StatusOr on success.
  ASSIGN_OR_RETURN(std::unique_ptr<int> value, MakeInt(ok));
  *out = *value;
  return absl::OkStatus();
}

absl::StatusOr<int> AssignOrReturnWithText(bool ok) {
  // The third argument is an error expression in which `_` stands for the failed status being
  // built. "no int" becomes "no int; making int 3". On success the result is 5 + 1 = 6.
  ASSIGN_OR_RETURN(auto value, MakeInt(ok), _ << "making int " << 3);
  return *value + 1;
}

absl::StatusOr<std::pair<int, int>> MakePair(bool ok) {
  if (!ok) return absl::AbortedError("x");
  return std::make_pair(1, 2);
}

absl::Status AssignOrReturnParenthesized(bool ok, int* out) {
  // The parentheses keep the comma inside std::pair<int, int> from splitting the macro arguments.
  // On success out is 1 + 2 = 3.
  ASSIGN_OR_RETURN((std::pair<int, int> p), MakePair(ok));
  *out = p.first + p.second;
  return absl::OkStatus();
}

TEST(ReturnIfErrorTest, OkFallsThroughAndErrorsAnnotate) {
  EXPECT_TRUE(ReturnIfError(absl::OkStatus()).ok());
  EXPECT_EQ(ReturnIfError(absl::InvalidArgumentError("bad")),
            absl::InvalidArgumentError("bad; context"));
  EXPECT_EQ(ReturnIfError(absl::InvalidArgumentError("")),
            absl::InvalidArgumentError("context"));
  EXPECT_EQ(*ReturnIfErrorInStatusOr(absl::OkStatus()), 7);
  EXPECT_EQ(ReturnIfErrorInStatusOr(absl::DataLossError("d")).status(),
            absl::DataLossError("d"));
  EXPECT_EQ(ReturnIfErrorPrepend(absl::UnknownError("eof")),
            absl::UnknownError("while parsing: eof"));
}

TEST(ReturnIfErrorTest, DanglingElseBindsToOuterIf) {
  // Without an else of its own, the macro body would take the following else. f(false, Ok)
  // returning CANCELLED shows the else stays with `if (outer)`.
  auto f = [](bool outer, absl::Status s) -> absl::Status {
    if (outer)
      RETURN_IF_ERROR(s);
    else
      return absl::CancelledError("else");
    return absl::OkStatus();
  };
  EXPECT_EQ(f(false, absl::OkStatus()), absl::CancelledError("else"));
  EXPECT_TRUE(f(true, absl::OkStatus()).ok());
  EXPECT_EQ(f(true, absl::InternalError("i")).code(), absl::StatusCode::kInternal);
}

TEST(AssignOrReturnTest, AssignsOrReturns) {
  int out = 0;
  EXPECT_TRUE(AssignOrReturn(true, &out).ok());
  EXPECT_EQ(out, 5);
  EXPECT_EQ(AssignOrReturn(false, &out), absl::NotFoundError("no int"));
  EXPECT_EQ(*AssignOrReturnWithText(true), 6);
  EXPECT_EQ(AssignOrReturnWithText(false).status(),
            absl::NotFoundError("no int; making int 3"));
  EXPECT_TRUE(AssignOrReturnParenthesized(true, &out).ok());
  EXPECT_EQ(out, 3);
  EXPECT_EQ(AssignOrReturnParenthesized(false, &out).code(),
            absl::StatusCode::kAborted);
}

// Names the RET_CHECK line two lines below, which the expected message includes. Any line inserted
// between them breaks the test.
constexpr int kPlainCheckLine = __LINE__ + 2;
absl::Status PlainCheck(int x) {
  // A failure yields "RET_CHECK failure (file:line) x > 0 x was -2": the expression text, then a
  // space, then the streamed text.
  RET_CHECK(x > 0) << "x was " << x;
  return absl::OkStatus();
}

absl::StatusOr<int> CompareCheck(int a, int b, const char* which) {
  const std::string w = which;
  // Each comparison form reports both expressions and both values, e.g. "a == b (1 vs. 2) ". The
  // trailing space is there even when nothing is streamed.
  if (w == "EQ") RET_CHECK_EQ(a, b);
  if (w == "NE") RET_CHECK_NE(a, b);
  if (w == "LE") RET_CHECK_LE(a, b);
  if (w == "LT") RET_CHECK_LT(a, b);
  if (w == "GE") RET_CHECK_GE(a, b);
  if (w == "GT") RET_CHECK_GT(a, b) << "tail";
  return a;
}

absl::Status OkCheck(absl::Status s) {
  // A failing status is reported as "s returned generic::not_found: gone after": the expression,
  // the status as text, then the streamed text.
  RET_CHECK_OK(s) << "after";
  return absl::OkStatus();
}

// RET_CHECK_FAIL returns unconditionally, so no return statement follows it.
absl::Status FailCheck() { RET_CHECK_FAIL() << "unreachable"; }

TEST(RetCheckTest, PlainFailureMessageAndLog) {
  EXPECT_TRUE(PlainCheck(1).ok());
  ScopedSink sink;
  // Collects and discards whatever the failing check writes to stderr. The sink still receives the
  // entry.
  testing::internal::CaptureStderr();
  const absl::Status s = PlainCheck(-2);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(s.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(std::string(s.message()),
            absl::StrCat("RET_CHECK failure (util/task/status_macros_test.cc:",
                         kPlainCheckLine, ") x > 0 x was -2"));
  // Exactly one entry, at ERROR. Its text is "INTERNAL: " plus the status message, followed by
  // "\nStack trace:\n" and frames.
  ASSERT_EQ(sink.entries.size(), 1u);
  EXPECT_EQ(sink.entries[0].first, absl::LogSeverity::kError);
  EXPECT_THAT(sink.entries[0].second,
              StartsWith("INTERNAL: RET_CHECK failure (util/task/status_macros_test.cc:"));
  EXPECT_THAT(sink.entries[0].second, HasSubstr("x was -2\nStack trace:\n    @ "));
}

TEST(RetCheckTest, ComparisonTable) {
  struct Case {
    int a, b;
    const char* op;
    const char* want;  // message after the position; empty when it passes
  };
  const Case cases[] = {
      {1, 1, "EQ", ""},         {1, 2, "EQ", "a == b (1 vs. 2) "},
      {1, 2, "NE", ""},         {3, 3, "NE", "a != b (3 vs. 3) "},
      {2, 2, "LE", ""},         {3, 2, "LE", "a <= b (3 vs. 2) "},
      {1, 2, "LT", ""},         {2, 2, "LT", "a < b (2 vs. 2) "},
      {2, 2, "GE", ""},         {1, 2, "GE", "a >= b (1 vs. 2) "},
      {3, 2, "GT", ""},         {2, 2, "GT", "a > b (2 vs. 2) tail"},
  };
  testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    absl::StatusOr<int> r = CompareCheck(c.a, c.b, c.op);
    // An empty `want` marks a case that must pass.
    if (*c.want == '\0') {
      EXPECT_TRUE(r.ok()) << c.op;
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.op;
    EXPECT_EQ(r.status().code(), absl::StatusCode::kInternal);
    const std::string message(r.status().message());
    EXPECT_THAT(message, StartsWith("RET_CHECK failure (util/task/status_macros_test.cc:"));
    // The first ") " closes the "(file:line)" part, so what follows is the expression, the values
    // and any streamed text.
    EXPECT_EQ(message.substr(message.find(") ") + 2), c.want) << c.op;
  }
  testing::internal::GetCapturedStderr();
}

TEST(RetCheckTest, StatusAndUnconditionalForms) {
  testing::internal::CaptureStderr();
  EXPECT_TRUE(OkCheck(absl::OkStatus()).ok());
  const absl::Status s = OkCheck(absl::NotFoundError("gone"));
  const absl::Status f = FailCheck();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(s.code(), absl::StatusCode::kInternal);
  const std::string m(s.message());
  EXPECT_EQ(m.substr(m.find(") ") + 2),
            "s returned generic::not_found: gone after");
  EXPECT_EQ(f.code(), absl::StatusCode::kInternal);
  EXPECT_THAT(std::string(f.message()), testing::EndsWith(") unreachable"));
}

TEST(RetCheckDeathTest, AbortOnFailureSettingMakesItFatal) {
  // EXPECT_DEATH runs the statement in a child process, so enabling abort-on-failure there does
  // not affect the other tests.
  EXPECT_DEATH(
      {
        SetRetCheckAbortOnFailure(true);
        (void)PlainCheck(0);
      },
      HasSubstr("RET_CHECK failure ("));
}

}  // namespace
}  // namespace util
