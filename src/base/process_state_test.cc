/*
 * Unit tests for the process-state policies and a few small base utilities. NamedHandlers restores
 * the named-handler flag on scope exit, and the existing-handler test puts the SIGUSR2 disposition
 * back, so the signal tests leave the process as they found it. The fatal-message test marks the
 * process dying, and the flag stays set for the rest of the binary. Death tests run their body in
 * a child process and match its standard error against a regular expression.
 */
#include "base/process_state.h"

#include <signal.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "base/build_data.h"
#include "base/log_sink.h"
#include "base/logging.h"
#include "base/glob_escape.h"
#include "base/raw_printer.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

extern "C" void __cxa_pure_virtual();

namespace {

using ::testing::HasSubstr;

// Signal number the tests use for the stackdump group; the alternate-stack signal list leaves it
// out.
constexpr int kStackDumpSignal = 30;

// Restores the named-handler flag after a test.
class NamedHandlers {
 public:
  // Saves the flag before overwriting it; the destructor puts it back at scope exit.
  explicit NamedHandlers(const std::string& value)
      : saved_(FLAGS_install_named_signal_handlers.Get()) {
    FLAGS_install_named_signal_handlers.Set(value);
  }
  ~NamedHandlers() { FLAGS_install_named_signal_handlers.Set(saved_); }

