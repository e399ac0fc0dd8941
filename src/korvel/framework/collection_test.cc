/*
 * Tests Collection over a tag map: value storage reached by index, tag and identifier, pointer
 * storage that reads and writes through its pointers, and the fatal errors on misses and
 * out-of-range identifiers.
 */
#include "korvel/framework/collection.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvel {
namespace internal {
namespace {

using ::testing::ElementsAre;

std::shared_ptr<tool::TagMap> MakeMap(const std::vector<std::string>& entries) {
  return tool::TagMap::Create(entries).value();
}

TEST(CollectionTest, ValuesByIdTagAndIndex) {
  Collection<int> items(MakeMap({"a", "b", "TAG:c", "MANY:0:d", "MANY:1:e"}));
  ASSERT_EQ(items.NumEntries(), 5);
  int value = 0;
  // Fills the slots in identifier order; as the checks below show, the map puts the untagged a and
  // b first (0, 1), then MANY:0 and MANY:1 (2, 3), then TAG (4).
  for (int& item : items) item = value++;
  EXPECT_EQ(items.Index(1), 1);
  EXPECT_EQ(items.Tag("MANY"), 2);
  EXPECT_EQ(items.Get("MANY", 1), 3);
  EXPECT_EQ(items.Tag("TAG"), 4);
  EXPECT_EQ(items.Get(CollectionItemId(4)), 4);
  EXPECT_EQ(items.NumEntries("MANY"), 2);
  EXPECT_EQ(items.BeginId("MANY"), 2);
  EXPECT_EQ(items.EndId("MANY"), 4);
  EXPECT_TRUE(items.HasTag("TAG"));
  EXPECT_FALSE(items.HasTag("NONE"));
}

TEST(CollectionTest, PointerStorageDereferences) {
  std::string first = "first", second = "second";
  Collection<std::string, CollectionStorage::kStorePointer> items(2);
  items.GetPtr(0) = &first;
  items.GetPtr(1) = &second;
  EXPECT_EQ(items.Index(1), "second");
  std::vector<std::string> seen(items.begin(), items.end());
  EXPECT_THAT(seen, ElementsAre("first", "second"));
  items.Get(0) = "changed";
  EXPECT_EQ(first, "changed");
}

TEST(CollectionDeathTest, MissIsFatal) {
  Collection<int> items(MakeMap({"TAG:a"}));
  EXPECT_DEATH(items.Get("TAG", 1), "Failed to get tag \"TAG\" index 1");
  // Identifier 1 equals EndId for this one-entry map, so the bounds CHECK fires before any item is
  // reached.
  EXPECT_DEATH(items.Get(CollectionItemId(1)), "id < EndId\\(\\)");
  EXPECT_DEATH(items.Get(CollectionItemId(-1)), "BeginId\\(\\) <= id");
}

}  // namespace
}  // namespace internal
}  // namespace korvel
