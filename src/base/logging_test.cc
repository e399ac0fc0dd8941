/*
 * Tests the logging library end to end: the fixed layout of standard-error lines, delivery of
 * entries to sinks, conditional and rate-limited macros, verbose logging, errno text, the CHECK
 * family and raw logging. Most tests capture standard error, either to match it against a regex or
 * just to keep it out of the run's output. Sinks observe the structured LogEntry instead. A sink
 * registered with AddLogSink receives every line until RemoveLogSink, so each sink here is removed
 * before it is destroyed.
 */
#include "base/logging.h"

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "absl/time/clock.h"
#include "base/log_sink.h"
#include "base/raw_logging.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Keeps each entry's text in messages and the whole entry in entries, in arrival order. It holds
// no lock, so it is used only where one thread logs.
class CollectingSink : public LogSink {
 public:
  void Send(const LogEntry& entry) override {
    messages.emplace_back(entry.text_message);
    entries.push_back(entry);
  }
  std::vector<std::string> messages;
  std::vector<LogEntry> entries;
};

// Collects every line logged while it lives.
class ScopedSink : public CollectingSink {
 public:
  // Registering in the constructor and removing in the destructor ties the sink to its scope, so
  // later lines never reach a destroyed object.
  ScopedSink() { AddLogSink(this); }
  ~ScopedSink() override { RemoveLogSink(this); }
};

TEST(LogLineTest, StandardErrorLineHasTheFixedFormat) {
  const int64_t before = absl::ToUnixSeconds(absl::Now());
  testing::internal::CaptureStderr();
  LOG(INFO) << "hello " << 42;
  const std::string out = testing::internal::GetCapturedStderr();
  // Letter, fixed text, seconds, six-digit micros, tid in 7 columns, base name.
  EXPECT_THAT(out, MatchesRegex("I0000 00:00:[0-9]+\\.[0-9]{6} [ 0-9]{7} "
                                "logging_test\\.cc:[0-9]+\\] hello 42\n"));
  // The 12 characters before the seconds are the letter and the fixed "0000 00:00:". The seconds
  // run up to the '.', so "I0000 00:00:1234.567890" gives 1234. They must lie within 5 seconds of
  // the time taken before logging.
  const int64_t seconds = std::stoll(out.substr(12, out.find('.') - 12));
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, before + 5);
  // After the '.' come six micro digits and a space, so the thread id field starts at '.' + 8. It
  // is right-aligned in 7 columns, e.g. id 42 reads "     42".
  const std::string tid = absl::StrCat(LogThreadId());
  EXPECT_EQ(out.substr(out.find('.') + 8, 7),
            std::string(7 - tid.size(), ' ') + tid);
}

TEST(LogLineTest, SeverityLetters) {
  struct Case {
    absl::LogSeverity severity;
    char letter;
  };
  for (const Case& c : {Case{absl::LogSeverity::kInfo, 'I'},
                        Case{absl::LogSeverity::kWarning, 'W'},
                        Case{absl::LogSeverity::kError, 'E'}}) {
    testing::internal::CaptureStderr();
    // LEVEL chooses the severity at run time from a value rather than a fixed token.
    LOG(LEVEL(c.severity)) << "x";
    const std::string out = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0], c.letter);
    // The date and hour-minute fields are constant zeros in every line; only the seconds vary.
    EXPECT_EQ(out.substr(1, 11), "0000 00:00:");
  }
  testing::internal::CaptureStderr();
  LOG(WARNING) << "w";
  LOG(ERROR) << "e";
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              MatchesRegex("W0000[^\n]*\\] w\nE0000[^\n]*\\] e\n"));
}

TEST(LogSinkTest, SinkSeesEntryAndStopsAfterRemoval) {
  CollectingSink sink;
  AddLogSink(&sink);
  testing::internal::CaptureStderr();
  // __LINE__ + 1 is the line of the LOG statement just below, which the entry must report.
  const int line = __LINE__ + 1;
  LOG(WARNING) << "to sink";
  RemoveLogSink(&sink);
  LOG(INFO) << "not to sink";
  // Ends the capture; the text itself is not needed.
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(sink.entries.size(), 1u);
  const LogEntry& e = sink.entries[0];
  EXPECT_EQ(e.severity, absl::LogSeverity::kWarning);
  EXPECT_EQ(e.source_basename, "logging_test.cc");
  // source_filename keeps the directory part that source_basename drops.
  EXPECT_EQ(e.source_filename, "base/logging_test.cc");
  EXPECT_EQ(e.source_line, line);
  // Lines not written by VLOG carry verbosity -1.
  EXPECT_EQ(e.verbosity, -1);
  EXPECT_EQ(sink.messages[0], "to sink");
}

TEST(LogSinkTest, StatementSinkWithoutOrdinaryLog) {
  CollectingSink only;
  ScopedSink global;
  testing::internal::CaptureStderr();
  // With also_to_log false, the line reaches only the given sink: nothing goes to standard error
  // and registered sinks are skipped.
  KV_LOG_ERROR.ToSink(&only, /*also_to_log=*/false).stream() << "private";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_THAT(only.messages, ElementsAre("private"));
  EXPECT_TRUE(global.messages.empty());
}

