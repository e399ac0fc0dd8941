/*
 * Checks tag map construction and queries: id order by tag then index, lookups outside a tag's
 * range, the three kinds of failure Create reports, comparison by tags and counts, and the
 * untagged maps made by the CreateTagMap helper.
 */
#include "korvel/framework/tag_map.h"

#include <string>
#include <vector>

#include "absl/status/status.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "korvel/framework/tool/tag_map_helper.h"

namespace korvel {
namespace tool {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

// Records a nonfatal failure with the status when Create fails, so a case still reports which map
// was bad.
std::shared_ptr<TagMap> MakeMap(const std::vector<std::string>& entries) {
  absl::StatusOr<std::shared_ptr<TagMap>> map = TagMap::Create(entries);
  EXPECT_TRUE(map.ok()) << map.status();
  return map.ok() ? *map : nullptr;
}

TEST(TagMapTest, IdsFollowTagOrderThenIndex) {
  // Untagged "b" and "a" keep their entry order as ids 0 and 1, AUDIO takes 2, and VIDEO's index 0
  // takes 3 even though its entry comes after index 1.
  auto map = MakeMap({"VIDEO:1:v1", "b", "AUDIO:a", "VIDEO:0:v0", "a"});
  EXPECT_EQ(map->NumEntries(), 5);
  EXPECT_THAT(map->Names(), ElementsAre("b", "a", "a", "v0", "v1"));
  EXPECT_EQ(map->GetId("", 0), 0);
  EXPECT_EQ(map->GetId("", 1), 1);
  // Past the untagged entries lie other tags' ids, which "" must not reach.
  EXPECT_FALSE(map->GetId("", 2).IsValid());
  EXPECT_FALSE(map->GetId("", -1).IsValid());
  EXPECT_EQ(map->GetId("AUDIO", 0), 2);
  EXPECT_EQ(map->GetId("VIDEO", 1), 4);
  EXPECT_EQ(map->NumEntries("VIDEO"), 2);
  EXPECT_EQ(map->NumEntries("MISSING"), 0);
  EXPECT_TRUE(map->HasTag("AUDIO"));
  EXPECT_FALSE(map->HasTag("MISSING"));
  // VIDEO covers ids 3 and 4, so its end is one past them.
  EXPECT_EQ(map->BeginId("VIDEO"), 3);
  EXPECT_EQ(map->EndId("VIDEO"), 5);
  EXPECT_THAT(map->CanonicalEntries(),
              ElementsAre("b", "a", "AUDIO:a", "VIDEO:0:v0", "VIDEO:1:v1"));
  EXPECT_EQ(map->DebugString(), "b\na\nAUDIO:a\nVIDEO:0:v0\nVIDEO:1:v1");
  EXPECT_EQ(map->ShortDebugString(),
            "{\"\", 2}, {\"AUDIO\", 1}, {\"VIDEO\", 2}");
}

// 'A' sorts before 'Z' by byte value, whatever the entry order.
TEST(TagMapTest, TagsSortByBytes) {
  auto map = MakeMap({"Z:z", "A:a"});
  EXPECT_EQ(map->GetId("A", 0), 0);
  EXPECT_EQ(map->GetId("Z", 0), 1);
}

TEST(TagMapTest, InvalidLookups) {
  auto map = MakeMap({"A:0:x", "A:1:y"});
  struct Case {
    const char* tag;
    int index;
  };
  // Index 2 is just past A's count of two, and the map has no untagged entries, so ("", 0) is
  // invalid too.
  for (const Case& c : {Case{"A", 5}, Case{"A", 2}, Case{"A", -1},
                        Case{"B", 0}, Case{"", 0}}) {
    EXPECT_FALSE(map->GetId(c.tag, c.index).IsValid())
        << c.tag << " " << c.index;
  }
  EXPECT_THAT(map->TagAndIndexFromId(-1), Pair("", -1));
  // Id 2 equals NumEntries(), one past the last id.
  EXPECT_THAT(map->TagAndIndexFromId(2), Pair("", -1));
  EXPECT_THAT(map->TagAndIndexFromId(1), Pair("A", 1));
}

TEST(TagMapTest, ReassignedIndexFails) {
  // Both entries name A without an index, and the expected error shows both land on index 0, so
  // the second one is rejected.
  absl::StatusOr<std::shared_ptr<TagMap>> map = TagMap::Create({"A:y", "A:x"});
  EXPECT_EQ(map.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(map.status().message(),
            "tag \"A\" index 0 already had a name \"y\" but is being "
            "reassigned a name \"x\"");
}

TEST(TagMapTest, MissingIndexFails) {
  // A single entry at index 1 needs two slots, which leaves index 0 unnamed.
  absl::StatusOr<std::shared_ptr<TagMap>> map = TagMap::Create({"A:1:y"});
  EXPECT_EQ(map.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(map.status().message(),
            "Not all indexes were assigned names.  Tag \"A\" has the "
            "following:\nindex 0 name <missing>\nindex 1 name \"y\"\n");
}

TEST(TagMapTest, GapAfterExplicitIndexFails) {
  // Two entries of the tag, but index 3 leaves 1 and 2 empty.
  absl::StatusOr<std::shared_ptr<TagMap>> map =
      TagMap::Create({"A:0:x", "A:3:y"});
  EXPECT_EQ(map.status().code(), absl::StatusCode::kFailedPrecondition);
}

TEST(TagMapTest, MalformedEntryIsReturnedUnchanged) {
  // The valid first entry does not hide the second's parse error, which Create returns as
  // INVALID_ARGUMENT.
  absl::StatusOr<std::shared_ptr<TagMap>> map = TagMap::Create({"ok", "Bad"});
  EXPECT_EQ(map.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_THAT(map.status().message(),
              HasSubstr("TAG:index:name is invalid, \"Bad\""));
}

TEST(TagMapTest, SameAsComparesTagsAndCounts) {
  auto a = MakeMap({"X:0:a", "X:1:b", "c"});
  // Same tags and counts as a (one untagged entry, two under X) with different names and entry
  // order, whereas c has only one X.
  auto b = MakeMap({"other", "X:p", "X:1:q"});
  auto c = MakeMap({"X:a", "c"});
  EXPECT_TRUE(a->SameAs(*b));
  EXPECT_TRUE(a->SameAs(*a));
  EXPECT_FALSE(a->SameAs(*c));
}

TEST(TagMapTest, CreateFromRepeatedField) {
  google::protobuf::RepeatedPtrField<std::string> entries;
  *entries.Add() = "IMAGE:image";
  *entries.Add() = "tick";
  absl::StatusOr<std::shared_ptr<TagMap>> map = TagMap::Create(entries);
  ASSERT_TRUE(map.ok());
  // The untagged "tick" comes first because the empty tag sorts before "IMAGE".
  EXPECT_THAT((*map)->CanonicalEntries(), ElementsAre("tick", "IMAGE:image"));
}

TEST(CreateTagMapTest, UntaggedNames) {
  auto empty = CreateTagMap(0);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ((*empty)->DebugString(), "empty");
  EXPECT_EQ((*empty)->ShortDebugString(), "empty");
  auto two = CreateTagMap(2);
  ASSERT_TRUE(two.ok());
  EXPECT_THAT((*two)->Names(), ElementsAre("name0", "name1"));
  // A negative count is refused with INTERNAL rather than producing an empty map.
  absl::StatusOr<std::shared_ptr<TagMap>> negative = CreateTagMap(-1);
  EXPECT_EQ(negative.status().code(), absl::StatusCode::kInternal);
  EXPECT_THAT(negative.status().message(), HasSubstr("0 <= num_entries"));
}

}  // namespace
}  // namespace tool
}  // namespace korvel
