/*
 * Exercises the three validators and both parsers with table-driven cases, checking what is
 * accepted and the exact text of each error. Output variables start at sentinel values, so the
 * rejection tests can show that a failed parse writes nothing. The limit tests pin both the
 * INTERNAL code and the RET_CHECK condition text that appears in its message.
 */
#include "korvel/framework/tool/validate_name.h"

#include <string>

#include "absl/status/status.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvel {
namespace tool {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(ValidateNameTest, NamesTagsAndNumbers) {
  // Each case pairs a validator, taken as a function pointer, with a text and the expected
  // verdict, so one table covers all three validators.
  struct Case {
    absl::Status (*validate)(absl::string_view);
    const char* text;
    bool ok;
  };
  for (const Case& c : {
           Case{ValidateName, "a", true},
           Case{ValidateName, "_x9_", true},
           Case{ValidateName, "", false},
           Case{ValidateName, "9a", false},
           Case{ValidateName, "aB", false},
           Case{ValidateName, "a-b", false},
           Case{ValidateTag, "VIDEO_2", true},
           Case{ValidateTag, "_", true},
           Case{ValidateTag, "video", false},
           Case{ValidateTag, "2A", false},
           Case{ValidateTag, "", false},
           Case{ValidateNumber, "0", true},
           Case{ValidateNumber, "7", true},
           Case{ValidateNumber, "10", true},
           Case{ValidateNumber, "02", false},
           Case{ValidateNumber, "", false},
           Case{ValidateNumber, "1a", false},
           Case{ValidateNumber, "-1", false},
       }) {
    // Streaming the text names the failing case in the test output.
    EXPECT_EQ(c.validate(c.text).ok(), c.ok) << c.text;
  }
}

TEST(ValidateNameTest, MessagesEscapeTheText) {
  // CEscape turns the embedded quote into \" and the newline into \n, and the expected literal
  // spells those escapes out.
  EXPECT_EQ(ValidateName("a\"b\n").message(),
            "Name \"a\\\"b\\n\" does not match \"[a-z_][a-z0-9_]*\".");
  EXPECT_EQ(ValidateTag("x").message(),
            "Tag \"x\" does not match \"[A-Z_][A-Z0-9_]*\".");
  EXPECT_EQ(ValidateNumber("01").message(),
            "Number \"01\" does not match \"(0|[1-9][0-9]*)\".");
}

TEST(ParseTagIndexNameTest, Accepted) {
  struct Case {
    const char* entry;
    const char* tag;
    int index;
    const char* name;
  };
  for (const Case& c : {
           // "VIDEO:10000:x" is the largest index accepted, and a bare name yields index -1.
           Case{"VIDEO:2:name_b", "VIDEO", 2, "name_b"},
           Case{"longer_name", "", -1, "longer_name"},
           Case{"TAG:name", "TAG", 0, "name"},
           Case{"VIDEO:10000:x", "VIDEO", 10000, "x"},
       }) {
    // These sentinels would show through if a successful parse skipped an output.
    std::string tag = "unset", name = "unset";
    int index = -7;
    ASSERT_TRUE(ParseTagIndexName(c.entry, &tag, &index, &name).ok())
        << c.entry;
    EXPECT_EQ(tag, c.tag) << c.entry;
    EXPECT_EQ(index, c.index) << c.entry;
    EXPECT_EQ(name, c.name) << c.entry;
  }
}

TEST(ParseTagIndexNameTest, RejectedWithoutTouchingOutputs) {
  // Each entry breaks a different rule: a leading-zero index, a lower-case tag, four pieces, an
  // upper-case bare name, an empty entry, an empty name after a tag, an empty tag, an empty name
  // after an index, and an empty index.
  for (const char* entry : {"VIDEO:02:x", "video:x", "VIDEO:x:y:z", "NAME",
                            "", "A:", ":a", "A:1:", "A::x"}) {
    std::string tag = "unset", name = "unset";
    int index = -7;
    absl::Status status = ParseTagIndexName(entry, &tag, &index, &name);
    // Every one of these entries gets the same fixed message, quoting the entry unescaped.
    EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument) << entry;
    EXPECT_EQ(status.message(),
              std::string("TAG:index:name is invalid, \"") + entry +
                  "\" does not match "
                  "\"([A-Z_][A-Z0-9_]*:((0|[1-9][0-9]*):)?)?[a-z_][a-z0-9_]*\" "
                  "(examples: \"TAG:name\" \"VIDEO:2:name_b\", "
                  "\"longer_name\").");
    EXPECT_EQ(tag, "unset");
    EXPECT_EQ(index, -7);
    EXPECT_EQ(name, "unset");
  }
}

TEST(ParseTagIndexNameTest, IndexAboveLimitIsInternal) {
  std::string tag, name;
  int index;
  // 10001 is one above the largest accepted index, which the Accepted test shows is 10000.
  absl::Status status = ParseTagIndexName("VIDEO:10001:x", &tag, &index, &name);
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  EXPECT_THAT(status.message(),
              HasSubstr("index64 <= internal::kMaxCollectionItemId"));
  // Larger than 64 bits cannot be read at all.
  status = ParseTagIndexName("VIDEO:99999999999999999999:x", &tag, &index, &name);
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  // The twenty-digit value is beyond the int64_t range, so the failure comes from the SimpleAtoi
  // check rather than from the limit check.
  EXPECT_THAT(status.message(), HasSubstr("absl::SimpleAtoi(v[1], &index64)"));
}

TEST(ParseTagIndexNameTest, MissingOutputIsInternal) {
  std::string tag;
  int index;
  // A null output is rejected before the entry is parsed, even though "a" is a valid name.
  EXPECT_EQ(ParseTagIndexName("a", &tag, &index, nullptr).code(),
            absl::StatusCode::kInternal);
}

TEST(ParseTagIndexTest, AcceptedAndRejected) {
  struct Case {
    const char* text;
    bool ok;
    const char* tag;
    int index;
  };
  for (const Case& c : {
           // Empty text and ":3" show that the tag may be empty, and "VIDEO:" shows that a
           // trailing colon with no digits is malformed.
           Case{"", true, "", 0},
           Case{"TAG", true, "TAG", 0},
           Case{"VIDEO:2", true, "VIDEO", 2},
           Case{":3", true, "", 3},
           Case{"tag", false},
           Case{"VIDEO:02", false},
           Case{"VIDEO:", false},
           Case{"A:1:2", false},
       }) {
    std::string tag;
    int index = -7;
    absl::Status status = ParseTagIndex(c.text, &tag, &index);
    EXPECT_EQ(status.ok(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(tag, c.tag) << c.text;
      EXPECT_EQ(index, c.index) << c.text;
    } else {
      EXPECT_EQ(status.message(),
                std::string("TAG:index is invalid, \"") + c.text +
                    "\" does not match "
                    "\"([A-Z_][A-Z0-9_]*)?(:(0|[1-9][0-9]*))?\" "
                    "(examples: \"TAG\" \"VIDEO:2\").");
    }
  }
  std::string tag;
  int index;
  // The same index limit applies to ParseTagIndex through the shared ParseIndex.
  EXPECT_EQ(ParseTagIndex("A:10001", &tag, &index).code(),
            absl::StatusCode::kInternal);
}

}  // namespace
}  // namespace tool
}  // namespace korvel