// Sinks may be called from several threads at once.
class CountingSink : public LogSink {
 public:
  CountingSink() { AddLogSink(this); }
  ~CountingSink() override { RemoveLogSink(this); }
  // Atomic, because eight threads send at once.
  void Send(const LogEntry&) override { count.fetch_add(1); }
  std::atomic<int> count{0};
};

TEST(LogLineTest, ConcurrentLinesStayWhole) {
  CountingSink sink;
  testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) {
        LOG(INFO) << "thread " << t << " line " << i << std::string(100, 'x');
      }
    });
  }
  for (std::thread& t : threads) t.join();
  const std::string out = testing::internal::GetCapturedStderr();
  // 8 threads times 50 lines gives 400. Each line must match the whole pattern, so two lines
  // writing at once cannot be spliced into one.
  const std::vector<std::string> lines = absl::StrSplit(out, '\n', absl::SkipEmpty());
  ASSERT_EQ(lines.size(), 400u);
  for (const std::string& line : lines) {
    EXPECT_THAT(line, MatchesRegex("I0000 00:00:[0-9.]+ [ 0-9]{7} logging_test\\.cc:[0-9]+\\] "
                                   "thread [0-7] line [0-9]+x{100}"));
  }
  EXPECT_EQ(sink.count.load(), 400);
}

TEST(ConditionalLogTest, LogIfSkipsAndDoesNotEvaluate) {
  ScopedSink sink;
  int evaluated = 0;
  auto count = [&] { return ++evaluated; };
  // A false condition skips the streamed operands, so count() never runs.
  LOG_IF(INFO, false) << count();
  LOG_IF(INFO, true) << "yes";
  EXPECT_EQ(evaluated, 0);
  EXPECT_THAT(sink.messages, ElementsAre("yes"));
}

TEST(ConditionalLogTest, RateLimitedForms) {
  struct Case {
    int n;
    std::vector<std::string> expected;  // of calls 1..7
  };
  // With n = 3, calls 1, 4 and 7 are logged: the first call and every third after it. Any n of 1
  // or less logs every call.
  for (const Case& c : {Case{3, {"1", "4", "7"}},
                        Case{1, {"1", "2", "3", "4", "5", "6", "7"}},
                        Case{0, {"1", "2", "3", "4", "5", "6", "7"}},
                        Case{-2, {"1", "2", "3", "4", "5", "6", "7"}}}) {
    ScopedSink sink;
    testing::internal::CaptureStderr();
    for (int i = 1; i <= 7; ++i) LOG_EVERY_N(INFO, c.n) << i;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(sink.messages, c.expected) << "n=" << c.n;
  }
  ScopedSink sink;
  testing::internal::CaptureStderr();
  for (int i = 1; i <= 5; ++i) LOG_FIRST_N(INFO, 2) << "first" << i;
  // The 3600-second period lets only the first of the five calls through during the test.
  for (int i = 1; i <= 5; ++i) LOG_EVERY_N_SEC(INFO, 3600) << "sec" << i;
  testing::internal::GetCapturedStderr();
  EXPECT_THAT(sink.messages, ElementsAre("first1", "first2", "sec1"));
}

TEST(ConditionalLogTest, RateLimitedFormIsOneStatementUnderIf) {
  ScopedSink sink;
  bool else_taken = false;
  testing::internal::CaptureStderr();
  // The macro must expand to a single statement so this else binds to the visible if and not to
  // one inside the macro.
  if (false)
    LOG_EVERY_N(INFO, 2) << "never";
  else
    else_taken = true;
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(else_taken);
  EXPECT_TRUE(sink.messages.empty());
}

TEST(VlogTest, VerbosityGatesLevels) {
  ScopedSink sink;
  testing::internal::CaptureStderr();
  // At the default verbosity 0 only VLOG(0) passes; VLOG(n) needs the verbosity to be at least n.
  VLOG(0) << "v0";
  VLOG(1) << "v1 off";
  SetVLogVerbosity(2);
  VLOG(2) << "v2";
  VLOG(3) << "v3 off";
  // Restores the default so later tests are not affected.
  SetVLogVerbosity(0);
  testing::internal::GetCapturedStderr();
  EXPECT_THAT(sink.messages, ElementsAre("v0", "v2"));
  // entries[1] is "v2": VLOG lines have info severity and carry their level as the verbosity.
  EXPECT_EQ(sink.entries[1].verbosity, 2);
  EXPECT_EQ(sink.entries[1].severity, absl::LogSeverity::kInfo);
}

