/*
 * Exercises the entry helpers that the collection manager relies on. The tests build small
 * collections from synthetic signed exemplars along separate axes, so that each similarity is
 * either exact self-similarity or a known cross value. AddEntry and ClusterFixture create entries
 * whose ids, exemplars and similarity records are laid out the way the helpers expect.
 * PlaceAndRecord chains the pool update and the similarity update in the manager's order. Table
 * tests stream each case name into its failure messages, so a failing row can be found.
 */
#include "research/quillon/framework/identify/entry_utils.h"

#include <cstdint>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "research/quillon/framework/identify/object_exemplar_utils.h"
#include "research/quillon/framework/identify/similarity_utils.h"
#include "research/quillon/framework/identify/testing/collection_builders.h"

namespace quillon {
namespace {

using ::quillon::testing::Direction;
using ::quillon::testing::ExemplarOf;
using ::quillon::testing::FaceQuery;
using ::quillon::testing::FaceSignatureOf;
using ::quillon::testing::SignedExemplar;
using ::quillon::testing::SignedFace;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Appends a discovered entry of `object_id` holding one exemplar per axis
// ("0_0", "0_1", ... with records) and, when asked, a mean embedding.
ObjectCollection::Entry* AddEntry(ObjectCollection* collection,
                                  const std::string& object_id,
                                  const std::vector<int>& axes,
                                  bool with_mean = false) {
  ObjectCollection::Entry* entry = collection->add_entries();
  // After add_entries the size already counts the new entry, so each entry id equals its position:
  // the first call gives 0 and the third gives 2.
  entry->set_entry_id(collection->entries_size() - 1);
  ObjectInstance* instance = entry->mutable_object_instance();
  instance->set_object_id(object_id);
  // Entries start as DISCOVERED, so the priority-queue test counts them as discovered unless they
  // are switched to gallery later.
  instance->set_enrollment_status(ObjectIdentityExemplar::DISCOVERED);
  for (int axis : axes) {
    ObjectIdentityExemplar* e =
        instance->mutable_exemplars()->add_discovered_objects();
    *e = SignedExemplar(axis);
    // The id comes from the exemplar's index in the discovered list, so the ids of successive axes
    // follow 0, 1, 2 in order.
    e->set_exemplar_id(
        ConstructExemplarId(false, instance->exemplars().discovered_objects_size() - 1));
    (*instance->mutable_similarity_info())[e->exemplar_id()].set_exemplar_id(
        e->exemplar_id());
  }
  // The mean comes only from the first axis, so entries on different first axes have means in
  // separate directions.
  if (with_mean && !axes.empty()) {
    *instance->mutable_exemplars()->add_mean_embedding() =
        FaceQuery(Direction(axes[0]));
  }
  return entry;
}

// Covers ascending and descending order, 64-bit keys beyond the int range, and empty input.
TEST(SortIndicesTest, Table) {
  // The stale 9 shows that the output vector is replaced, not appended to.
  std::vector<int> indices = {9};
  SortIndices(std::vector<double>{3, 1, 2}, SortOrder::kAscending, &indices);
  // For {3, 1, 2} ascending, the smallest value 1 sits at index 1, then 2 at index 2, then 3 at
  // index 0.
  EXPECT_THAT(indices, ElementsAre(1, 2, 0));
  SortIndices(std::vector<double>{3, 1, 2}, SortOrder::kDescending, &indices);
  EXPECT_THAT(indices, ElementsAre(0, 2, 1));
  // 2^40 does not fit in an int; the expected order 1, 0 shows the keys are compared as int64
  // values.
  SortIndices(std::vector<int64_t>{int64_t{1} << 40, -5}, SortOrder::kAscending,
              &indices);
  EXPECT_THAT(indices, ElementsAre(1, 0));
  SortIndices(std::vector<double>{}, SortOrder::kAscending, &indices);
  EXPECT_TRUE(indices.empty());
}

TEST(GetDesiredEntryIdTest, FirstPinnedRecordGalleryFirst) {
  ObjectInstance object;
  object.mutable_exemplars()->add_discovered_objects()->set_exemplar_id("0_0");
  object.mutable_exemplars()->add_gallery_objects()->set_exemplar_id("1_0");
  // With no record pinning an entry, the result is -1.
  EXPECT_EQ(GetDesiredEntryId(object), -1);
  (*object.mutable_similarity_info())["0_0"].set_specified_entry_id(3);
  // Once the discovered record is pinned to entry 3, that entry is returned.
  EXPECT_EQ(GetDesiredEntryId(object), 3);
  (*object.mutable_similarity_info())["1_0"].set_specified_entry_id(5);
  // With both records pinned, the gallery record's 5 wins over the discovered record's 3.
  EXPECT_EQ(GetDesiredEntryId(object), 5);
}

// Entries 0 to 3 carry timestamps 100, 150, 120 and 200; entry 4 has never been seen, and entry 5
// is a gallery entry.
TEST(GetEntryPriorityQueueTest, WorkedExampleAndNeverSeenEntries) {
  ObjectCollection collection;
  AddEntry(&collection, "1", {0}, true)->set_last_seen_timestamp(100);
  AddEntry(&collection, "2", {1})->set_last_seen_timestamp(150);
  AddEntry(&collection, "3", {2})->set_last_seen_timestamp(120);
  AddEntry(&collection, "4", {3})->set_last_seen_timestamp(200);  // now
  AddEntry(&collection, "5", {4});                               // never seen
  ObjectCollection::Entry* gallery = AddEntry(&collection, "6", {5});
  gallery->mutable_object_instance()->set_enrollment_status(
      ObjectIdentityExemplar::GALLERY_ENROLLED);
  gallery->set_last_seen_timestamp(0);

  std::vector<int> queue;
  int discovered = 0;
  ASSERT_TRUE(
      GetEntryPriorityQueue(200, true, collection, &queue, &discovered).ok());
  // Priorities: never seen 0, 120 - 51 = 69, 150 - 51 = 99, 100.
  EXPECT_THAT(queue, ElementsAre(4, 2, 1, 0));
  // The count covers discovered entries only: six entries minus the gallery one gives 5.
  EXPECT_EQ(discovered, 5);

  // With replacement disallowed, the queue is empty but the discovered count is still filled in.
  ASSERT_TRUE(
      GetEntryPriorityQueue(200, false, collection, &queue, &discovered).ok());
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(discovered, 5);

  // The common form's timestamp -1: only never-seen entries qualify.
  ASSERT_TRUE(
      GetEntryPriorityQueue(-1, true, collection, &queue, &discovered).ok());
  EXPECT_THAT(queue, ElementsAre(4));
}

// The candidate axis decides similarity to the means: 8 matches entry 3's mean, while 20 lies on
// neither mean's axis.
TEST(DetermineEntryIdToUpdateTest, Table) {
  // Entries: 0 "1" two exemplars, 1 "1" one exemplar, 2 "2" with a mean of
  // axis 7, 3 "2" with a mean of axis 8, 4 "3" empty.
  ObjectCollection collection;
  AddEntry(&collection, "1", {0, 1});
  AddEntry(&collection, "1", {2});
  AddEntry(&collection, "2", {7}, true);
  AddEntry(&collection, "2", {8}, true);
  AddEntry(&collection, "3", {});
  struct Case {
    const char* name;
    std::string object_id;
    int desired;
    int candidate_axis;
    int want;
  };
  for (const Case& c : {
           // An object with no entry gets the id one past the last entry, here 5, which marks a
           // new entry.
           Case{"new object", "9", -1, 0, 5},
           Case{"least filled entry of the object", "1", -1, 0, 1},
           Case{"most similar mean", "2", -1, 8, 3},
           Case{"first entry improving on -1", "2", -1, 20, 2},
           Case{"desired entry kept", "1", 0, 0, 0},
           Case{"desired empty entry of another object", "1", 4, 0, 4},
           Case{"desired entry out of range is recomputed", "9", 12, 0, 5},
       }) {
    // The candidate's desired entry arrives through info.entry_id, and the result is written back
    // to the same field.
    CandidateExemplarInfo info;
    info.object_id = c.object_id;
    info.entry_id = c.desired;
    ASSERT_TRUE(DetermineEntryIdToUpdate(collection,
                                         SignedExemplar(c.candidate_axis), &info)
                    .ok())
        << c.name;
    EXPECT_EQ(info.entry_id, c.want) << c.name;
  }
}

// A desired entry that holds a different object id is an internal error, not a silent
// recomputation.
TEST(DetermineEntryIdToUpdateTest, DesiredEntryOfAnotherObjectFails) {
  ObjectCollection collection;
  AddEntry(&collection, "1", {0});
  CandidateExemplarInfo info;
  info.object_id = "2";
  info.entry_id = 0;
  absl::Status status =
      DetermineEntryIdToUpdate(collection, SignedExemplar(0), &info);
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  // The message carries the failed equality check on object ids.
  EXPECT_THAT(status.message(), HasSubstr("== object_id"));
}

// The entry also gets an iconic index, so the byte-size check shows that every part of the
// exemplars is cleared, not just the lists.
TEST(ClearEntryTest, EmptiesTheEntryButKeepsIdAndRecords) {
  ObjectCollection collection;
  ObjectCollection::Entry* entry = AddEntry(&collection, "4", {0, 1}, true);
  entry->mutable_object_instance()->mutable_exemplars()->add_iconic_exemplar_indices(0);
  // One timestamp, 500, is written to the replaced, seen and updated fields alike.
  ClearEntry(500, entry);
  EXPECT_TRUE(CanEntryBeReplaced(*entry));
  EXPECT_EQ(entry->object_instance().exemplars().ByteSizeLong(), 0u);
  EXPECT_EQ(entry->object_instance().object_id(), "4");
  // The two similarity records of "0_0" and "0_1" survive the clear.
  EXPECT_EQ(entry->object_instance().similarity_info_size(), 2);
  EXPECT_EQ(entry->last_replaced_timestamp(), 500);
  EXPECT_EQ(entry->last_seen_timestamp(), 500);
  EXPECT_EQ(entry->last_updated_timestamp(), 500);
}

// The instance has three gallery exemplars, and only "1_0" has a record, marked selected.
TEST(InitializeGalleryObjectEntryTest, RepresentativeMeanAndRecord) {
  ObjectInstance instance;
  instance.set_object_id("7");
  for (int axis : {0, 1, 2}) {
    ObjectIdentityExemplar* e = instance.mutable_exemplars()->add_gallery_objects();
    *e = SignedExemplar(axis);
    e->set_exemplar_id(ConstructExemplarId(true, axis));
  }
  (*instance.mutable_similarity_info())["1_0"].set_selected(true);
  const Signature mean = FaceQuery(Direction(0, 1, 0.8));
  ObjectCollection::Entry entry;
  entry.set_id_occur_count(4);
  // id_occur_count starts at 4 to show that initialization resets it.
  ASSERT_TRUE(InitializeGalleryObjectEntry(3, mean, instance, &entry).ok());
  EXPECT_EQ(entry.entry_id(), 3);
  EXPECT_EQ(entry.id_occur_count(), 0);
  const ObjectInstance& held = entry.object_instance();
  EXPECT_EQ(held.object_id(), "7");
  EXPECT_EQ(held.enrollment_status(), ObjectIdentityExemplar::GALLERY_ENROLLED);
  // Only the exemplar with the selected record is held; the other two are left for later
  // admission.
  ASSERT_EQ(held.exemplars().gallery_objects_size(), 1);
  EXPECT_EQ(held.exemplars().gallery_objects(0).exemplar_id(), "1_0");
  EXPECT_EQ(held.exemplars().gallery_objects(0).enrollment_status(),
            ObjectIdentityExemplar::GALLERY_ENROLLED);
  ASSERT_EQ(held.exemplars().mean_embedding_size(), 1);
  // The mean keeps the count of all three gallery exemplars, even though the entry holds one.
  EXPECT_EQ(held.exemplars().mean_embedding(0).num_embeddings(), 3);
  EXPECT_THAT(held.exemplars().iconic_exemplar_indices(), ElementsAre(0));
  EXPECT_TRUE(held.similarity_info().at("1_0").selected());

  // With no similarity record there is no exemplar to seed the entry, and the call fails with an
  // internal error.
  instance.clear_similarity_info();
  ObjectCollection::Entry other;
  EXPECT_EQ(InitializeGalleryObjectEntry(0, mean, instance, &other).code(),
            absl::StatusCode::kInternal);
}

// Places `candidate` like the collection manager does and records its
// similarities.
absl::Status PlaceAndRecord(int axis, const CandidateExemplarInfo& info,
                            ObjectCollection* collection) {
  // The same axis feeds both the stored exemplar and the query signature, so a slot compared with
  // itself scores 1.0.
  const ObjectIdentityExemplar candidate = SignedExemplar(axis);
  const Signature signature = FaceQuery(Direction(axis));
  absl::Status placed = UpdateExemplarPool(candidate, signature, info, collection);
  if (!placed.ok()) return placed;
  // Similarities are recorded only after the exemplar is in the pool, so the new slot already has
  // a row to fill; this runs without the manager's quality-score step.
  return UpdateAllEntrySimilarities(signature, info, collection);
}

// Three placements leave entry 0 with axes 0 and 2 in slots 0 and 1, and entry 1 with axis 1.
TEST(UpdateAllEntrySimilaritiesTest, RowsStaySquareAsEntriesAndSlotsFill) {
  ObjectCollection collection;
  CandidateExemplarInfo info;
  info.object_id = "1";
  info.entry_id = 0;
  info.exemplar_index = 0;
  // is_new_entry with entry ids 0 and then 1 appends the entries in that order.
  info.is_new_entry = true;
  ASSERT_TRUE(PlaceAndRecord(0, info, &collection).ok());
  info.object_id = "2";
  info.entry_id = 1;
  ASSERT_TRUE(PlaceAndRecord(1, info, &collection).ok());
  info.object_id = "1";
  info.entry_id = 0;
  info.exemplar_index = 1;
  info.is_new_entry = false;
  ASSERT_TRUE(PlaceAndRecord(2, info, &collection).ok());

  const double orthogonal =
      GetSimilarityScore(SignedFace(0), FaceQuery(Direction(1)));
  // Returns, for one record, one row per entry, and each row has one value per discovered exemplar
  // of that entry.
  const auto rows = [&](int entry, const char* id) {
    std::vector<std::vector<double>> out;
    for (const auto& row : collection.entries(entry)
                               .object_instance()
                               .similarity_info()
                               .at(id)
                               .similarity_info()
                               .entry_similarities()) {
      out.emplace_back(row.discovered_exemplar_similarities().begin(),
                       row.discovered_exemplar_similarities().end());
    }
    return out;
  };
  using Rows = std::vector<std::vector<double>>;
  // Axis 0 against entry 0's axes 0 and 2 gives 1.0 and the cross value; against entry 1's axis 1
  // it gives the cross value.
  EXPECT_EQ(rows(0, "0_0"), (Rows{{1.0, orthogonal}, {orthogonal}}));
  EXPECT_EQ(rows(0, "0_1"), (Rows{{orthogonal, 1.0}, {orthogonal}}));
  EXPECT_EQ(rows(1, "0_0"), (Rows{{orthogonal, orthogonal}, {1.0}}));

  // Overwriting slot 0 of entry 0 with axis 1 updates the others' rows.
  info.exemplar_index = 0;
  // Overwriting slot 0 of entry 0 with axis 1 must also rewrite entry 1's row for that slot.
  ASSERT_TRUE(PlaceAndRecord(1, info, &collection).ok());
  const double same =
      GetSimilarityScore(SignedFace(1), FaceQuery(Direction(1)));
  // Entry 1's axis-1 exemplar now meets axis 1 in slot 0; that pair scores `same`, computed from
  // two separate signatures, rather than the 1.0 kept for a slot against itself.
  EXPECT_EQ(rows(1, "0_0"), (Rows{{same, orthogonal}, {1.0}}));
  EXPECT_EQ(rows(0, "0_0"), (Rows{{1.0, orthogonal}, {same}}));
}

TEST(UpdateEntryValueScoreTest, SumsValuesAndRaisesTheCandidateMaxima) {
  ObjectCollection collection;
  AddEntry(&collection, "1", {0, 1});
  CandidateExemplarInfo candidate;
  candidate.object_id = "1";
  candidate.entry_id = 0;
  // Slot 2 lies past the two stored exemplars, so the candidate joins the entry instead of
  // overwriting one.
  candidate.exemplar_index = 2;
  const Signature signature = FaceQuery(Direction(0, 2, 0.6));
  double value = -5;
  double intra = 0.99;  // only raised
  double inter = -1;
  ASSERT_TRUE(UpdateEntryValueScore(collection.entries(0), 0, candidate,
                                    signature, &value, &intra, &inter)
                  .ok());
  // For the same object only the intra maximum can move; it stays at 0.99 because neither
  // similarity beats it, and inter stays at -1.
  EXPECT_EQ(intra, 0.99);
  EXPECT_EQ(inter, -1);
  // Stored maxima are 0 (no statistics yet): each exemplar's intra maximum
  // becomes its similarity s to the candidate, worth 0.5 (1 - s).
  const double s0 = GetSimilarityScore(SignedFace(0), signature);
  const double s1 = GetSimilarityScore(SignedFace(1), signature);
  // The -5 starting value is overwritten, not added to.
  EXPECT_NEAR(value, 0.5 * (1 - s0) + 0.5 * (1 - s1), 1e-12);

  // For another object the roles swap: intra is left alone and inter rises to the larger
  // similarity, which is s0.
  candidate.object_id = "2";
  intra = -1;
  ASSERT_TRUE(UpdateEntryValueScore(collection.entries(0), 0, candidate,
                                    signature, &value, &intra, &inter)
                  .ok());
  EXPECT_EQ(intra, -1);
  EXPECT_DOUBLE_EQ(inter, s0);
}

// Entries holding one discovered exemplar each, for clustering: entries on
// the same axis are near-duplicates (similarity about 0.99), others are
// orthogonal (about 0.5).
struct ClusterEntryInput {
  std::string object_id;
  int axis;
  int64_t id_occur_count;
  bool gallery;
};

// A gallery input moves its single exemplar to the gallery list as "1_0" and rebuilds the records
// to match.
ObjectCollection ClusterFixture(const std::vector<ClusterEntryInput>& inputs) {
  ObjectCollection collection;
  for (const ClusterEntryInput& in : inputs) {
    ObjectCollection::Entry* entry = AddEntry(&collection, in.object_id, {in.axis});
    entry->set_id_occur_count(in.id_occur_count);
    if (in.gallery) {
      ObjectInstance* instance = entry->mutable_object_instance();
      instance->set_enrollment_status(ObjectIdentityExemplar::GALLERY_ENROLLED);
      *instance->mutable_exemplars()->add_gallery_objects() =
          instance->exemplars().discovered_objects(0);
      instance->mutable_exemplars()->mutable_gallery_objects(0)->set_exemplar_id(
          "1_0");
      instance->mutable_exemplars()->clear_discovered_objects();
      instance->clear_similarity_info();
      (*instance->mutable_similarity_info())["1_0"].set_exemplar_id("1_0");
    }
  }
  return collection;
}

std::vector<std::string> Ids(const ObjectCollection& collection) {
  std::vector<std::string> ids;
  for (const auto& entry : collection.entries()) {
    ids.push_back(entry.object_instance().object_id());
  }
  return ids;
}

// The expected list holds the object ids of the entries in order after clustering.
TEST(ClusterEntriesTest, Table) {
  struct Case {
    const char* name;
    std::vector<ClusterEntryInput> inputs;
    int64_t max_object_id;
    std::vector<std::string> want;
  };
  for (const Case& c : {
           // "The more observed id wins": 7 and 4 lie on the same axis, and 4 has the higher count
           // (10 against 3), so both become "4"; "5" lies on another axis and stays.
           Case{"single entry keeps its id", {{"3", 0, 0, false}}, 3, {"3"}},
           Case{"the more observed id wins",
                {{"7", 0, 3, false}, {"4", 0, 10, false}, {"5", 1, 1, false}},
                7,
                {"4", "4", "5"}},
           Case{"gallery id wins whatever the counts",
                {{"9", 0, 50, false}, {"2", 0, 0, true}},
                9,
                {"2", "2"}},
           Case{"two gallery entries never merge",
                {{"1", 0, 0, true}, {"2", 0, 0, true}},
                2,
                {"1", "2"}},
           Case{"an id taken elsewhere gives way to a new id",
                {{"3", 0, 1, false}, {"3", 1, 1, false}},
                3,
                {"3", "4"}},
       }) {
    ObjectCollection collection = ClusterFixture(c.inputs);
    ASSERT_TRUE(ClusterEntries(ObjectCollectionManagerConfig(), c.max_object_id,
                               &collection)
                    .ok())
        << c.name;
    EXPECT_EQ(Ids(collection), c.want) << c.name;
  }
}

// Entry 0 starts as UNKNOWN_OBJECT_ENROLLMENT to show that renaming sets it to DISCOVERED.
TEST(ClusterEntriesTest, RenamedEntryLosesItsCountAndBecomesDiscovered) {
  ObjectCollection collection =
      ClusterFixture({{"7", 0, 3, false}, {"4", 0, 10, false}});
  collection.mutable_entries(0)->mutable_object_instance()->set_enrollment_status(
      ObjectIdentityExemplar::UNKNOWN_OBJECT_ENROLLMENT);
  ASSERT_TRUE(
      ClusterEntries(ObjectCollectionManagerConfig(), 7, &collection).ok());
  EXPECT_EQ(collection.entries(0).id_occur_count(), 0);
  EXPECT_EQ(collection.entries(1).id_occur_count(), 10);
  EXPECT_EQ(collection.entries(0).object_instance().enrollment_status(),
            ObjectIdentityExemplar::DISCOVERED);
  // Clustering also leaves a quality score on the collection.
  EXPECT_TRUE(collection.has_quality_score());
}

// Cosines 0.52 and 0.56 give about 0.76 and 0.78, on either side of the 0.77 threshold.
TEST(ClusterEntriesTest, ThresholdDecidesOnTheAverageEntrySimilarity) {
  // Two entries whose faces have cosine c: similarity about (1 + c) / 2,
  // so 0.77 lies between c = 0.52 and c = 0.56.
  for (const auto& [cosine, merged] :
       {std::pair{0.5, false}, std::pair{0.52, false}, std::pair{0.56, true},
        std::pair{0.6, true}}) {
    ObjectCollection collection;
    // The entries are built with no axes and given their exemplars by hand, so each holds exactly
    // one face with a chosen cosine.
    ObjectCollection::Entry* a = AddEntry(&collection, "1", {});
    ObjectCollection::Entry* b = AddEntry(&collection, "2", {});
    *a->mutable_object_instance()->mutable_exemplars()->add_discovered_objects() =
        ExemplarOf({SignedFace(0)});
    *b->mutable_object_instance()->mutable_exemplars()->add_discovered_objects() =
        ExemplarOf({SignedFace(FaceSignatureOf(Direction(0, 1, cosine)))});
    for (auto* entry : {a, b}) {
      entry->mutable_object_instance()->mutable_exemplars()
          ->mutable_discovered_objects(0)->set_exemplar_id("0_0");
      (*entry->mutable_object_instance()->mutable_similarity_info())["0_0"];
    }
    ASSERT_TRUE(
        ClusterEntries(ObjectCollectionManagerConfig(), 2, &collection).ok());
    // A merge shows up as entry 1 taking the id "1".
    EXPECT_EQ(Ids(collection)[1] == "1", merged) << cosine;
  }
}

// CANONICAL mode makes the similarity matrix fail, and ClusterEntries passes the error on with its
// code and message unchanged.
TEST(ClusterEntriesTest, MatrixErrorsPassOn) {
  ObjectCollection collection = ClusterFixture({{"1", 0, 0, false}, {"2", 1, 0, false}});
  ObjectCollectionManagerConfig config;
  config.mutable_cluster_config()->set_entry_similarity_mode(
      ClusterEntriesConfig::CANONICAL);
  absl::Status status = ClusterEntries(config, 2, &collection);
  EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_THAT(status.message(), HasSubstr("QuillonError: "));
}

}  // namespace
}  // namespace quillon
