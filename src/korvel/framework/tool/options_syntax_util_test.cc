/*
 * Table-driven tests for OptionsSyntaxUtil. They cover colon splitting with "::" kept inside
 * pieces, canonical "OPTIONS/" tags, and field paths built with and without a descriptor. Describe
 * renders each path entry as "field:index:extension" so that paths compare as plain strings.
 */
#include "korvel/framework/tool/options_syntax_util.h"

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvel {
namespace tool {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

TEST(OptionsSyntaxUtilTest, StrSplitTags) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  };
  // The rows cover "::" kept inside a piece, "a:::b" splitting at its third colon, and empty
  // pieces from leading or trailing colons.
  const Case cases[] = {
      {"OPTIONS/Ext::a.B/x:options/y", {"OPTIONS/Ext::a.B/x", "options/y"}},
      {"a:", {"a", ""}},
      {"a:::b", {"a::", "b"}},
      {"", {""}},
      {":", {"", ""}},
      {"a::b", {"a::b"}},
      {"a:b:c", {"a", "b", "c"}},
  };
  OptionsSyntaxUtil util;
  for (const Case& c : cases) {
    std::vector<std::string> pieces;
    for (absl::string_view piece : util.StrSplitTags(c.text)) {
      pieces.emplace_back(piece);
    }
    EXPECT_THAT(pieces, ElementsAreArray(c.want)) << c.text;
  }
  // A null view differs from "": it yields no pieces, while "" yields one empty piece.
  EXPECT_THAT(util.StrSplitTags(absl::string_view()), IsEmpty());
}

TEST(OptionsSyntaxUtilTest, OptionFieldsTag) {
  struct Case {
    const char* text;
    const char* want;
  };
  // The "options/OPTIONS/x" row shows that the prefix words are only dropped in the order
  // "OPTIONS" then "options".
  const Case cases[] = {
      {"options/a/b", "OPTIONS/a/b"},
      {"OPTIONS/a/b", "OPTIONS/a/b"},
      {"a/b", "OPTIONS/a/b"},
      {"", "OPTIONS/"},
      {"OPTIONS/options/x", "OPTIONS/x"},
      {"options/OPTIONS/x", "OPTIONS/OPTIONS/x"},
      {"a//b", "OPTIONS/a//b"},
  };
  OptionsSyntaxUtil util;
  for (const Case& c : cases) {
    EXPECT_EQ(util.OptionFieldsTag(c.text), c.want) << c.text;
  }
}

// A field path as text: one "field:index:extension" item per entry.
std::vector<std::string> Describe(const options_field_util::FieldPath& path) {
  std::vector<std::string> result;
  for (const auto& entry : path) {
    // A null field prints as "null", and a field entry with no extension ends with an empty third
    // part.
    result.push_back(absl::StrCat(
        entry.field == nullptr ? "null" : entry.field->name(), ":",
        entry.index, ":", entry.extension_type));
  }
  return result;
}

TEST(OptionsSyntaxUtilTest, OptionFieldPathWithoutDescriptor) {
  struct Case {
    const char* tag;
    std::vector<std::string> want;
  };
  // No descriptor is given and the named extension types are not registered, so any field name
  // ends the path. A trailing index lands on the extension entry, and "7a" is not an index.
  const Case cases[] = {
      {"OPTIONS/Ext::ostrel.FieldData", {"null:0:ostrel.FieldData"}},
      {"OPTIONS/ext::T/3", {"null:3:T"}},
      {"OPTIONS/EXT::T/007", {"null:7:T"}},
      {"OPTIONS/Ext::T/-1", {"null:-1:T"}},
      {"OPTIONS/Ext::T/name/Ext::U", {"null:0:T"}},
      {"OPTIONS/Ext::T/7a", {"null:0:T"}},
      {"OPTIONS/field", {}},
      {"OPTIONS/5/Ext::T", {"null:0:T"}},  // A leading index is ignored.
      {"options//Ext::T", {"null:0:T"}},
  };
  OptionsSyntaxUtil util;
  for (const Case& c : cases) {
    EXPECT_THAT(Describe(util.OptionFieldPath(c.tag, nullptr)),
                ElementsAreArray(c.want))
        << c.tag;
  }
}

TEST(OptionsSyntaxUtilTest, OptionFieldPathResolvesFieldNames) {
  struct Case {
    const char* tag;
    std::vector<std::string> want;
  };
  // Names resolve from DescriptorProto: "field" leads to FieldDescriptorProto, so "name" is found
  // there, and "Ext::" switches to a registered built-in.
  const Case cases[] = {
      {"OPTIONS/field/2/name", {"field:2:", "name:-1:"}},
      {"OPTIONS/nested_type/nested_type/field",
       {"nested_type:-1:", "nested_type:-1:", "field:-1:"}},
      // An unknown field name is kept without a field and ends resolution.
      {"OPTIONS/missing/name", {"null:-1:"}},
      // A non-message field has no descriptor to resolve further names in.
      {"OPTIONS/name/name", {"name:-1:"}},
      {"OPTIONS/Ext::proto2.FieldDescriptorProto/type_name",
       {"null:0:proto2.FieldDescriptorProto", "type_name:-1:"}},
  };
  OptionsSyntaxUtil util;
  // DescriptorProto is a built-in entry, so the descriptor is non-null here.
  const Descriptor* descriptor =
      OptionsRegistry::GetProtobufDescriptor("proto2.DescriptorProto");
  for (const Case& c : cases) {
    EXPECT_THAT(Describe(util.OptionFieldPath(c.tag, descriptor)),
                ElementsAreArray(c.want))
        << c.tag;
  }
}

}  // namespace
}  // namespace tool
}  // namespace korvel
