/*
 * Tests of the base class on its own: name canonicalization, base names, the hidden prefix, quoted
 * printing, the doc marker and the fatal second Destroy. The subclass passes no mutex and prints a
 * constant, so only base-class behavior is observed; only the death test registers a variable.
 */
#include "stats/io/exported_variable_list.h"

#include <string>
#include <vector>

#include "base/log_sink.h"
#include "base/logging.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using ::testing::HasSubstr;

class TestVariable : public ExportedVariableList {
 public:
  TestVariable(std::string_view name, const char* doc = nullptr)
      : ExportedVariableList(name, nullptr, doc) {}
  void PrintMe(IOBuffer* buffer) override { buffer->Write("1"); }
};

// Runs PrintQuotedString into a fresh buffer and returns everything written to it.
std::string Quoted(const char* text) {
  IOBuffer buffer;
  ExportedVariableList::PrintQuotedString(text, &buffer);
  return buffer.ReadAll();
}

TEST(ExportedVariableNameTest, LabelsMoveToTheEnd) {
  struct Case {
    const char* name;
    const char* canonical;
    const char* base;
  };
  // In "a}b{c" the '{' has no closing brace after it, so the name stays as given and the base name
  // is the text before the '{'.
  for (const Case& c :
       {Case{"qps{code=200}", "qps{code=200}", "qps"},
        Case{"qps{code=200}_total", "qps_total{code=200}", "qps_total"},
        Case{"a{l=1}b", "ab{l=1}", "ab"}, Case{"a}b{c", "a}b{c", "a}b"},
        Case{"plain", "plain", "plain"}, Case{"", "", ""}}) {
    TestVariable v(c.name);
    EXPECT_EQ(v.name(), c.canonical) << c.name;
    EXPECT_EQ(v.base_name(), c.base) << c.name;
    // Construction alone does not register, so the id stays -1 until Initialize.
    EXPECT_EQ(v.id(), -1) << c.name;
  }
}

TEST(ExportedVariableNameTest, HiddenByPrefix) {
  // Hidden means the name begins with "hidden": "hidde" is too short and "x_hidden" holds it only
  // inside.
  EXPECT_TRUE(TestVariable("hidden_foo").hidden());
  EXPECT_TRUE(TestVariable("hidden").hidden());
  EXPECT_FALSE(TestVariable("hidde").hidden());
  EXPECT_FALSE(TestVariable("x_hidden").hidden());
}

TEST(PrintQuotedStringTest, Table) {
  struct Case {
    const char* text;
    const char* want;
  };
  // Dropping quotes does not force quoting ("x\"y" gives xy), a quote-newline-quote run becomes
  // one blank, and a text of only quotes prints as nothing.
  for (const Case& c :
       {Case{"a b", "\"a b\""}, Case{"x\"y", "xy"}, Case{"a\n\nb", "\"a b\""},
        Case{"a\"\n\"b", "\"a b\""}, Case{"\"\"", ""},
        Case{"tab\there", "\"tab\there\""}, Case{"", ""},
        Case{"plain", "plain"}, Case{"end\n", "\"end \""}}) {
    EXPECT_EQ(Quoted(c.text), c.want) << c.text;
  }
  EXPECT_EQ(Quoted(nullptr), "(null)");
}

TEST(PrintQuotedStringTest, NewlinesKeptWhenAsked) {
  // The flag is process-wide, so the test sets it back for the tests that follow.
  FLAGS_expvar_quoted_values_keep_newlines = true;
  EXPECT_EQ(Quoted("a\n\"b"), "\"a\nb\"");
  FLAGS_expvar_quoted_values_keep_newlines = false;
}

TEST(PrintQuotedStringTest, AppliesAPendingLineFeedDrop) {
  IOBuffer buffer;
  // Even with a line-feed drop pending on the buffer, a lone newline comes out as a quoted single
  // blank.
  buffer.DropNextLineFeed();
  ExportedVariableList::PrintQuotedString("\n", &buffer);
  EXPECT_EQ(buffer.ReadAll(), "\" \"");
}

class CollectingSink : public base::LogSink {
 public:
  CollectingSink() { base::AddLogSink(this); }
  ~CollectingSink() override { base::RemoveLogSink(this); }
  void Send(const base::LogEntry& entry) override {
    lines.emplace_back(entry.text_message);
  }
  std::vector<std::string> lines;
};

TEST(ExportedVariableDocTest, OnlyMarkedDocsAreKept) {
  EXPECT_EQ(TestVariable("a", "\1Requests served").doc(), "Requests served");
  EXPECT_EQ(TestVariable("a", "").doc(), "");
  // The sink is created after the first two variables, so only the warning for the third is
  // counted.
  CollectingSink sink;
  EXPECT_EQ(TestVariable("bad\nname", "plain \"doc\"").doc(), "");
  ASSERT_EQ(sink.lines.size(), 1u);
  // The caller's text is escaped: the warning stays one line.
  EXPECT_THAT(sink.lines[0], HasSubstr("bad\\nname"));
  EXPECT_THAT(sink.lines[0], HasSubstr("plain \\\"doc\\\""));
}

TEST(ExportedVariableDeathTest, DestroyTwiceIsFatal) {
  TestVariable v("destroyed_twice");
  v.Initialize();
  v.Destroy();
  // The parentheses are escaped because the expected message is a regular expression.
  EXPECT_DEATH(v.Destroy(), "Destroy\\(\\) called twice");
}

}  // namespace
