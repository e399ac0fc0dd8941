/*
 * Tests the lock-free table and the registries built on it. The table tests cover growth at 0.7
 * load, entries keeping their address across resizes, and readers finding keys while a writer
 * inserts. They also check the power-of-two bucket count. The registry tests cover repeat and
 * conflict rules, byte-wise name order, the newest-first registry list and the fatal messages. A
 * final test walks a factory's path from alias to class name to creator, then runs the creator.
 */
#include "util/registration/registry.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "util/callback/callback.h"
#include "util/registration/lock_free_hash_table.h"
#include "util/registration/registration.h"

namespace {

using ::testing::ElementsAre;
using util_registration::internal::AliasRegistry;
using util_registration::internal::Registry;

// The table only needs a 64-bit hash of a string view, so the standard hash is enough here.
struct StdHash {
  uint64_t operator()(std::string_view s) const {
    return std::hash<std::string_view>()(s);
  }
};
using Table = zelt::internal_lockfree_hashtable::LockFreeHashTable<int, StdHash>;

TEST(LockFreeHashTableTest, GrowsAtSevenTenthsLoad) {
  Table table;
  struct Step {
    int keys;
    uint64_t buckets;
  };
  int inserted = 0;
  // A resize happens when size >= 0.7 * buckets before an insert. With 4 buckets, the third insert
  // sees size 2 < 2.8, and the fourth sees 3 and doubles to 8. Eight buckets last through the
  // sixth insert (size 5 < 5.6). The seventh insert grows to 16, which holds twelve keys (11 <
  // 11.2), and the thirteenth grows to 32.
  for (const Step& step : {Step{3, 4}, Step{6, 8}, Step{12, 16}, Step{13, 32}}) {
    while (inserted < step.keys) {
      ASSERT_TRUE(table.Insert(absl::StrCat("key", inserted), inserted).second);
      ++inserted;
    }
    EXPECT_EQ(table.bucket_count(), step.buckets) << step.keys << " keys";
  }
}

TEST(LockFreeHashTableTest, EntriesSurviveResizesAtTheSameAddress) {
  Table table;
  auto first = table.Insert("first", 1);
  for (int i = 0; i < 100; ++i) table.Insert(absl::StrCat("k", i), i);
  // Resizes relink the same nodes, so the pointer taken before 100 insertions is still the one
  // found.
  EXPECT_EQ(table.Find("first"), first.first);
  for (int i = 0; i < 100; ++i) {
    auto* entry = table.Find(absl::StrCat("k", i));
    ASSERT_NE(entry, nullptr) << i;
    EXPECT_EQ(entry->second, i);
  }
  EXPECT_EQ(table.Find("absent"), nullptr);
  // A repeated key returns the existing entry; 99 is dropped and the value stays 1.
  auto again = table.Insert("first", 99);
  EXPECT_FALSE(again.second);
  EXPECT_EQ(again.first->second, 1);
}

TEST(LockFreeHashTableTest, ReadersRunDuringInsertions) {
  Table table;
  for (int i = 0; i < 8; ++i) table.Insert(absl::StrCat("pre", i), i);
  std::atomic<bool> stop{false};
  std::atomic<int> misses{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    // Each reader keeps looking up the eight keys that were inserted before it started.
    readers.emplace_back([&] {
      while (!stop.load()) {
        for (int i = 0; i < 8; ++i) {
          if (table.Find(absl::StrCat("pre", i)) == nullptr) misses.fetch_add(1);
        }
      }
    });
  }
  // 5000 inserts force repeated resizes while the readers run, and no lookup may miss.
  for (int i = 0; i < 5000; ++i) table.Insert(absl::StrCat("new", i), i);
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(misses.load(), 0);
  EXPECT_EQ(table.size(), 5008u);
}

TEST(LockFreeHashTableDeathTest, BucketCountMustBeAPowerOfTwo) {
  // The messages come from the CHECKs in NewArray: 0 fails the lower bound, and 6 is not a power
  // of two.
  EXPECT_DEATH(Table(0), "max_size >= 1u");
  EXPECT_DEATH(Table(6), "\\(max_size - 1\\) & max_size == 0u");
}

// A creator that counts its destruction.
class Creator {
 public:
  explicit Creator(int* deleted) : deleted_(deleted) {}
  // Counting through the shared pointer shows whether RegisterStatically freed a creator. Deleting
  // through Creator* runs this virtual destructor.
  virtual ~Creator() { ++*deleted_; }

