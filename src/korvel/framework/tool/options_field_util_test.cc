/*
 * Exercises the options field helpers on DescriptorProto data written in text format, comparing
 * results as short debug strings decoded from the raw bytes. Covered: reading along paths, exact
 * missing-value errors, in-place and appending writes through nested paths, position-wise merges,
 * merge conflicts, extension lookups with nothing registered, and storing node options.
 */
#include "korvel/framework/tool/options_field_util.h"

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "google/protobuf/descriptor.pb.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "base/logging.h"
#include "korvel/framework/tool/proto_util_lite.h"

namespace korvel {
namespace tool {
namespace options_field_util {
namespace {

using ::ostrel::FieldData;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The built-in descriptors of the options registry describe the protobuf
// descriptor schema, so the generated descriptor messages serve as data.
const FieldDescriptor* Field(const char* message, const char* name) {
  return OptionsRegistry::GetProtobufDescriptor(message)->FindFieldByName(name);
}

FieldData Message(const char* text) {
  google::protobuf::DescriptorProto proto;
  CHECK(google::protobuf::TextFormat::ParseFromString(text, &proto));
  FieldData data = AsFieldData(proto);
  // AsFieldData takes the URL from the generated type's own name. It is overwritten with the name
  // that the `Field` helper looks up in the registry.
  data.mutable_message_value()->set_type_url(
      ProtoUtilLite::TypeUrl("proto2.DescriptorProto"));
  return data;
}

std::string Text(const FieldData& data) {
  google::protobuf::DescriptorProto proto;
  // Decoding the raw bytes checks that each write left wire data that still parses as a
  // DescriptorProto.
  CHECK(proto.ParseFromString(data.message_value().value()));
  return proto.ShortDebugString();
}

FieldData String(const char* value) {
  FieldData data;
  data.set_string_value(value);
  return data;
}

// Names every `field`, but the -1 on the inner first entry descends only into its first
// occurrence.
const FieldPath kFieldNames = {
    {Field("proto2.DescriptorProto", "field"), -1, ""},
    {Field("proto2.FieldDescriptorProto", "name"), -1, ""}};

TEST(OptionsFieldUtilTest, AsFieldDataSerializesWithTypeUrl) {
  ostrel::CalculatorGraphConfig::Node node;
  node.set_calculator("X");
  FieldData data = AsFieldData(node);
  EXPECT_EQ(data.message_value().type_url(),
            "type.googleapis.com/ostrel.CalculatorGraphConfig.Node");
  EXPECT_EQ(data.message_value().value(), node.SerializeAsString());
}

TEST(OptionsFieldUtilTest, GetFieldValuesFollowsThePath) {
  const FieldData message =
      Message("name: 'm' field { name: 'a' } field { name: 'b' number: 2 }");

  // An empty path returns the message itself, byte for byte.
  auto self = GetFieldValues(message, {});
  ASSERT_TRUE(self.ok());
  ASSERT_EQ(self->size(), 1);
  EXPECT_EQ(self->front().SerializeAsString(), message.SerializeAsString());

  // Index 1 selects the second `field`, whose name is "b".
  auto names = GetFieldValues(message, {{Field("proto2.DescriptorProto",
                                                "field"), 1, ""},
                                         kFieldNames[1]});
  ASSERT_TRUE(names.ok()) << names.status();
  ASSERT_EQ(names->size(), 1);
  EXPECT_EQ(names->front().string_value(), "b");

  // Without an index the first occurrence is descended into.
  names = GetFieldValues(message, kFieldNames);
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(names->front().string_value(), "a");

  // A leaf index of -1 returns both occurrences, each typed with the field's message type URL.
  auto fields =
      GetFieldValues(message, {{Field("proto2.DescriptorProto", "field"), -1, ""}});
  ASSERT_TRUE(fields.ok());
  ASSERT_EQ(fields->size(), 2);
  EXPECT_EQ(fields->at(1).message_value().type_url(),
            "type.googleapis.com/proto2.FieldDescriptorProto");
}

TEST(OptionsFieldUtilTest, MissingValues) {
  const FieldData message = Message("field { name: 'a' }");
  struct Case {
    FieldPath path;
    std::string want;
  };
  // Each case fails in a different place. The unset leaf fails in GetField with its own index -1;
  // index 5 fails the leaf check; index 3 on an inner step fails before descending.
  const Case cases[] = {
      {{{Field("proto2.DescriptorProto", "name"), -1, ""}},
       "Missing field value: name at index: -1"},
      {{{Field("proto2.DescriptorProto", "field"), 5, ""}},
       "Missing field value: field at index: 5"},
      {{{Field("proto2.DescriptorProto", "field"), 3, ""}, kFieldNames[1]},
       "Missing field value: field at index: 3"},
  };
  for (const Case& c : cases) {
    absl::StatusOr<FieldData> value = GetField(message, c.path);
    EXPECT_EQ(value.status().code(), absl::StatusCode::kOutOfRange);
    EXPECT_EQ(value.status().message(), c.want);
  }
  // A null field without an extension type fails the RET_CHECK, hence INTERNAL with the checked
  // expression in the message.
  absl::StatusOr<FieldData> value =
      GetField(message, {{nullptr, -1, ""}});
  EXPECT_EQ(value.status().code(), absl::StatusCode::kInternal);
  EXPECT_THAT(value.status().message(), HasSubstr("head.field != nullptr"));
}

TEST(OptionsFieldUtilTest, SetFieldValues) {
  struct Case {
    const char* before;
    FieldPath path;
    std::vector<FieldData> values;
    const char* after;
  };
  const FieldDescriptor* name = Field("proto2.DescriptorProto", "name");
  const FieldDescriptor* field = Field("proto2.DescriptorProto", "field");
  const FieldDescriptor* field_name = kFieldNames[1].field;
  // The third case replaces the second name in place. The fourth appends at index 1 == count,
  // creating a new typed child.
  const Case cases[] = {
      {"name: 'x'", {{name, -1, ""}}, {String("y")}, "name: \"y\""},
      {"", {{name, -1, ""}}, {String("y")}, "name: \"y\""},
      {"field { name: 'a' } field { name: 'b' }",
       {{field, 1, ""}, {field_name, -1, ""}},
       {String("z")},
       "field { name: \"a\" } field { name: \"z\" }"},
      // A child at the end is appended.
      {"field { name: 'a' }",
       {{field, 1, ""}, {field_name, -1, ""}},
       {String("z")},
       "field { name: \"a\" } field { name: \"z\" }"},
      // Every value replaced by the given ones.
      {"nested_type { name: 'a' } nested_type { name: 'b' }",
       {{Field("proto2.DescriptorProto", "nested_type"), -1, ""}},
       {Message("name: 'c'")},
       "nested_type { name: \"c\" }"},
  };
  for (const Case& c : cases) {
    FieldData message = Message(c.before);
    absl::Status status = SetFieldValues(message, c.path, c.values);
    ASSERT_TRUE(status.ok()) << c.before << ": " << status;
    EXPECT_EQ(Text(message), c.after) << c.before;
  }
}

TEST(OptionsFieldUtilTest, SetFieldValuesErrors) {
  FieldData message = Message("field { name: 'a' }");
  const FieldData before = message;
  // An empty path with no values has nothing to store.
  absl::Status status = SetFieldValues(message, {}, {});
  EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(status.message(), "Missing field value.");

  // A null field at the leaf is reported as not found rather than as a failed check.
  status = SetFieldValues(message, {{nullptr, -1, ""}}, {String("x")});
  EXPECT_EQ(status.message(), "Field not found.");

  // Index 3 against one `field` lies past the append position and is rejected before any write, so
  // the message must still equal its earlier copy.
  status = SetFieldValues(
      message,
      {{Field("proto2.DescriptorProto", "field"), 3, ""}, kFieldNames[1]},
      {String("x")});
  EXPECT_EQ(status.code(), absl::StatusCode::kOutOfRange);
  EXPECT_EQ(status.message(), "Option field index out of range: 3");
  EXPECT_EQ(message.SerializeAsString(), before.SerializeAsString());
}

TEST(OptionsFieldUtilTest, MergeFieldValuesMergesMessagesByPosition) {
  FieldData message = Message("field { name: 'a' number: 1 } field { name: 'b' }");
  google::protobuf::FieldDescriptorProto over;
  over.set_number(7);
  FieldData over_data = AsFieldData(over);
  over_data.mutable_message_value()->set_type_url(
      ProtoUtilLite::TypeUrl("proto2.FieldDescriptorProto"));
  // Only position 0 is merged: number 7 replaces 1, name "a" survives, and the second `field` is
  // untouched.
  ASSERT_TRUE(MergeFieldValues(
                  message, {{Field("proto2.DescriptorProto", "field"), 0, ""}},
                  {over_data})
                  .ok());
  EXPECT_EQ(Text(message),
            "field { name: \"a\" number: 7 } field { name: \"b\" }");
}

TEST(OptionsFieldUtilTest, MergeMessages) {
  const FieldData a = Message("name: 'a' field { name: 'f' }");
  const FieldData b = Message("name: 'b' field { name: 'g' }");
  // Singular `name` takes b's value; repeated `field` keeps a's entry, then b's.
  auto merged = MergeMessages(a, b);
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(Text(*merged),
            "name: \"b\" field { name: \"f\" } field { name: \"g\" }");

  EXPECT_EQ(MergeMessages(a, FieldData())->SerializeAsString(),
            a.SerializeAsString());
  EXPECT_EQ(MergeMessages(FieldData(), a)->SerializeAsString(),
            a.SerializeAsString());

  FieldData number;
  number.set_int32_value(1);
  // Differing value cases are refused, and the message prints the cases as their enum numbers.
  EXPECT_EQ(MergeMessages(number, String("x")).status().message(),
            "Cannot merge field data with data types: 1, 9");

  FieldData other = a;
  other.mutable_message_value()->set_type_url("type.googleapis.com/x.Y");
  // The same value case with different type URLs is refused too.
  EXPECT_EQ(MergeMessages(a, other).status().message(),
            "Cannot merge field data with message types: "
            "type.googleapis.com/proto2.DescriptorProto, "
            "type.googleapis.com/x.Y");
}

TEST(OptionsFieldUtilTest, OptionsAreNeverFoundWithoutRegisteredExtensions) {
  ostrel::CalculatorGraphConfig::Node node;
  node.add_node_options()->PackFrom(ostrel::FieldData());
  const FieldData node_data = AsFieldData(node);
  const FieldData graph_data = AsFieldData(ostrel::CalculatorGraphConfig());
  // Every type must end in NOT_FOUND from the Any-list attempt, since GetOptions returns the
  // second attempt's error. This includes the packed type and "*".
  for (const char* type : {"ostrel.FieldData", "*", "x.Y"}) {
    const std::string want = absl::StrCat("Option extension not found: ", type);
    absl::StatusOr<FieldData> options = GetNodeOptions(node_data, type);
    EXPECT_EQ(options.status().code(), absl::StatusCode::kNotFound);
    EXPECT_EQ(options.status().message(), want);
    options = GetGraphOptions(graph_data, type);
    EXPECT_EQ(options.status().message(), want);
  }
}

TEST(OptionsFieldUtilTest, FindExtensionLeavesPlainEntries) {
  FieldPathEntry entry{Field("proto2.DescriptorProto", "name"), 4, ""};
  // No extension type means nothing to resolve, so index 4 is kept.
  EXPECT_TRUE(FindExtension(Message(""), &entry).ok());
  EXPECT_EQ(entry.index, 4);
}

TEST(OptionsFieldUtilTest, SetOptionsMessageReplacesTheLastOfItsType) {
  ostrel::CalculatorGraphConfig::Node node;
  // An empty but present `options` shows that the call clears it.
  node.mutable_options();
  for (const char* type : {"a.A", "b.B", "a.A"}) {
    auto* any = node.add_node_options();
    any->set_type_url(ProtoUtilLite::TypeUrl(type));
    any->set_value("old");
  }
  FieldData options;
  options.mutable_message_value()->set_type_url(ProtoUtilLite::TypeUrl("a.A"));
  options.mutable_message_value()->set_value("new");
  // Two "a.A" entries exist; only the last, at position 2, receives the new value.
  SetOptionsMessage(options, &node);
  EXPECT_FALSE(node.has_options());
  ASSERT_EQ(node.node_options_size(), 3);
  EXPECT_EQ(node.node_options(0).value(), "old");
  EXPECT_EQ(node.node_options(2).value(), "new");

  // An unseen type gets a new entry appended at the end.
  options.mutable_message_value()->set_type_url(ProtoUtilLite::TypeUrl("c.C"));
  SetOptionsMessage(options, &node);
  ASSERT_EQ(node.node_options_size(), 4);
  EXPECT_EQ(node.node_options(3).type_url(), ProtoUtilLite::TypeUrl("c.C"));
  EXPECT_EQ(node.node_options(3).value(), "new");
}

}  // namespace
}  // namespace options_field_util
}  // namespace tool
}  // namespace korvel