TEST(LogTest, PlogAppendsErrnoText) {
  ScopedSink sink;
  testing::internal::CaptureStderr();
  errno = ENOENT;
  // PLOG appends ": ", the text for errno and the errno number in brackets.
  PLOG(ERROR) << "open";
  testing::internal::GetCapturedStderr();
  EXPECT_THAT(sink.messages,
              ElementsAre(absl::StrCat("open: No such file or directory [",
                                       ENOENT, "]")));
}

TEST(CheckTest, PassingChecksEvaluateOperandsOnce) {
  int calls = 0;
  auto next = [&] { return ++calls; };
  // Each call increments calls, so a final count of 7 shows every check evaluated its operand
  // exactly once. The last two checks compare 6 > 5 and 7 >= 7.
  CHECK(next() == 1);
  CHECK_EQ(next(), 2);
  CHECK_NE(next(), 0);
  CHECK_LT(next(), 5);
  CHECK_LE(next(), 5);
  CHECK_GT(next(), 5);
  CHECK_GE(next(), 7);
  CHECK_OK(absl::OkStatus());
  CHECK_OK(absl::StatusOr<int>(3));
  int x = 0;
  // CHECK_NOTNULL yields its argument, so it can be used inside an expression.
  EXPECT_EQ(CHECK_NOTNULL(&x), &x);
  EXPECT_EQ(calls, 7);
}

// Each Check_*Impl returns null when the comparison holds; otherwise it returns a new string that
// the caller owns, freed here by unique_ptr.
TEST(CheckTest, CheckOpMessageTable) {
  const int* null_int = nullptr;
  enum class Color { kRed = 3 };
  std::unique_ptr<std::string> eq(logging_internal::Check_EQImpl(1, 2, "a == b"));
  ASSERT_NE(eq, nullptr);
  EXPECT_EQ(*eq, "a == b (1 vs. 2)");
  std::unique_ptr<std::string> ptr(
      logging_internal::Check_NEImpl(null_int, nullptr, "p != nullptr"));
  ASSERT_NE(ptr, nullptr);
  // Null pointers print as "nullptr" on both sides.
  EXPECT_EQ(*ptr, "p != nullptr (nullptr vs. nullptr)");
  std::unique_ptr<std::string> color(
      logging_internal::Check_EQImpl(Color::kRed, Color{4}, "c == d"));
  // The enum class values print as their underlying numbers, 3 and 4.
  EXPECT_EQ(*color, "c == d (3 vs. 4)");
  std::unique_ptr<std::string> str(logging_internal::Check_LTImpl(
      std::string("b"), std::string("a"), "s < t"));
  EXPECT_EQ(*str, "s < t (b vs. a)");
  EXPECT_EQ(logging_internal::Check_GEImpl(3, 3, "x"), nullptr);
}

using CheckDeathTest = ::testing::Test;

TEST(CheckDeathTest, FailuresPrintTextAndStackThenAbort) {
  // Regex for the trace header followed by the start of the first frame line.
  const char* kTrace = "\\*\\*\\* Check failure stack trace: \\*\\*\\*\n    @ ";
  EXPECT_DEATH(CHECK(1 + 1 == 3) << "math",
               ContainsRegex("F0000 00:00:[^\n]*logging_test.cc:[0-9]+\\] "
                             "Check failed: 1 \\+ 1 == 3 math\n" +
                             std::string(kTrace)));
  int a = 1, b = 2;
  EXPECT_DEATH(CHECK_EQ(a, b) << "extra",
               ContainsRegex("Check failed: a == b \\(1 vs. 2\\) extra\n" +
                             std::string(kTrace)));
  EXPECT_DEATH(CHECK_OK(absl::InternalError("boom")),
               HasSubstr("Check failed: absl::InternalError(\"boom\") is OK "
                         "(INTERNAL: boom)"));
  EXPECT_DEATH(LOG(FATAL) << "fatal text",
               ContainsRegex("\\] fatal text\n" + std::string(kTrace)));
  int* null_ptr = nullptr;
  // The message quotes the expression text of the null argument.
  EXPECT_DEATH(CHECK_NOTNULL(null_ptr),
               HasSubstr("Check failed: 'null_ptr' Must be non NULL"));
}

TEST(RawLogTest, RawLinesCarryPrefixAndRaw) {
  testing::internal::CaptureStderr();
  // RAW_LOG formats printf-style and puts "RAW: " before the text.
  RAW_LOG(INFO, "raw %d %s", 7, "x");
  RAW_LOG(WARNING, "w");
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              MatchesRegex("I0000 00:00:[0-9]+\\.[0-9]{6} [ 0-9]{7} "
                           "logging_test\\.cc:[0-9]+\\] RAW: raw 7 x\n"
                           "W0000[^\n]*\\] RAW: w\n"));
}

TEST(RawLogTest, RawFatalPrintsStackAndAborts) {
  // A failed RAW_CHECK prints the condition and message, then the stack, before dying.
  EXPECT_DEATH(RAW_CHECK(1 == 2, "broken"),
               ContainsRegex("RAW: Check 1 == 2 failed: broken\n    @ "));
}

}  // namespace
}  // namespace base
