/*
 * Tests for the built-in table of OptionsRegistry and for Descriptor field lookup. They check name
 * normalization and every built-in field's number, wire type and message type. They also check
 * null results for unknown names and fields, the clearing done by FindAllExtensions, and
 * replacement of duplicate field names.
 */
#include "korvel/framework/tool/options_registry.h"

#include <vector>

#include "gtest/gtest.h"

namespace korvel {
namespace tool {
namespace {

using ::google::protobuf::internal::WireFormatLite;

// Pointer equality checks that the dotted and undotted names reach the same stored entry, not
// merely equal copies.
TEST(OptionsRegistryTest, LeadingDotIsIgnoredOnce) {
  const Descriptor* plain =
      OptionsRegistry::GetProtobufDescriptor("proto2.DescriptorProto");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->full_name(), "proto2.DescriptorProto");
  EXPECT_EQ(OptionsRegistry::GetProtobufDescriptor(".proto2.DescriptorProto"),
            plain);
  // Only one dot is stripped, so a doubly dotted name is not found.
  EXPECT_EQ(OptionsRegistry::GetProtobufDescriptor("..proto2.DescriptorProto"),
            nullptr);
}

TEST(OptionsRegistryTest, BuiltinFields) {
  struct Case {
    const char* message;
    const char* field;
    int number;
    WireFormatLite::FieldType type;
    const char* message_type;  // Null when the field is no message.
  };
  // One row per built-in field, so the table must change together with the built-in list in the
  // registry.
  const Case cases[] = {
      {"proto2.FileDescriptorSet", "file", 1, WireFormatLite::TYPE_MESSAGE,
       "proto2.FileDescriptorProto"},
      {"proto2.FileDescriptorProto", "package", 2, WireFormatLite::TYPE_STRING,
       nullptr},
      {"proto2.FileDescriptorProto", "message_type", 4,
       WireFormatLite::TYPE_MESSAGE, "proto2.DescriptorProto"},
      {"proto2.DescriptorProto", "name", 1, WireFormatLite::TYPE_STRING,
       nullptr},
      {"proto2.DescriptorProto", "field", 2, WireFormatLite::TYPE_MESSAGE,
       "proto2.FieldDescriptorProto"},
      {"proto2.DescriptorProto", "nested_type", 3, WireFormatLite::TYPE_MESSAGE,
       "proto2.DescriptorProto"},
      {"proto2.DescriptorProto", "extension", 6, WireFormatLite::TYPE_MESSAGE,
       "proto2.FieldDescriptorProto"},
      {"proto2.FieldDescriptorProto", "name", 1, WireFormatLite::TYPE_STRING,
       nullptr},
      {"proto2.FieldDescriptorProto", "extendee", 2,
       WireFormatLite::TYPE_STRING, nullptr},
      {"proto2.FieldDescriptorProto", "number", 3, WireFormatLite::TYPE_INT32,
       nullptr},
      {"proto2.FieldDescriptorProto", "type", 5, WireFormatLite::TYPE_ENUM,
       nullptr},
      {"proto2.FieldDescriptorProto", "type_name", 6,
       WireFormatLite::TYPE_STRING, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.message) + "." + c.field);
    const Descriptor* descriptor =
        OptionsRegistry::GetProtobufDescriptor(c.message);
    ASSERT_NE(descriptor, nullptr);
    const FieldDescriptor* field = descriptor->FindFieldByName(c.field);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->name(), c.field);
    EXPECT_EQ(field->number(), c.number);
    EXPECT_EQ(field->type(), c.type);
    // A non-message field stores an empty type name, and message_type() on it must give null.
    if (c.message_type == nullptr) {
      EXPECT_EQ(field->message_type(), nullptr);
    } else {
      ASSERT_NE(field->message_type(), nullptr);
      EXPECT_EQ(field->message_type()->full_name(), c.message_type);
    }
  }
}

TEST(OptionsRegistryTest, UnknownNamesAndFieldsResolveToNull) {
  // Names outside the built-ins resolve to null, including the protobuf-style "google.protobuf"
  // spelling and the empty string.
  for (const char* name : {"ostrel.CalculatorOptions", "ostrel.FieldData",
                           "google.protobuf.DescriptorProto", ""}) {
    EXPECT_EQ(OptionsRegistry::GetProtobufDescriptor(name), nullptr) << name;
  }
  // The built-in DescriptorProto holds only the fields listed in the registry, so "options" is not
  // among them.
  EXPECT_EQ(OptionsRegistry::GetProtobufDescriptor("proto2.DescriptorProto")
                ->FindFieldByName("options"),
            nullptr);
}

TEST(OptionsRegistryTest, FindAllExtensionsClearsTheResult) {
  const FieldDescriptor* some_field =
      OptionsRegistry::GetProtobufDescriptor("proto2.DescriptorProto")
          ->FindFieldByName("name");
  // The vector is prefilled with two entries so the test can show that FindAllExtensions clears it
  // first.
  std::vector<const FieldDescriptor*> result = {some_field, some_field};
  OptionsRegistry::FindAllExtensions("ostrel.CalculatorOptions", &result);
  EXPECT_TRUE(result.empty());
}

// Two fields named "a": number 7 shows that the later definition replaced the earlier one.
TEST(DescriptorTest, LaterFieldOfTheSameNameWins) {
  const Descriptor descriptor(
      "x.Y", {{"a", 1, WireFormatLite::TYPE_INT32, ""},
              {"a", 7, WireFormatLite::TYPE_STRING, ""}});
  ASSERT_NE(descriptor.FindFieldByName("a"), nullptr);
  EXPECT_EQ(descriptor.FindFieldByName("a")->number(), 7);
}

}  // namespace
}  // namespace tool
}  // namespace korvel
