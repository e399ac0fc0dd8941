/*
 * Tests for OptionsMap and its two helpers. Each test parses a node from text format and checks
 * which source Get<T>() reads. The cases cover a node with no options, a map never initialized,
 * the `options` extension, `options` hiding `node_options`, repeated `node_options` entries and
 * caching. The helpers GetExtension and GetNodeOptions are also called directly, including with a
 * type that is not an extension.
 */
#include "korvel/framework/tool/options_map.h"

#include <string>

#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "korvel/framework/testdata/test_options.pb.h"

namespace korvel {
namespace tool {
namespace {

using ::ostrel::CalculatorGraphConfig;
using ::ostrel::testing::AnyOnlyTestOptions;
using ::ostrel::testing::FirstTestOptions;
using ::ostrel::testing::SecondTestOptions;

// Parse failure is reported but does not stop the test; the node then holds whatever was parsed
// before the error.
CalculatorGraphConfig::Node ParseNode(const std::string& text) {
  CalculatorGraphConfig::Node node;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &node)) << text;
  return node;
}

TEST(OptionsMapTest, NodeWithoutOptionsGivesDefaults) {
  // No `options` field and no `node_options` entry, so Get falls through to GetNodeOptions, which
  // finds nothing and leaves the default T; the "unset" check relies on the label field's declared
  // default.
  CalculatorGraphConfig::Node node = ParseNode(R"pb(calculator: "X")pb");
  OptionsMap options;
  options.Initialize(node);
  EXPECT_EQ(options.Get<FirstTestOptions>().value(), 0);
  EXPECT_EQ(options.Get<FirstTestOptions>().label(), "unset");
  EXPECT_FALSE(options.Get<FirstTestOptions>().has_value());
}

// The map still points at the Node default instance, so Get skips the extension branch and reads
// the empty `node_options` of that instance.
TEST(OptionsMapTest, UninitializedMapGivesDefaults) {
  OptionsMap options;
  EXPECT_EQ(options.Get<FirstTestOptions>().label(), "unset");
}

TEST(OptionsMapTest, ReadsExtensionOfOptions) {
  CalculatorGraphConfig::Node node = ParseNode(R"pb(
    options {
      [ostrel.testing.FirstTestOptions.ext] { value: 7 label: "x" }
    }
  )pb");
  OptionsMap options;
  options.Initialize(node);
  EXPECT_EQ(options.Get<FirstTestOptions>().value(), 7);
  EXPECT_EQ(options.Get<FirstTestOptions>().label(), "x");
}

// Because `options` is present, `node_options` is never read; FirstTestOptions is not among the
// extensions there, so Get returns an untouched default rather than the entry with value 9.
TEST(OptionsMapTest, OptionsFieldHidesNodeOptions) {
  CalculatorGraphConfig::Node node = ParseNode(R"pb(
    options {
      [ostrel.testing.SecondTestOptions.ext] { other: 1 }
    }
    node_options {
      [type.googleapis.com/ostrel.testing.FirstTestOptions] { value: 9 }
    }
  )pb");
  OptionsMap options;
  options.Initialize(node);
  EXPECT_FALSE(options.Get<FirstTestOptions>().has_value());
  EXPECT_EQ(options.Get<SecondTestOptions>().other(), 1);
}

// The FirstTestOptions entry between the two AnyOnlyTestOptions entries is skipped by the Is<T>()
// check, and the second AnyOnlyTestOptions entry overwrites the first, giving count 2.
TEST(OptionsMapTest, LastNodeOptionsEntryWins) {
  CalculatorGraphConfig::Node node = ParseNode(R"pb(
    node_options {
      [type.googleapis.com/ostrel.testing.AnyOnlyTestOptions] { count: 1 }
    }
    node_options {
      [type.googleapis.com/ostrel.testing.FirstTestOptions] { value: 5 }
    }
    node_options {
      [type.googleapis.com/ostrel.testing.AnyOnlyTestOptions] { count: 2 }
    }
  )pb");
  OptionsMap options;
  options.Initialize(node);
  EXPECT_EQ(options.Get<AnyOnlyTestOptions>().count(), 2);
  EXPECT_EQ(options.Get<FirstTestOptions>().value(), 5);
}

TEST(OptionsMapTest, SecondGetReturnsCachedObject) {
  CalculatorGraphConfig::Node node = ParseNode(R"pb(
    options {
      [ostrel.testing.FirstTestOptions.ext] { value: 3 }
    }
  )pb");
  OptionsMap options;
  options.Initialize(node);
  const FirstTestOptions& first = options.Get<FirstTestOptions>();
  // Changing the node after the first Get does not reach the cache: the second Get returns the
  // same object, still holding 3.
  node.mutable_options()->MutableExtension(FirstTestOptions::ext)->set_value(4);
  const FirstTestOptions& second = options.Get<FirstTestOptions>();
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(second.value(), 3);
}

TEST(OptionsMapTest, GetExtensionAndGetNodeOptions) {
  ostrel::CalculatorOptions holder;
  // An empty CalculatorOptions has no FirstTestOptions extension, so the pointer is null.
  EXPECT_EQ(GetExtension<FirstTestOptions>(holder), nullptr);
  holder.MutableExtension(FirstTestOptions::ext)->set_value(2);
  ASSERT_NE(GetExtension<FirstTestOptions>(holder), nullptr);
  EXPECT_EQ(GetExtension<FirstTestOptions>(holder)->value(), 2);
  // A type that does not extend CalculatorOptions is never found there.
  EXPECT_EQ(GetExtension<AnyOnlyTestOptions>(holder), nullptr);

  CalculatorGraphConfig::Node node;
  AnyOnlyTestOptions result;
  result.set_count(11);
  // A node with no `node_options` entries leaves the prefilled 11 in place.
  GetNodeOptions(node, &result);
  EXPECT_EQ(result.count(), 11);  // Unchanged without an entry.
}

}  // namespace
}  // namespace tool
}  // namespace korvel
