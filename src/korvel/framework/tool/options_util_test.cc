/*
 * Checks DefineGraphOptions against configurations built from text. A configuration whose nodes
 * carry no option_value entries must come back byte-identical. Entries that name extensions fail
 * with NotFound, since none are registered here. Entries without a graph side fail with
 * InvalidArgument. Each case builds its own configuration, so one failure cannot carry into the
 * next.
 */
#include "korvel/framework/tool/options_util.h"

#include <string>

#include "gmock/gmock.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"

namespace korvel {
namespace tool {
namespace {

using ::testing::HasSubstr;

ostrel::CalculatorGraphConfig Parse(const std::string& text) {
  ostrel::CalculatorGraphConfig config;
  // A text that does not parse records a failure here but still returns the config, so the test
  // goes on and usually fails again at its own checks.
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &config));
  return config;
}

TEST(DefineGraphOptionsTest, ConfigWithoutOptionValuesIsUnchanged) {
  const ostrel::CalculatorGraphConfig config = Parse(R"pb(
    input_stream: "in"
    node {
      calculator: "A"
      input_stream: "in"
      output_stream: "out"
      node_options { type_url: "type.googleapis.com/x.Y" value: "\010\001" }
    }
    graph_options { type_url: "type.googleapis.com/x.Z" }
  )pb");
  ostrel::CalculatorGraphConfig defined = config;
  ostrel::CalculatorGraphConfig::Node parent;
  parent.set_calculator("Parent");
  // A non-empty parent shows that parent options alone change nothing when no node asks for them.
  ASSERT_TRUE(DefineGraphOptions(parent, &defined).ok());
  EXPECT_EQ(defined.SerializeAsString(), config.SerializeAsString());
}

TEST(DefineGraphOptionsTest, OptionValuesFailWithoutRegisteredExtensions) {
  struct Case {
    const char* option_value;
    const char* want;
  };
  const Case cases[] = {
      {"OPTIONS/Ext::A:OPTIONS/Ext::B", "Option extension not found: A"},
      {"x:y", "Option extension not found: *"},
      {"OPTIONS/field:OPTIONS/Ext::pkg.Type/field",
       "Option extension not found: *"},
      {"options/Ext::pkg.Type/field:z", "Option extension not found: pkg.Type"},
  };
  for (const Case& c : cases) {
    ostrel::CalculatorGraphConfig config;
    config.add_node()->add_option_value(c.option_value);
    absl::Status status =
        DefineGraphOptions(ostrel::CalculatorGraphConfig::Node(), &config);
    // NotFound is expected whichever side of the entry names the extension; only a fragment of the
    // message is compared.
    EXPECT_EQ(status.code(), absl::StatusCode::kNotFound) << c.option_value;
    EXPECT_THAT(status.message(), HasSubstr(c.want)) << c.option_value;
  }
}

TEST(DefineGraphOptionsTest, EntryWithoutGraphSideIsRejected) {
  // Neither entry has a graph side, so both must be rejected as malformed arguments.
  for (const char* option_value : {"OPTIONS/Ext::A", ""}) {
    ostrel::CalculatorGraphConfig config;
    config.add_node()->add_option_value(option_value);
    absl::Status status =
        DefineGraphOptions(ostrel::CalculatorGraphConfig::Node(), &config);
    EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument)
        << option_value;
  }
}

}  // namespace
}  // namespace tool
}  // namespace korvel
