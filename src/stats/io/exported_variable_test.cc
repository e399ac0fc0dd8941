/*
 * Tests of string-valued exported variables, read either through a pointer guarded by a caller's
 * mutex or through a function called on every print. A non-negative id shows that construction
 * registers the variable.
 */
#include "stats/io/exported_variable.h"

#include <string>

#include "absl/synchronization/mutex.h"
#include "gtest/gtest.h"
#include "stats/io/global_state.h"

namespace {

std::string PrintMe(ExportedVariableList* variable) {
  IOBuffer buffer;
  variable->PrintMe(&buffer);
  return buffer.ReadAll();
}

TEST(ExportedStringVariableTest, PrintsTheCurrentTextQuoted) {
  absl::Mutex mu;
  std::string value = "a b";
  ExportedVariable<std::string> variable("text_value", &value, &mu);
  EXPECT_GE(variable.id(), 0);
  EXPECT_EQ(PrintMe(&variable), "\"a b\"");
  {
    // The value is changed under the same mutex the variable holds while reading it.
    absl::MutexLock lock(&mu);
    value = "plain";
  }
  EXPECT_EQ(PrintMe(&variable), "plain");
}

TEST(ExportedStringVariableTest, FunctionValue) {
  int calls = 0;
  ExportedVariable<std::string> variable(
      "fn_value", std::function<std::string()>(
                      [&] { return "call " + std::to_string(++calls); }));
  // The function runs once per print, so the counter goes 1, then 2.
  EXPECT_EQ(PrintMe(&variable), "\"call 1\"");
  EXPECT_EQ(PrintMe(&variable), "\"call 2\"");
}

}  // namespace