 private:
  int* deleted_;
};
struct TestRegisterer {};

TEST(RegistryTest, SameNameFromTheSameFileKeepsTheFirstCreator) {
  int deleted = 0;
  auto* first = new Creator(&deleted);
  auto token = util_registration::internal::RegisterStatically<TestRegisterer>(
      "Thing", "research/thing.h", first);
  EXPECT_TRUE(token.inserted());
  // The second path cleans to the first, so this counts as a repeat: nothing is inserted and the
  // new creator is deleted.
  token = util_registration::internal::RegisterStatically<TestRegisterer>(
      "Thing", "./research//thing.h", new Creator(&deleted));
  EXPECT_FALSE(token.inserted());
  EXPECT_EQ(deleted, 1);
  // This is the process-wide registry of the family, the one RegisterStatically wrote to.
  Registry& registry = util_registration::internal::GetRegistry<Creator>();
  EXPECT_EQ(registry.Lookup("Thing").object, first);
  EXPECT_EQ(registry.Lookup("Thing").filename, "research/thing.h");
  // Lookup alone does not set used; only factories do.
  EXPECT_FALSE(registry.Lookup("Thing").used);
}

TEST(RegistryTest, NamesAreSortedBytewise) {
  // A local registry also joins the process-wide list, but it starts empty.
  Registry registry;
  EXPECT_THAT(registry.GetNames(), ElementsAre());
  int object = 0;
  for (const char* name : {"b", "B", "a"}) {
    EXPECT_TRUE(registry.Insert(name, &object, "f.h"));
  }
  // Byte order puts the uppercase "B" before "a".
  EXPECT_THAT(registry.GetNames(), ElementsAre("B", "a", "b"));
  EXPECT_TRUE(registry.Contains("a"));
  EXPECT_FALSE(registry.Contains("c"));
}

TEST(RegistryTest, RegistriesAreListedNewestFirst) {
  // Each construction pushes onto the list, so the later registry is the head and points at the
  // earlier one.
  Registry older;
  Registry newer;
  EXPECT_EQ(Registry::registries_list(), &newer);
  EXPECT_EQ(newer.next(), &older);
}

TEST(RegistryDeathTest, ConflictsAndAbsentNamesAreFatal) {
  EXPECT_DEATH(
      {
        Registry registry;
        int object = 0;
        registry.Insert("Thing", &object, "a/thing.h");
        registry.Insert("Thing", &object, "b/thing.h");
      },
      "Object Thing is defined in different files. Please fix the name "
      "conflict.");
  EXPECT_DEATH(Registry().Lookup("Missing"),
               "Object \"Missing\" hasn't been defined; maybe you forgot to "
               "link the library containing this class,");
}

TEST(AliasRegistryTest, RepeatIsAccepted) {
  AliasRegistry aliases;
  aliases.Insert("Tracker", "AssociationTracker", "track/tracker.h");
  // The second file cleans to the first, so the repeat is accepted and the stored file keeps the
  // first spelling.
  aliases.Insert("Tracker", "AssociationTracker", "./track/tracker.h");
  EXPECT_TRUE(aliases.Contains("Tracker"));
  // Contains looks only at aliases, never at class names.
  EXPECT_FALSE(aliases.Contains("AssociationTracker"));
  EXPECT_EQ(aliases.Lookup("Tracker").first, "AssociationTracker");
  EXPECT_EQ(aliases.Lookup("Tracker").second, "track/tracker.h");
}

TEST(AliasRegistryDeathTest, Conflicts) {
  // Builds a fresh registry each time, so only the second insertion can conflict.
  auto insert_twice = [](const char* name2, const char* file2) {
    AliasRegistry aliases;
    aliases.Insert("Alias", "Name", "a.h");
    aliases.Insert("Alias", name2, file2);
  };
  EXPECT_DEATH(insert_twice("Other", "a.h"),
               "Alias Alias was defined for two different names. Please fix "
               "the alias conflict.");
  EXPECT_DEATH(insert_twice("Name", "b.h"),
               "Alias Alias is defined in two different files. Please fix the "
               "alias conflict.");
  // The file test comes first.
  EXPECT_DEATH(insert_twice("Other", "b.h"), "is defined in two different files");
  EXPECT_DEATH(AliasRegistry().Lookup("Nope"),
               "Alias Nope hasn't been defined; maybe you forgot to link the "
               "library containing this class,");
}

// A family as the pipeline's factories use it.
class Widget {
 public:
  virtual ~Widget() = default;
  virtual std::string Describe() const = 0;
};
class Gear : public Widget {
 public:
  explicit Gear(int teeth) : teeth_(teeth) {}
  std::string Describe() const override { return absl::StrCat("gear ", teeth_); }

 private:
  int teeth_;
};
using WidgetCreator = ResultCallback1<std::unique_ptr<Widget>, const int&>;
// The function the creator callback wraps; each call builds a new Gear.
std::unique_ptr<Widget> MakeGear(const int& teeth) {
  return std::make_unique<Gear>(teeth);
}

TEST(RegistrationTest, FactoryCreatesByAlias) {
  util_registration::internal::RegisterStatically<TestRegisterer>(
      "Gear", "widgets/gear.h", NewPermanentCallback(&MakeGear));
  util_registration::internal::GetAliasRegistry<Widget>().Insert(
      "Gear", "Gear", "widgets/gear.h");
  auto& aliases = util_registration::internal::GetAliasRegistry<Widget>();
  ASSERT_TRUE(aliases.Contains("Gear"));
  // Maps the alias to a class name, then the class name to its creator entry, as a factory does.
  auto& entry = util_registration::internal::GetRegistry<WidgetCreator>().Lookup(
      aliases.Lookup("Gear").first);
  entry.used = true;
  std::unique_ptr<Widget> widget =
      static_cast<WidgetCreator*>(entry.object)->Run(12);
  EXPECT_EQ(widget->Describe(), "gear 12");
}

}  // namespace
