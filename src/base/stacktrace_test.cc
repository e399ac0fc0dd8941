/*
 * Tests the stack dumpers' output against the line format in stacktrace.h. It checks the "Stack
 * trace:" prefix and the symbol of the innermost frame, that the frame limit and the symbolize
 * switch apply, and the exact text for given frames. Both settings are process-wide, so each test
 * that changes one puts the default back.
 */
#include "base/stacktrace.h"

#include <sstream>
#include <string>
#include <vector>

#include "absl/strings/str_split.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// Kept out of line, with a real frame, so the innermost line of the trace carries this function's
// name.
ABSL_ATTRIBUTE_NOINLINE std::string TraceFromNamedFunction() {
  std::string out = CurrentStackTrace();
  asm volatile("" ::: "memory");  // keep the call from being a tail call
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  return absl::StrSplit(text, '\n', absl::SkipEmpty());
}

TEST(StackTraceTest, CurrentStackTraceFormat) {
  const std::string trace = TraceFromNamedFunction();
  ASSERT_THAT(trace, StartsWith("Stack trace:\n"));
  // Dropping the 13 characters of "Stack trace:\n" leaves only the frame lines.
  const std::vector<std::string> lines = Lines(trace.substr(13));
  ASSERT_GE(lines.size(), 2u);
  for (const std::string& line : lines) {
    // The address fills 18 columns of spaces, digits, hex letters and 'x', and two spaces then a
    // symbol or "(unknown)" follow it.
    EXPECT_THAT(line, MatchesRegex("    @ [ 0-9a-fx]{16}[0-9a-fx]{2}  .+"));
  }
  // The innermost frame is the caller of CurrentStackTrace.
  EXPECT_THAT(lines[0], HasSubstr("TraceFromNamedFunction"));
}

// The defaults are restored straight after the dump and before any ASSERT, because a failed ASSERT
// returns early and would leave the settings changed for later tests.
TEST(StackTraceTest, UnsymbolizedLinesAndFrameLimit) {
  SetSymbolizeStackTrace(false);
  SetStackFramesLimit(2);
  std::string out;
  DumpStackTrace(0, DebugWriteToString, &out);
  SetStackFramesLimit(64);
  SetSymbolizeStackTrace(true);
  const std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) {
    // With symbolization off, a line ends right after the 18-column address.
    EXPECT_THAT(line, MatchesRegex("    @ [ 0-9a-fx]{18}"));
  }
}

// A limit above the default of 64 still has to give a trace.
TEST(StackTraceTest, LimitAboveSixtyFourUsesMappedBuffer) {
  SetStackFramesLimit(100);
  std::string out;
  DumpStackTrace(0, DebugWriteToString, &out);
  SetStackFramesLimit(64);
  EXPECT_GE(Lines(out).size(), 2u);
}

TEST(StackTraceTest, PcAndStackWritesOneLinePerFrame) {
  void* frames[2] = {reinterpret_cast<void*>(0x1000),
                     reinterpret_cast<void*>(0x2000)};
  std::ostringstream os;
  DumpPCAndStackTrace(reinterpret_cast<void*>(0x10), frames, 2,
                      DebugWriteToStream, &os);
  // "%p" of 0x10 is "0x10", which is padded on the left to 18 columns: 14 spaces plus 4
  // characters. The made-up addresses have no symbols, so each shows "(unknown)".
  EXPECT_EQ(os.str(),
            "    @               0x10  (unknown)\n"
            "    @             0x1000  (unknown)\n"
            "    @             0x2000  (unknown)\n");
  std::string no_pc;
  // A null pc writes no line of its own, so only the one requested frame appears.
  DumpPCAndStackTrace(nullptr, frames, 1, DebugWriteToString, &no_pc);
  EXPECT_EQ(no_pc, "    @             0x1000  (unknown)\n");
}

}  // namespace
}  // namespace base
