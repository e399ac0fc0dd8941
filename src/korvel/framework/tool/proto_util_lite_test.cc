/*
 * Exercises ProtoUtilLite on hand-built wire bytes: counting and rewriting packed fields, range
 * bounds, nested paths into repeated sub-messages, rejection of malformed input, and the encodings
 * of WriteValue and ReadValue. Expected bytes are spelled out in full, so several behaviours are
 * checked exactly: field order after joining back, packed runs coming back unpacked, and sign
 * extension. Error cases compare status codes and, where it helps, the text of the failed
 * RET_CHECK condition.
 */
#include "korvel/framework/tool/proto_util_lite.h"

#include <climits>
#include <string>
#include <vector>

#include "absl/strings/escaping.h"
#include "gmock/gmock.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"

namespace korvel {
namespace tool {
namespace {

using ::google::protobuf::internal::WireFormatLite;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using Bytes = std::string;

// Field 1 string "a", field 3 packed varints 1, 2, 300, field 2 varint 5.
const Bytes kPacked = Bytes("\x0a\x01" "a", 3) + Bytes("\x1a\x04\x01\x02\xac\x02", 6) +
                      Bytes("\x10\x05", 2);

// Two occurrences of message field 5, each holding field 1 varint 1 or 2.
const Bytes kTwoChildren = Bytes("\x2a\x02\x08\x01\x2a\x02\x08\x02", 8);

TEST(ProtoUtilLiteTest, CountsAndRewritesPackedValuesUnpacked) {
  int count = 0;
  // The packed run counts as its three elements, not as one field occurrence, and the pair's index
  // is ignored.
  ASSERT_TRUE(ProtoUtilLite::GetFieldCount(kPacked, {{3, 0}},
                                           WireFormatLite::TYPE_INT32, &count)
                  .ok());
  EXPECT_EQ(count, 3);

  ostrel::FieldData seven;
  seven.set_int32_value(7);
  Bytes encoded;
  // The int32 value 7 encodes as the single byte 0x07.
  ASSERT_TRUE(
      ProtoUtilLite::WriteValue(seven, WireFormatLite::TYPE_INT32, &encoded)
          .ok());
  Bytes message = kPacked;
  // Index 1 with length 1 replaces the value 2.
  ASSERT_TRUE(ProtoUtilLite::ReplaceFieldRange(&message, {{3, 1}}, 1,
                                               WireFormatLite::TYPE_INT32,
                                               {encoded})
                  .ok());
  // Fields 1 and 2 keep their order and come first. Field 3 follows, unpacked under tag 0x18, with
  // 1, 7 and 300.
  EXPECT_EQ(message, Bytes("\x0a\x01" "a" "\x10\x05" "\x18\x01" "\x18\x07"
                           "\x18\xac\x02", 12));
}

TEST(ProtoUtilLiteTest, GetFieldRangeBounds) {
  std::vector<Bytes> values = {"keep"};
  // Index 3 equals the value count, so length 0 is a valid empty range and values keeps its single
  // entry.
  EXPECT_TRUE(ProtoUtilLite::GetFieldRange(kPacked, {{3, 3}}, 0,
                                           WireFormatLite::TYPE_INT32, &values)
                  .ok());
  EXPECT_THAT(values, ElementsAre("keep"));

  // One value from index 3 runs past the end and trips the third check of CheckRange, whose
  // condition text appears in the message.
  absl::Status status = ProtoUtilLite::GetFieldRange(
      kPacked, {{3, 3}}, 1, WireFormatLite::TYPE_INT32, &values);
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  EXPECT_THAT(status.message(),
              HasSubstr("index + length >= 0 && index + length <= v.size()"));

  // kTwoChildren has only occurrences 0 and 1 of field 5, so index 2 cannot be descended into.
  status = ProtoUtilLite::GetFieldRange(kTwoChildren, {{5, 2}, {1, 0}}, 1,
                                        WireFormatLite::TYPE_INT32, &values);
  EXPECT_THAT(status.message(), HasSubstr("index >= 0 && index < v.size()"));
}

TEST(ProtoUtilLiteTest, GetFieldRangeInsertsAtTheFront) {
  std::vector<Bytes> values = {"old"};
  ASSERT_TRUE(ProtoUtilLite::GetFieldRange(kPacked, {{3, 1}}, 2,
                                           WireFormatLite::TYPE_INT32, &values)
                  .ok());
  // Elements come out as raw varint bytes, 2 and 300, ahead of the earlier entry.
  EXPECT_THAT(values, ElementsAre("\x02", "\xac\x02", "old"));
}

TEST(ProtoUtilLiteTest, NestedReplaceTouchesOnlyTheSelectedChild) {
  Bytes message = kTwoChildren;
  // {5, 1} selects the second child and {1, 0} its only value, 2, which is replaced by 9.
  ASSERT_TRUE(ProtoUtilLite::ReplaceFieldRange(&message, {{5, 1}, {1, 0}}, 1,
                                               WireFormatLite::TYPE_INT32,
                                               {"\x09"})
                  .ok());
  // The first child is unchanged, and each child holds only field 1, so the layout stays the same
  // with 0x02 turned into 0x09.
  EXPECT_EQ(message, Bytes("\x2a\x02\x08\x01\x2a\x02\x08\x09", 8));

  std::vector<Bytes> values;
  ASSERT_TRUE(ProtoUtilLite::GetFieldRange(message, {{5, 0}, {1, 0}}, 1,
                                           WireFormatLite::TYPE_INT32, &values)
                  .ok());
  EXPECT_THAT(values, ElementsAre("\x01"));
  // GetFieldCount ignores the last index and counts field 1 in the second child.
  int count = 0;
  ASSERT_TRUE(ProtoUtilLite::GetFieldCount(message, {{5, 1}, {1, 0}},
                                           WireFormatLite::TYPE_INT32, &count)
                  .ok());
  EXPECT_EQ(count, 1);
}

TEST(ProtoUtilLiteTest, FailedReplaceLeavesMessageUnchanged) {
  Bytes message = kTwoChildren;
  // The child has one value of field 1, so index 4 fails inside the recursion.
  EXPECT_FALSE(ProtoUtilLite::ReplaceFieldRange(&message, {{5, 1}, {1, 4}}, 1,
                                                WireFormatLite::TYPE_INT32,
                                                {"\x09"})
                   .ok());
  EXPECT_EQ(message, kTwoChildren);
}

TEST(ProtoUtilLiteTest, RangesOutsideTheValuesAreErrors) {
  // kPacked has three values of field 3.
  struct Case {
    int index, length;
  };
  // Each case breaks a bound: a negative length, a negative index, an index above the three
  // values, or a sum beyond them. The sum 1 plus INT_MAX is only caught because CheckRange works
  // in 64-bit arithmetic.
  for (const Case& c : {Case{2, -1}, Case{3, -3}, Case{0, -1}, Case{1, INT_MAX},
                        Case{INT_MAX, 1}, Case{-1, 2}, Case{INT_MIN, INT_MAX}}) {
    std::vector<Bytes> values;
    EXPECT_EQ(ProtoUtilLite::GetFieldRange(kPacked, {{3, c.index}}, c.length,
                                           WireFormatLite::TYPE_INT32, &values)
                  .code(),
              absl::StatusCode::kInternal)
        << c.index << " " << c.length;
    // A failed fetch inserts nothing into values.
    EXPECT_THAT(values, IsEmpty());
    Bytes message = kPacked;
    EXPECT_EQ(ProtoUtilLite::ReplaceFieldRange(&message, {{3, c.index}},
                                               c.length,
                                               WireFormatLite::TYPE_INT32,
                                               {"\x07"})
                  .code(),
              absl::StatusCode::kInternal)
        << c.index << " " << c.length;
    // A failed replacement leaves the bytes exactly as they were.
    EXPECT_EQ(message, kPacked);
  }
}

TEST(ProtoUtilLiteTest, MalformedBytesAreErrors) {
  const Bytes cases[] = {
      Bytes("\x0a\x05" "ab", 4),   // Length beyond the end.
      Bytes("\x08", 1),            // Tag without its value.
      Bytes("\x1a\x03\x01", 3),    // Packed run beyond the end.
      Bytes("\x00\x08\x01", 3),    // Zero tag before the end.
  };
  // Counting field 1 runs each input through the full split in SetMessage, where the malformed
  // bytes are found.
  for (const Bytes& message : cases) {
    int count = 0;
    EXPECT_FALSE(ProtoUtilLite::GetFieldCount(message, {{1, 0}},
                                              WireFormatLite::TYPE_INT32,
                                              &count)
                     .ok())
        << absl::CEscape(message);
  }
}

TEST(ProtoUtilLiteTest, WriteValueEncodings) {
  auto data = [](auto setter) {
    ostrel::FieldData d;
    setter(&d);
    return d;
  };
  struct Case {
    ostrel::FieldData value;
    WireFormatLite::FieldType type;
    Bytes want;
  };
  const Case cases[] = {
      {data([](auto* d) { d->set_int32_value(-1); }), WireFormatLite::TYPE_INT32,
       Bytes("\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 10)},
      {data([](auto* d) { d->set_int32_value(-1); }),
       WireFormatLite::TYPE_SINT32, Bytes("\x01", 1)},
      {data([](auto* d) { d->set_int64_value(-2); }),
       WireFormatLite::TYPE_SINT64, Bytes("\x03", 1)},
      {data([](auto* d) { d->set_enum_value(-1); }), WireFormatLite::TYPE_ENUM,
       Bytes("\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 10)},
      {data([](auto* d) { d->set_bool_value(true); }),
       WireFormatLite::TYPE_BOOL, Bytes("\x01", 1)},
      {data([](auto* d) { d->set_float_value(1.0f); }),
       WireFormatLite::TYPE_FLOAT, Bytes("\x00\x00\x80\x3f", 4)},
      {data([](auto* d) { d->set_double_value(1.0); }),
       WireFormatLite::TYPE_DOUBLE, Bytes("\x00\x00\x00\x00\x00\x00\xf0\x3f", 8)},
      {data([](auto* d) { d->set_uint32_value(300); }),
       WireFormatLite::TYPE_UINT32, Bytes("\xac\x02", 2)},
      {data([](auto* d) { d->set_string_value("xy"); }),
       WireFormatLite::TYPE_STRING, "xy"},
      {data([](auto* d) { d->mutable_message_value()->set_value("\x08\x01"); }),
       WireFormatLite::TYPE_MESSAGE, "\x08\x01"},
      // Another member of the choice writes the zero value.
      {data([](auto* d) { d->set_string_value("x"); }),
       WireFormatLite::TYPE_UINT64, Bytes("\x00", 1)},
      {data([](auto* d) { d->set_int32_value(3); }), WireFormatLite::TYPE_STRING,
       ""},
  };
  for (const Case& c : cases) {
    // Starting from junk shows that WriteValue replaces its output rather than appending to it.
    Bytes encoded = "junk";
    ASSERT_TRUE(ProtoUtilLite::WriteValue(c.value, c.type, &encoded).ok());
    EXPECT_EQ(encoded, c.want) << c.value.ShortDebugString() << " as " << c.type;
  }
}

TEST(ProtoUtilLiteTest, ReadValueInvertsWriteValue) {
  struct Case {
    const char* text;  // FieldData in text form.
    WireFormatLite::FieldType type;
  };
  const Case cases[] = {
      {"int32_value: -5", WireFormatLite::TYPE_INT32},
      {"int32_value: -5", WireFormatLite::TYPE_SINT32},
      {"int64_value: -5000000000", WireFormatLite::TYPE_INT64},
      {"int64_value: -5000000000", WireFormatLite::TYPE_SINT64},
      {"uint32_value: 4000000000", WireFormatLite::TYPE_UINT32},
      {"uint64_value: 18000000000000000000", WireFormatLite::TYPE_UINT64},
      {"double_value: -2.5", WireFormatLite::TYPE_DOUBLE},
      {"float_value: 0.25", WireFormatLite::TYPE_FLOAT},
      {"bool_value: true", WireFormatLite::TYPE_BOOL},
      {"enum_value: -3", WireFormatLite::TYPE_ENUM},
      {"string_value: 'abc'", WireFormatLite::TYPE_STRING},
  };
  for (const Case& c : cases) {
    ostrel::FieldData value;
    // The text form sets exactly one member and keeps the cases readable.
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(c.text, &value));
    Bytes encoded;
    ASSERT_TRUE(ProtoUtilLite::WriteValue(value, c.type, &encoded).ok());
    ostrel::FieldData read;
    ASSERT_TRUE(ProtoUtilLite::ReadValue(encoded, c.type, "", &read).ok());
    // Comparing serialized forms checks both the value and which member is set.
    EXPECT_EQ(read.SerializeAsString(), value.SerializeAsString()) << c.text;
  }
}

TEST(ProtoUtilLiteTest, ReadMessageValueGetsItsTypeUrl) {
  ostrel::FieldData read;
  ASSERT_TRUE(ProtoUtilLite::ReadValue("\x08\x01", WireFormatLite::TYPE_MESSAGE,
                                       "a.B", &read)
                  .ok());
  // The type name gains the standard prefix, and the payload bytes stay as given.
  EXPECT_EQ(read.message_value().type_url(), "type.googleapis.com/a.B");
  EXPECT_EQ(read.message_value().value(), "\x08\x01");
}

TEST(ProtoUtilLiteTest, UndecodableAndUnsupportedValues) {
  ostrel::FieldData read;
  // 0x80 has its continuation bit set with no byte following, so the varint is incomplete.
  absl::Status status = ProtoUtilLite::ReadValue(
      "\x80", WireFormatLite::TYPE_UINT32, "", &read);
  EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_THAT(status.message(), HasSubstr("Bad serialized value: "));

  // A double needs eight bytes, and two are too few.
  status = ProtoUtilLite::ReadValue("\x01\x02", WireFormatLite::TYPE_DOUBLE, "",
                                    &read);
  EXPECT_THAT(status.message(), HasSubstr("Bad serialized value: "));

  // TYPE_FIXED32 is handled by neither direction, and the message carries the type's numeric
  // value.
  status = ProtoUtilLite::ReadValue("", WireFormatLite::TYPE_FIXED32, "", &read);
  EXPECT_EQ(status.code(), absl::StatusCode::kUnimplemented);
  EXPECT_EQ(status.message(), "Cannot read type: 7");

  Bytes encoded;
  // read was cleared by the failed call above, so the type alone causes this error.
  status = ProtoUtilLite::WriteValue(read, WireFormatLite::TYPE_FIXED32, &encoded);
  EXPECT_EQ(status.code(), absl::StatusCode::kUnimplemented);
  EXPECT_EQ(status.message(), "Cannot write type: 7");
}

TEST(ProtoUtilLiteTest, TypeUrls) {
  EXPECT_EQ(ProtoUtilLite::TypeUrl("ostrel.FieldData"),
            "type.googleapis.com/ostrel.FieldData");
  struct Case {
    const char* url;
    const char* want;
  };
  // Only the exact prefix is stripped. Bare names, other hosts and a prefix that differs by one
  // character all come back unchanged.
  for (const Case& c : {Case{"type.googleapis.com/ostrel.FieldData",
                             "ostrel.FieldData"},
                        Case{"ostrel.FieldData", "ostrel.FieldData"},
                        Case{"example.com/ostrel.FieldData",
                             "example.com/ostrel.FieldData"},
                        Case{"type.googleapis.co/x", "type.googleapis.co/x"}}) {
    EXPECT_EQ(ProtoUtilLite::ParseTypeUrl(c.url), c.want) << c.url;
  }
}

}  // namespace
}  // namespace tool
}  // namespace korvel