 private:
  std::string saved_;
};

TEST(SignalPolicyTest, Defaults) {
  EXPECT_TRUE(UseAlternateSignalHandlerStack());
  EXPECT_FALSE(UseAlternateStackForSignal(kStackDumpSignal));
  EXPECT_TRUE(UseAlternateStackForSignal(SIGSEGV));
  EXPECT_TRUE(UseAlternateStackForSignal(SIGTERM));
  EXPECT_FALSE(UseAlternateStackForSignal(SIGINT));
  EXPECT_EQ(GetRequiredAlternateSignalStackSize() % getpagesize(), 0u);
  EXPECT_GE(GetRequiredAlternateSignalStackSize(), 65536u);
}

TEST(SignalPolicyTest, GroupsFromTheNamedHandlerList) {
  struct Case {
    const char* list;
    const char* group;
    int signal;
    bool enabled;
  };
  for (const Case& c : {
           // As the cases expect: listed groups are enabled, a bare number enables that signal for
           // every group, an empty list enables everything, and a "-" entry disables its signal or
           // group even after an earlier entry enabled it.
           Case{"failure,profiling,stackdump", "stackdump", 30, true},
           Case{"failure,profiling,stackdump", "other", 30, false},
           Case{"failure,-30", "failure", 30, false},
           Case{"failure,-30", "stackdump", 30, false},
           Case{"failure,-30", "failure", 11, true},
           Case{"failure,stackdump,-stackdump", "stackdump", 7, false},
           Case{"12", "anything", 12, true},
           Case{"", "pipe", 13, true},
           Case{"-hup", "hup", 1, false},
       }) {
    // Built inside the loop, so the flag is restored after each case.
    NamedHandlers handlers(c.list);
    EXPECT_EQ(base::internal::DefaultSignalHandlerFlagEnabled(c.group, c.signal),
              c.enabled)
        << c.list << " " << c.group << " " << c.signal;
  }
}

TEST(SignalPolicyTest, ExistingHandlerBlocksInstallation) {
  constexpr int kSignal = SIGUSR2;
  NamedHandlers handlers("stackdump,12");
  struct sigaction old;
  sigaction(kSignal, nullptr, &old);
  EXPECT_TRUE(ShouldInstallDefaultSignalHandler("stackdump", kSignal));
  struct sigaction action = {};
  // A captureless lambda converts to a plain handler; any disposition other than default or ignore
  // counts as an existing handler.
  action.sa_handler = [](int) {};
  sigaction(kSignal, &action, nullptr);
  EXPECT_TRUE(base::internal::SignalHasExistingHandler(kSignal));
  EXPECT_FALSE(ShouldInstallDefaultSignalHandler("stackdump", kSignal));
  sigaction(kSignal, &old, nullptr);
}

TEST(ProcessStateTest, FatalMessageIsKeptCutAndMarksDying) {
  // 600 characters are cut to 510 and given a newline; the short message keeps its own newline,
  // and an empty one becomes a lone newline.
  base::OnFatalLogMessage(std::string(600, 'x'));
  EXPECT_TRUE(base::ProcessIsDying());
  EXPECT_EQ(std::string(base::LastFatalMessage()), std::string(510, 'x') + "\n");
  base::OnFatalLogMessage("short\n");
  EXPECT_STREQ(base::LastFatalMessage(), "short\n");
  base::OnFatalLogMessage("");
  EXPECT_STREQ(base::LastFatalMessage(), "\n");
}

// Writes the kept fatal message when a fatal line passes by; registered after
// the hook's own sink, so it sees the hook's work.
class KeptMessagePrinter : public base::LogSink {
 public:
  // Runs after the hook's sink has stored the message, so the line shows the kept text; write()
  // puts it on standard error before the process aborts.
  void Send(const base::LogEntry& entry) override {
    if (entry.severity != absl::LogSeverity::kFatal) return;
    std::string line = std::string("kept: ") + base::LastFatalMessage();
    write(STDERR_FILENO, line.data(), line.size());
  }
};

TEST(ProcessStateDeathTest, FatalLogReachesTheHook) {
  EXPECT_DEATH(
      {
        base::AddLogSink(new KeptMessagePrinter);
        LOG(FATAL) << "boom";
      },
      "kept: F.*process_state_test.cc:[0-9]+\\] boom");
}

class Shape {
 public:
  virtual ~Shape() = default;
  virtual int Sides() const = 0;
};
class Square : public Shape {
 public:
  int Sides() const override { return 4; }
};

// The runtime reaches the pure-virtual handler through a vtable slot, with
// the object as the first argument; call it the same way.
TEST(ProcessStateDeathTest, PureVirtualCallNamesTheClass) {
  Square square;
  // Square is fully built, so the type info before its vtable names Square, which the report
  // demangles.
  auto handler = reinterpret_cast<void (*)(const void*)>(&__cxa_pure_virtual);
  EXPECT_DEATH(handler(&square),
               "C\\+\\+ pure virtual method on class "
               "\\(anonymous namespace\\)::Square invoked in "
               "constructor/destructor or after free; ");
}

TEST(ProcessStateTest, FailureHandlersGetTickets) {
  const int before = NumFailureHandlers(false);
  // Tickets count up by one per registration; the count is compared with its earlier value because
  // other code may already have registered handlers.
  const int a = RunOnFailure([](const FailureContext&, void*) {}, nullptr);
  const int b = RunOnFailure([](const FailureContext&, void*) {}, nullptr);
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(NumFailureHandlers(false), before + 2);
}

TEST(ProcessStateTest, DefaultStackDumperLogsTheMemoryMap) {
  testing::internal::CaptureStderr();
  DefaultStackDumper(nullptr);
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("--- Memory map: ---"));
}

TEST(BuildDataTest, Facts) {
  EXPECT_GT(BuildData::TimestampAsInt(), 1600000000);
  EXPECT_FALSE(BuildData::IsCoverageEnabled());
  EXPECT_TRUE(BuildData::IsVerifiable());
}

TEST(GlobEscapeTest, EscapesGlobCharacters) {
  EXPECT_EQ(util::GlobEscape("a*b?[c]\\d"), "a\\*b\\?\\[c]\\\\d");
  EXPECT_EQ(util::GlobEscape("plain"), "plain");
}

// Printing "12345" into the 5 bytes left fills them with "1234" and the zero; vsnprintf reports 5,
// more than the 4 characters of room, so the printer is full and "more" prints nothing.
TEST(RawPrinterTest, CutsOffCleanly) {
  char buffer[8];
  base::RawPrinter printer(buffer, sizeof(buffer));
  printer.Printf("%s", "abc");
  printer.Printf("%d", 12345);
  EXPECT_STREQ(buffer, "abc1234");
  printer.Printf("more");
  EXPECT_STREQ(buffer, "abc1234");
  EXPECT_EQ(printer.space_left(), 0u);
}

}  // namespace
