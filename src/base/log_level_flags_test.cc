// Setting a logging flag through the registry changes what the logging layer
// writes.
#include <string>

#include "base/commandlineflags.h"
#include "base/logging.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Parses value through the flag registry as a programmatic change, which runs the flag's update
// callback; a failed parse fails the test with the registry's error text.
void Set(const char* name, const std::string& value) {
  std::string error;
  ASSERT_TRUE(base::FlagRegistry::Find(name)->ParseFrom(
      value, base::SET_FLAGS_VALUE, base::FlagValueSource::kProgrammaticChange,
      &error))
      << name << ": " << error;
}

// Sets flags for one test and puts their defaults back afterwards.
class LogFlagsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char* name :
         {"minloglevel", "stderrthreshold", "logtostderr", "alsologtostderr",
          "log_prefix", "vmodule", "v", "log_backtrace_at"}) {
      // Parsing each default text runs the callbacks again, so the logging layer's settings go
      // back to what the flags' defaults give.
      Set(name, base::FlagRegistry::Find(name)->DefaultValue());
    }
  }

  // What `log` writes to standard error.
  template <typename F>
  static std::string Stderr(F log) {
    testing::internal::CaptureStderr();
    log();
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(LogFlagsTest, MinLogLevelDropsLowerLines) {
  // Level 2 is ERROR, so the INFO and WARNING lines are dropped before any destination is chosen.
  Set("minloglevel", "2");
  const std::string err = Stderr([] {
    LOG(INFO) << "info-line";
    LOG(WARNING) << "warning-line";
    LOG(ERROR) << "error-line";
  });
  EXPECT_THAT(err, Not(HasSubstr("info-line")));
  EXPECT_THAT(err, Not(HasSubstr("warning-line")));
  EXPECT_THAT(err, HasSubstr("error-line"));
}

TEST_F(LogFlagsTest, StderrDestinations) {
  struct Case {
    const char* logtostderr;
    const char* alsologtostderr;
    bool warning_written;
  };
  for (const Case& c :
       {Case{"false", "false", false}, Case{"false", "true", true},
        Case{"true", "false", true}}) {
    // Each case starts from the defaults because every destination callback may change the
    // threshold.
    TearDown();  // start from the defaults
    // With both flags false the second callback raises the threshold to at least ERROR and hides
    // the warning; a true flag either sets the threshold to 0 or sends every line to standard
    // error.
    Set("logtostderr", c.logtostderr);
    Set("alsologtostderr", c.alsologtostderr);
    const std::string err = Stderr([] {
      LOG(WARNING) << "warning-line";
      LOG(ERROR) << "error-line";
    });
    EXPECT_EQ(err.find("warning-line") != std::string::npos, c.warning_written)
        << c.logtostderr << " " << c.alsologtostderr;
    EXPECT_THAT(err, HasSubstr("error-line"));
  }
  Set("logtostderr", "false");
  Set("alsologtostderr", "false");
  // This is set after the destination flags because their callbacks would change it; at 3 only
  // FATAL lines reach standard error.
  Set("stderrthreshold", "3");
  EXPECT_THAT(Stderr([] { LOG(ERROR) << "error-line"; }),
              Not(HasSubstr("error-line")));
}

TEST_F(LogFlagsTest, PrefixSwitch) {
  Set("log_prefix", "false");
  EXPECT_EQ(Stderr([] { LOG(INFO) << "bare"; }), "bare\n");
  Set("log_prefix", "true");
  const std::string err = Stderr([] { LOG(INFO) << "bare"; });
  EXPECT_THAT(err, testing::StartsWith("I0000 00:00:"));
  EXPECT_THAT(err, testing::EndsWith("] bare\n"));
}

TEST_F(LogFlagsTest, PerModuleVerbosity) {
  // "bad" has no '=' and "=3" has no pattern, so both are dropped; "nothing=5" still raises the
  // highest module level, which lets both VLOG statements reach the per-file check, where this
  // file's level 2 applies.
  Set("vmodule", "log_level_flags_test=2,nothing=5,bad,=3");
  const std::string err = Stderr([] {
    VLOG(2) << "level-two";
    VLOG(3) << "level-three";
  });
  EXPECT_THAT(err, HasSubstr("level-two"));
  EXPECT_THAT(err, Not(HasSubstr("level-three")));
  // A pattern with '/' is matched against the whole path without its extension, and '?' matches
  // any one character.
  Set("vmodule", "base/log_level_flags_te?t=1");
  EXPECT_THAT(Stderr([] { VLOG(1) << "by-path"; }), HasSubstr("by-path"));
  Set("vmodule", "other=4");  // other files keep the global verbosity
  // This file matches no pattern, so the global verbosity 1 decides, while the module level 4
  // still lets the level-2 statement reach that check.
  Set("v", "1");
  const std::string global = Stderr([] {
    VLOG(1) << "global-one";
    VLOG(2) << "global-two";
  });
  EXPECT_THAT(global, HasSubstr("global-one"));
  EXPECT_THAT(global, Not(HasSubstr("global-two")));
}

void SetBacktraceLine(int line) {
  // The place matches either the source path or its text after the last '/', so the bare file name
  // is enough.
  Set("log_backtrace_at", "log_level_flags_test.cc:" + std::to_string(line));
}

TEST_F(LogFlagsTest, BacktraceAtALine) {
  // This names the line of the first LOG inside the lambda below, so only that statement gets the
  // stack trace.
  SetBacktraceLine(__LINE__ + 2);
  const std::string err = Stderr([] {
    LOG(INFO) << "traced";
    LOG(INFO) << "not traced";
  });
  EXPECT_THAT(err, HasSubstr("traced\nStack trace:"));
  EXPECT_THAT(err, Not(HasSubstr("not traced\nStack trace:")));
  // These texts lack a colon, a numeric line, a file part or a positive line, so the setter
  // returns early and the place set just before stays.
  for (const char* ignored : {"no-line", "file.cc:x", ":12", "f.cc:-3"}) {
    SetBacktraceLine(__LINE__ + 2);
    Set("log_backtrace_at", ignored);  // keeps the place set before
    EXPECT_THAT(Stderr([] { LOG(INFO) << "kept"; }),
                HasSubstr("kept\nStack trace:"))
        << ignored;
  }
  SetBacktraceLine(__LINE__ + 2);
  Set("log_backtrace_at", "");  // clears the place
  EXPECT_THAT(Stderr([] { LOG(INFO) << "cleared"; }),
              Not(HasSubstr("Stack trace:")));
}

}  // namespace
