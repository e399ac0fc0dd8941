/*
 * Tests for the collection utilities. They cover turning grouped appearances into object instances
 * and scoring a query appearance against every entry of a collection. They also check the matching
 * configuration, the mean embedding confidence and the value and quality scores. The remaining
 * tests cover the largest numeric object id and conversion between Human and Object. Small helpers
 * build face appearances, entries with faces at chosen cosines and a confidence fixture shared by
 * two tests. Each test calls the function under test directly and checks either its outputs or the
 * status code and a substring of the failing check.
 */
#include "research/quillon/framework/identify/object_collection_utils.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "research/quillon/framework/identify/object_exemplar_utils.h"
#include "research/quillon/framework/identify/similarity_utils.h"
#include "research/quillon/framework/identify/testing/collection_builders.h"

namespace quillon {
namespace {

using ::quillon::testing::AppearanceOf;
using ::quillon::testing::Direction;
using ::quillon::testing::ExemplarOf;
using ::quillon::testing::FaceQuery;
using ::quillon::testing::FaceSignatureOf;
using ::quillon::testing::SignedFace;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

// Builds an appearance holding one signed face built on `axis`, so faces made with different axes
// are distinct; every caller here keeps the default cosine.
Appearance FaceAppearance(int axis, double cosine = 1.0) {
  return AppearanceOf({SignedFace(FaceSignatureOf(Direction(axis, 100, cosine)))});
}

// Takes the detection by value and returns the copy with one more DISTILLED_NORM confidence, so
// the caller's detection stays unchanged.
Detection WithConfidence(Detection detection, double confidence) {
  EmbeddingConfidence* c =
      detection.mutable_face_detection()->add_embedding_confidences();
  c->set_confidence_source_type(EmbeddingConfidence::DISTILLED_NORM);
  c->set_confidence(confidence);
  return detection;
}

// Group ids {5, 7, 5} put appearances 0 and 2 into one object and appearance 1 into another;
// object ids, node ids, must_add and entry ids come from the matching EntryInfo.
TEST(AppearancesToObjectInstancesTest, GroupsBecomeObjects) {
  const std::vector<Appearance> appearances = {
      FaceAppearance(0), FaceAppearance(1), FaceAppearance(2)};
  std::vector<EntryInfo> infos(3);
  infos[0].object_id = infos[2].object_id = "6";
  infos[0].node_id = "n0";
  infos[2].node_id = "n2";
  infos[2].must_add = true;
  infos[2].entry_id = 4;
  infos[1].is_duplicate_object = true;
  std::vector<ObjectInstance> objects(1);  // appended to, not cleared
  // The stale pair {9, {9}} is expected to be gone afterwards, so the map is replaced rather than
  // merged.
  std::map<int, std::vector<int>> index_map = {{9, {9}}};
  ASSERT_TRUE(AppearancesToObjectInstances(appearances, infos, {5, 7, 5},
                                           &objects, &index_map)
                  .ok());
  // Keys follow the order in which groups first appear (group 5 gives 0, group 7 gives 1), and
  // values list the appearance indices of each group.
  EXPECT_THAT(index_map, ElementsAre(Pair(0, ElementsAre(0, 2)),
                                     Pair(1, ElementsAre(1))));
  ASSERT_EQ(objects.size(), 3u);
  // objects[0] is the pre-existing default instance, so the new objects start at index 1.
  const ObjectInstance& first = objects[1];
  EXPECT_EQ(first.object_id(), "6");
  EXPECT_EQ(first.object_class(), Object::HUMAN);
  ASSERT_EQ(first.exemplars().discovered_objects_size(), 2);
  // The second member of group 5 becomes discovered exemplar "0_1", the id
  // ConstructExemplarId(false, 1) builds.
  EXPECT_EQ(first.exemplars().discovered_objects(1).exemplar_id(), "0_1");
  EXPECT_EQ(first.exemplars().discovered_objects(1).appearance_node_id(), "n2");
  EXPECT_EQ(first.exemplars().discovered_objects(1).enrollment_status(),
            ObjectIdentityExemplar::DISCOVERED);
  const ExemplarAndSimilarityInfo& record = first.similarity_info().at("0_1");
  EXPECT_TRUE(record.must_add());
  EXPECT_EQ(record.specified_entry_id(), 4);
  // The first member has no entry_id set, and its record reports -1.
  EXPECT_EQ(first.similarity_info().at("0_0").specified_entry_id(), -1);
  EXPECT_TRUE(objects[2].similarity_info().at("0_0").is_duplicate_object());
  // Group 7's only EntryInfo carries no object_id, so its object keeps an empty id.
  EXPECT_EQ(objects[2].object_id(), "");
}

// Each case breaks one consistency rule and must fail with kInternal naming that check.
TEST(AppearancesToObjectInstancesTest, InconsistentInputsAreErrors) {
  const std::vector<Appearance> appearances = {
      FaceAppearance(0), FaceAppearance(1), FaceAppearance(2)};
  std::vector<EntryInfo> infos(3);
  infos[0].object_id = "1";
  infos[2].object_id = "2";
  std::vector<ObjectInstance> objects;
  std::map<int, std::vector<int>> index_map;
  struct Case {
    std::vector<Appearance> appearances;
    std::vector<EntryInfo> infos;
    std::vector<int> groups;
    const char* check;
  };
  // Case 1 gives appearances 0 and 2 the same group but object ids "1" and "2"; cases 2 and 3
  // shorten the group ids or the infos; case 4 passes an appearance without detections.
  for (const Case& c : {
           Case{appearances, infos, {5, 7, 5},
                "entry_info[i].object_id == entry_info[index].object_id"},
           Case{appearances, infos, {5, 7},
                "appearances.size() == group_id.size()"},
           Case{appearances, std::vector<EntryInfo>(2), {1, 2, 3},
                "appearances.size() == entry_info.size()"},
           Case{{Appearance()}, std::vector<EntryInfo>(1), {1}, "no detection"},
       }) {
    // objects and index_map are reused across cases, because only the status is inspected.
    absl::Status status = AppearancesToObjectInstances(
        c.appearances, c.infos, c.groups, &objects, &index_map);
    EXPECT_EQ(status.code(), absl::StatusCode::kInternal) << c.check;
    EXPECT_THAT(status.message(), HasSubstr(c.check));
  }
}

// An entry whose discovered exemplars hold faces at the given cosines to
// axis 0 (each in its own plane).
ObjectCollection::Entry EntryWithFaces(const std::vector<double>& cosines) {
  ObjectCollection::Entry entry;
  ObjectExemplars* exemplars =
      entry.mutable_object_instance()->mutable_exemplars();
  for (size_t i = 0; i < cosines.size(); ++i) {
    *exemplars->add_discovered_objects() = ExemplarOf(
        {SignedFace(FaceSignatureOf(Direction(0, 1 + i, cosines[i])))});
  }
  return entry;
}

// The raw scores of the exemplars of entry `e` against FaceAppearance(0), the
// query of the matching tests.
std::vector<double> RawScoresOfEntry(const ObjectCollection& collection,
                                     int e) {
  // A failing call fails the test through EXPECT_TRUE but still returns whatever scores were
  // gathered.
  std::vector<double> raw;
  EXPECT_TRUE(
      GetRawExemplarScores(collection.entries(e).object_instance().exemplars(),
                           FaceQuery(Direction(0)), &raw)
          .ok());
  return raw;
}

// The score vector holds one score per entry plus a trailing score, which the later tests show is
// the smallest 1 - score over the entries.
TEST(ObjectCollectionMatchingTest, EmptyCollectionAndUnsignedAppearances) {
  std::vector<double> scores;
  ASSERT_TRUE(ObjectCollectionMatching(ObjectCollection(), FaceAppearance(0),
                                       0.7, 0, -1, &scores)
                  .ok());
  // With no entries the trailing score is 1.0.
  EXPECT_THAT(scores, ElementsAre(1.0));

  ObjectCollection collection;
  *collection.add_entries() = EntryWithFaces({1.0});
  *collection.add_entries() = EntryWithFaces({0.5});
  // A face detection with no signature, so it cannot be compared with any exemplar.
  Detection unsigned_face;
  unsigned_face.mutable_face_detection();
  ASSERT_TRUE(ObjectCollectionMatching(collection, AppearanceOf({unsigned_face}),
                                       0.7, 0, -1, &scores)
                  .ok());
  // Each entry falls back to 0.5, and the trailing score is 1 - 0.5.
  EXPECT_THAT(scores, ElementsAre(0.5, 0.5, 0.5));
}

// Passing the raw score itself as the neutral similarity must map it to 0.5, since raw^(log 0.5 /
// log raw) = 0.5.
TEST(ObjectCollectionMatchingTest, NeutralSimilarityMapsToOneHalf) {
  ObjectCollection collection;
  *collection.add_entries() = EntryWithFaces({0.4});
  const Appearance query = FaceAppearance(0);
  const std::vector<double> raw = RawScoresOfEntry(collection, 0);
  ASSERT_EQ(raw.size(), 1u);
  std::vector<double> scores;
  ASSERT_TRUE(
      ObjectCollectionMatching(collection, query, raw[0], 0, -1, &scores).ok());
  ASSERT_EQ(scores.size(), 2u);
  EXPECT_NEAR(scores[0], 0.5, 1e-12);
  EXPECT_NEAR(scores[1], 0.5, 1e-12);
}

// The test expects the mean of the best three of nine raw scores (three being the square root of
// nine), raised to the neutral exponent.
TEST(ObjectCollectionMatchingTest, MeanOfTheBestSquareRootOfScores) {
  // Nine exemplars: the best three count; one exemplar counts alone.
  const std::vector<double> nine = {0.1, 0.9, 0.2, 0.8, 0.3, 0.7, 0.4, 0.6, 0.5};
  ObjectCollection collection;
  *collection.add_entries() = EntryWithFaces(nine);
  *collection.add_entries() = EntryWithFaces({0.3});
  const Appearance query = FaceAppearance(0);
  std::vector<std::vector<double>> raw = {RawScoresOfEntry(collection, 0),
                                          RawScoresOfEntry(collection, 1)};
  ASSERT_EQ(raw[0].size(), 9u);
  ASSERT_EQ(raw[1].size(), 1u);
  // Sorting in descending order through reverse iterators puts the best three scores first.
  std::sort(raw[0].rbegin(), raw[0].rend());
  // This exponent maps a raw score equal to the neutral 0.7 onto 0.5, since 0.7^exponent = 0.5.
  const double exponent = std::log(0.5) / std::log(0.7);
  const double first = std::pow((raw[0][0] + raw[0][1] + raw[0][2]) / 3, exponent);
  const double second = std::pow(raw[1][0], exponent);
  std::vector<double> scores;
  ASSERT_TRUE(
      ObjectCollectionMatching(collection, query, 0.7, 0, -1, &scores).ok());
  EXPECT_THAT(scores, ElementsAre(::testing::DoubleNear(first, 1e-12),
                                  ::testing::DoubleNear(second, 1e-12),
                                  ::testing::DoubleNear(
                                      std::min(1 - first, 1 - second), 1e-12)));
}

// Entry 0 was updated at time 0 and the query time is 10'000'000; the test expects its neutral to
// rise by 0.2 * exp(-0.0001 * 10).
TEST(ObjectCollectionMatchingTest, RecentUpdatesRaiseTheNeutralSimilarity) {
  ObjectCollection collection;
  *collection.add_entries() = EntryWithFaces({0.4});
  *collection.add_entries() = EntryWithFaces({0.4});
  collection.mutable_entries(0)->set_last_updated_timestamp(0);
  const Appearance query = FaceAppearance(0);
  const std::vector<double> raw = RawScoresOfEntry(collection, 0);
  ASSERT_EQ(raw.size(), 1u);
  std::vector<double> scores;
  ASSERT_TRUE(ObjectCollectionMatching(collection, query, 0.7, 0.2,
                                       10'000'000, &scores)
                  .ok());
  // 0.7 + exp(-0.001) * 0.2 is about 0.8998, so entry 0 is judged against a higher neutral than
  // entry 1.
  const double neutral = 0.7 + std::exp(-0.0001 * 10) * 0.2;
  EXPECT_NEAR(scores[0], std::pow(raw[0], std::log(0.5) / std::log(neutral)),
              1e-12);
  // Never updated: no raise.
  EXPECT_NEAR(scores[1], std::pow(raw[0], std::log(0.5) / std::log(0.7)), 1e-12);

  // An update time of 10 after a query time of 5 gives a negative gap, which the time_gap >= 0
  // check rejects.
  collection.mutable_entries(0)->set_last_updated_timestamp(10);
  absl::Status status =
      ObjectCollectionMatching(collection, query, 0.7, 0.2, 5, &scores);
  EXPECT_THAT(status.message(), HasSubstr("time_gap >= 0"));
}

TEST(ObjectCollectionMatchingTest, NoNanFromUndeterminedOrBadNeutral) {
  // A mean embedding in another header form compares as -1: a score of 0,
  // not NaN.
  ObjectCollection collection;
  *collection.add_entries()
       ->mutable_object_instance()
       ->mutable_exemplars()
       ->add_mean_embedding()
       ->mutable_face_signature() = FaceSignatureOf(Direction(0), false);
  // The entry has no exemplars, so only its mean embedding is scored, and the trailing score is 1
  // - 0.
  const Appearance query = FaceAppearance(0);
  std::vector<double> scores;
  ASSERT_TRUE(
      ObjectCollectionMatching(collection, query, 0.7, 0, -1, &scores).ok());
  EXPECT_THAT(scores, ElementsAre(0.0, 1.0));

  *collection.add_entries() = EntryWithFaces({0.4});
  // These neutrals leave log(neutral) in the expected exponent at zero, undefined or positive, and
  // each must be rejected as kInvalidArgument.
  for (double neutral : {1.0, 0.0, 1.5}) {
    absl::Status status =
        ObjectCollectionMatching(collection, query, neutral, 0, -1, &scores);
    EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument) << neutral;
  }
  // The time raise may push the neutral similarity to 1.
  collection.mutable_entries(1)->set_last_updated_timestamp(0);
  // At a gap of 0 the whole raise applies: 0.7 + 0.5 = 1.2, which is not below 1.
  EXPECT_EQ(
      ObjectCollectionMatching(collection, query, 0.7, 0.5, 0, &scores).code(),
      absl::StatusCode::kInvalidArgument);
}

// A configuration passes the check exactly when matching accepts it, for an
// entry updated at that very moment, one updated a second before and one
// never updated.
TEST(ValidateCollectionMatchingTest, AgreesWithMatching) {
  struct Case {
    double neutral;
    double limit;
    bool ok;
  };
  ObjectCollection collection;
  *collection.add_entries() = EntryWithFaces({0.4});
  *collection.add_entries() = EntryWithFaces({0.4});
  collection.mutable_entries(0)->set_last_updated_timestamp(0);
  const Appearance query = FaceAppearance(0);
  // With neutral 0.7, a limit is accepted only while 0.7 + limit stays strictly inside (0, 1):
  // 0.29 gives 0.99 and passes, 0.3 gives 1.0 and fails, -0.7 gives 0 and fails.
  for (const Case& c : {Case{0.7, 0, true}, Case{0.7, 0.29, true},
                        Case{0.7, -0.69, true}, Case{0.7, 0.3, false},
                        Case{0.7, 0.31, false}, Case{0.7, -0.7, false},
                        Case{0.5, 0.6, false}, Case{1.0, -0.5, false},
                        Case{0.0, 0.5, false}}) {
    const absl::Status status = ValidateCollectionMatching(c.neutral, c.limit);
    EXPECT_EQ(status.ok(), c.ok) << c.neutral << " " << c.limit;
    bool matches = true;
    // At timestamp 0 entry 0 gets the whole limit, which decides the bound; at 1'000'000 it gets
    // only part of it, and entry 1 never gets any.
    for (int64_t timestamp : {int64_t{0}, int64_t{1'000'000}}) {
      std::vector<double> scores;
      matches = matches && ObjectCollectionMatching(collection, query, c.neutral,
                                                    c.limit, timestamp, &scores)
                               .ok();
    }
    EXPECT_EQ(matches, c.ok) << c.neutral << " " << c.limit;
    if (!c.ok) {
      EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
      // A rejection must report both values in StrCat formatting after their field names.
      EXPECT_THAT(status.message(),
                  HasSubstr(absl::StrCat("neutral_exemplar_similarity ",
                                         c.neutral)));
      EXPECT_THAT(status.message(),
                  HasSubstr(absl::StrCat("similarity_increase_limit ", c.limit)));
    }
  }
}

// Entry 0: object "1", discovered exemplars with confidences 0.2 and 0.4;
// entry 1: object "2", one exemplar without a confidence; mean 0.3.
ObjectCollection ConfidenceFixture() {
  ObjectCollection collection;
  for (const auto& confidences :
       {std::vector<double>{0.2, 0.4}, std::vector<double>{-1}}) {
    ObjectCollection::Entry* entry = collection.add_entries();
    // The id is read after add_entries, so the entries get object ids "1" and "2".
    entry->mutable_object_instance()->set_object_id(
        absl::StrCat(collection.entries_size()));
    for (double c : confidences) {
      Detection face = SignedFace(0);
      // A negative value in the list marks an exemplar that gets no confidence at all.
      if (c >= 0) face = WithConfidence(face, c);
      ObjectIdentityExemplar* e = entry->mutable_object_instance()
                                      ->mutable_exemplars()
                                      ->add_discovered_objects();
      *e = ExemplarOf({face});
      // The ids become "0_0" and "0_1" by list position, matching what the collection code builds.
      e->set_exemplar_id(ConstructExemplarId(
          false,
          entry->object_instance().exemplars().discovered_objects_size() - 1));
      (*entry->mutable_object_instance()->mutable_similarity_info())
          [e->exemplar_id()];
    }
  }
  // This fills each entry's confidence sum and their mean over all entries: (0.6 + 0) / 2 = 0.3.
  EXPECT_TRUE(
      ComputeMeanEmbeddingConfidence(EmbeddingConfidence::DISTILLED_NORM,
                                     &collection)
          .ok());
  return collection;
}

TEST(MeanEmbeddingConfidenceTest, SumsPerEntryAndTheirMean) {
  const ObjectCollection collection = ConfidenceFixture();
  EXPECT_NEAR(collection.entries(0).embedding_confidence_sum(), 0.6, 1e-12);
  // Entry 1's only exemplar has no confidence, so its sum stays 0 but it still counts in the mean.
  EXPECT_EQ(collection.entries(1).embedding_confidence_sum(), 0.0);
  EXPECT_NEAR(collection.mean_embedding_confidence(), 0.3, 1e-12);
}

// Each case starts from the total 0.6 over two entries and adds the candidate's 0.9 as admitting
// it would.
TEST(MeanEmbeddingConfidenceTest, WithACandidateAdmitted) {
  const ObjectCollection collection = ConfidenceFixture();
  const ObjectIdentityExemplar candidate = ExemplarOf(
      {WithConfidence(SignedFace(0), 0.9)});
  struct Case {
    const char* name;
    int entry, index;
    bool is_new, replaces_empty;
    double want;
  };
  for (const Case& c : {
           // A new entry gives (0.6 + 0.9) / 3 = 0.5; emptying entry 0 drops its 0.6, giving 0.45;
           // appending gives 0.75; overwriting the 0.4 slot gives 0.55; overwriting a slot without
           // confidence subtracts nothing, giving 0.75.
           Case{"new entry", 2, 0, true, false, (0.3 * 2 + 0.9) / 3},
           Case{"emptied entry", 0, 0, false, true, (0.3 * 2 - 0.6 + 0.9) / 2},
           Case{"appended", 0, 2, false, false, (0.3 * 2 + 0.9) / 2},
           Case{"over a slot", 0, 1, false, false, (0.3 * 2 + 0.9 - 0.4) / 2},
           Case{"over a slot without confidence", 1, 0, false, false,
                (0.3 * 2 + 0.9) / 2},
       }) {
    CandidateExemplarInfo info;
    info.entry_id = c.entry;
    info.exemplar_index = c.index;
    info.is_new_entry = c.is_new;
    info.replaces_empty_entry = c.replaces_empty;
    // Starting at -1 makes the expectation fail if the call never writes the mean.
    double mean = -1;
    ASSERT_TRUE(UpdateCollectionMeanEmbeddingConfidence(
                    collection, candidate, info,
                    EmbeddingConfidence::DISTILLED_NORM, &mean)
                    .ok())
        << c.name;
    EXPECT_NEAR(mean, c.want, 1e-12) << c.name;
  }
}

// Similarity rows are set by hand, one row per entry, each holding the similarities to that
// entry's discovered exemplars.
TEST(ComputeCollectionQualityScoreTest, WeightedMeanOfValueAndConfidence) {
  ObjectCollection collection = ConfidenceFixture();
  // Rows by hand: entry 0's exemplars are 0.9 alike; entry 1's is 0.4 like
  // each of them.
  const std::vector<std::pair<int, std::string>> slots = {
      {0, "0_0"}, {0, "0_1"}, {1, "0_0"}};
  const std::vector<std::vector<std::vector<double>>> rows = {
      {{1.0, 0.9}, {0.4}}, {{0.9, 1.0}, {0.4}}, {{0.4, 0.4}, {1.0}}};
  // Writes the rows into the record of exemplar slots[s].second in entry slots[s].first.
  for (size_t s = 0; s < slots.size(); ++s) {
    ObjectSimilarityInfo* info =
        (*collection.mutable_entries(slots[s].first)
              ->mutable_object_instance()
              ->mutable_similarity_info())[slots[s].second]
            .mutable_similarity_info();
    for (const auto& row : rows[s]) {
      auto* r = info->add_entry_similarities();
      for (double v : row) r->add_discovered_exemplar_similarities(v);
    }
  }
  ASSERT_TRUE(ComputeCollectionQualityScore(
                  5, EmbeddingConfidence::DISTILLED_NORM, &collection)
                  .ok());
  // Entry 0's exemplars: 0.5 (1 - 0.9) + 0.5 x 0.4 = 0.25 each; entry 1's:
  // no intra, 0.5 x 0.4 = 0.2.
  EXPECT_NEAR(collection.entries(0).value_score(), 0.5, 1e-12);
  EXPECT_NEAR(collection.entries(1).value_score(), 0.2, 1e-12);
  // The collection value is the mean over entries, (0.5 + 0.2) / 2, and quality weights it 5 to 1
  // against the mean confidence 0.3.
  EXPECT_NEAR(collection.value_score(), 0.35, 1e-12);
  EXPECT_NEAR(collection.quality_score(), (0.35 * 5 + 0.3) / 6, 1e-12);

  // A negative weight is rejected.
  EXPECT_EQ(ComputeCollectionQualityScore(
                -1, EmbeddingConfidence::DISTILLED_NORM, &collection)
                .code(),
            absl::StatusCode::kInvalidArgument);
}

// Entries 0 and 2 share object "1" and entry 1 is object "2"; each entry holds one gallery
// exemplar "1_0" built from its own cosine.
TEST(InitializeQualityScoreTest, ValuesEachGalleryEntryByItsFirstExemplar) {
  ObjectCollection collection;
  const std::vector<std::string> ids = {"1", "2", "1"};
  const std::vector<double> cosines = {1.0, 0.2, 0.8};
  for (size_t e = 0; e < ids.size(); ++e) {
    ObjectInstance* instance = collection.add_entries()->mutable_object_instance();
    instance->set_object_id(ids[e]);
    instance->set_enrollment_status(ObjectIdentityExemplar::GALLERY_ENROLLED);
    ObjectIdentityExemplar* e0 = instance->mutable_exemplars()->add_gallery_objects();
    *e0 = ExemplarOf({SignedFace(FaceSignatureOf(Direction(0, 1 + e, cosines[e])))},
                     ObjectIdentityExemplar::GALLERY_ENROLLED);
    e0->set_exemplar_id("1_0");
    (*instance->mutable_similarity_info())["1_0"];
  }
  ASSERT_TRUE(InitializeQualityScore(5, EmbeddingConfidence::DISTILLED_NORM,
                                     &collection)
                  .ok());
  // The similarity of entry a's face to entry b's face, built from the same Direction arguments as
  // the exemplars.
  const auto sim = [](int a, int b) {
    const std::vector<double> c = {1.0, 0.2, 0.8};
    return GetSimilarityScore(
        SignedFace(FaceSignatureOf(Direction(0, 1 + a, c[a]))),
        FaceQuery(Direction(0, 1 + b, c[b])));
  };
  // Entry 0 has an intra match (entry 2) and an inter match (entry 1); entry 1 has no other entry
  // of its object, so only the inter half counts.
  const double want0 = 0.5 * (1 - sim(0, 2)) + 0.5 * sim(0, 1);
  EXPECT_NEAR(collection.entries(0).value_score(), want0, 1e-12);
  EXPECT_NEAR(collection.entries(1).value_score(),
              0.5 * std::max(sim(1, 0), sim(1, 2)), 1e-12);
  // No exemplar carries a confidence, so the quality is value * 5 / 6.
  EXPECT_NEAR(collection.quality_score(), collection.value_score() * 5 / 6,
              1e-12);

  // An entry without any exemplar left is expected to make initialization fail.
  collection.mutable_entries(1)->mutable_object_instance()->clear_exemplars();
  EXPECT_EQ(InitializeQualityScore(5, EmbeddingConfidence::DISTILLED_NORM,
                                   &collection)
                .code(),
            absl::StatusCode::kInternal);
}

// The largest numeric id (12) raises max_id from 5, but a larger incoming value (40) is kept; a
// non-numeric id fails.
TEST(GetMaxObjectIdInterpretedAsIntTest, RaisesAndRejectsNonIntegers) {
  ObjectCollection collection;
  for (const char* id : {"3", "12", "9"}) {
    collection.add_entries()->mutable_object_instance()->set_object_id(id);
  }
  int64_t max_id = 5;
  ASSERT_TRUE(GetMaxObjectIdInterpretedAsInt(collection, &max_id).ok());
  EXPECT_EQ(max_id, 12);
  max_id = 40;
  ASSERT_TRUE(GetMaxObjectIdInterpretedAsInt(collection, &max_id).ok());
  EXPECT_EQ(max_id, 40);
  collection.add_entries()->mutable_object_instance()->set_object_id("abc");
  absl::Status status = GetMaxObjectIdInterpretedAsInt(collection, &max_id);
  EXPECT_THAT(status.message(),
              HasSubstr("absl::SimpleAtoi(entry.object_instance().object_id(), "
                        "&id)"));
}

// Fills every part the conversion maps: a gallery face, a discovered face, a discovered person
// paired with a hallucinated face, a duplicate, a mean face embedding and an iconic index.
Human SampleHuman() {
  Human human;
  human.set_human_id(17);
  human.set_last_seen_timestamp(900);
  human.add_associated_track_ids(3);
  human.mutable_identity()->set_name("Ada");
  human.mutable_human_attributes()->set_specified_by(
      Human::Attributes::MANUALLY_SUPPLIED);
  human.mutable_human_attributes()->set_last_updated_timestamp(800);
  HumanAssociation* duplicate = human.add_duplicate_humans();
  duplicate->set_human_id(21);
  duplicate->set_association_score(0.8);
  human.set_enrollment_status(IdentityExemplar::GALLERY_ENROLLED);
  Exemplars* exemplars = human.mutable_exemplars();
  IdentityExemplar* gallery = exemplars->add_gallery_enrolled_faces();
  *gallery->mutable_detection() = SignedFace(0);
  gallery->set_quality(0.7);
  gallery->set_value_score(0.2);
  gallery->set_enrollment_status(IdentityExemplar::GALLERY_ENROLLED);
  IdentityExemplar* face = exemplars->add_discovered_faces();
  *face->mutable_detection() = SignedFace(1);
  face->set_enrollment_status(IdentityExemplar::DISCOVERED);
  // A person detection with no face; the conversion must pair it with the hallucinated face.
  IdentityExemplar* person = exemplars->add_discovered_persons();
  person->mutable_detection()->mutable_person_detection();
  person->set_quality(0.6);
  person->set_enrollment_status(IdentityExemplar::DISCOVERED);
  IdentityExemplar* hallucinated = exemplars->add_discovered_hallucinated_faces();
  *hallucinated->mutable_detection() = SignedFace(2);
  hallucinated->set_quality(0.6);
  hallucinated->set_enrollment_status(IdentityExemplar::DISCOVERED);
  *exemplars->mutable_mean_face_embedding() = FaceSignatureOf(Direction(0));
  exemplars->set_iconic_face_index(0);
  return human;
}

TEST(HumanObjectConversionTest, RoundTripKeepsTheHuman) {
  const Human human = SampleHuman();
  Object object;
  ASSERT_TRUE(ConvertHumanToObject(human, &object).ok());
  EXPECT_EQ(object.object_id(), "17");
  EXPECT_EQ(object.object_class(), Object::HUMAN);
  EXPECT_EQ(object.attributes().name(), "Ada");
  EXPECT_EQ(object.duplicate_object(0).object_id(), "21");
  // The discovered face and the person/hallucinated pair become the two discovered objects, and
  // the pair's appearance is anchored on the person detection.
  ASSERT_EQ(object.exemplars().discovered_objects_size(), 2);
  const Appearance& paired = object.exemplars().discovered_objects(1).appearance();
  EXPECT_EQ(paired.anchor_detection_index(), 0);
  ASSERT_EQ(paired.detections_size(), 2);
  EXPECT_TRUE(paired.detections(0).has_person_detection());
  EXPECT_TRUE(paired.detections(1).has_face_detection());
  EXPECT_THAT(object.exemplars().iconic_exemplar_indices(), ElementsAre(0));

  Human back;
  ASSERT_TRUE(ConvertObjectToHuman(object, &back).ok());
  // Comparing serialized bytes requires every field set in SampleHuman to survive both directions.
  EXPECT_EQ(back.SerializeAsString(), human.SerializeAsString())
      << back.DebugString();
}

// Without hallucinated faces the person has no partner, and the call must fail without touching
// the output object.
TEST(HumanObjectConversionTest, FewerHallucinatedFacesThanPersonsIsAnError) {
  Human human = SampleHuman();
  human.mutable_exemplars()->clear_discovered_hallucinated_faces();
  Object object;
  object.set_object_id("keep");
  absl::Status status = ConvertHumanToObject(human, &object);
  EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(object.object_id(), "keep");
}

TEST(HumanObjectConversionTest, ObjectsThatAreNoHumansAreErrors) {
  Object object;
  ASSERT_TRUE(ConvertHumanToObject(SampleHuman(), &object).ok());
  struct Case {
    Object object;
    const char* check;
  };
  Object car = object;
  car.set_object_class(Object::CAR);
  Object named = object;
  named.set_object_id("x17");
  Object big = object;
  // 4294967296 is 2^32, which the test expects not to parse into human_id.
  big.set_object_id("4294967296");
  Object bad_duplicate = object;
  // An empty duplicate id cannot be parsed as a number.
  bad_duplicate.mutable_duplicate_object(0)->set_object_id("");
  for (const Case& c : {
           Case{car, "object.object_class() == Object::HUMAN"},
           Case{named, "absl::SimpleAtoi(object.object_id(), &human_id)"},
           Case{big, "absl::SimpleAtoi(object.object_id(), &human_id)"},
           Case{bad_duplicate,
                "absl::SimpleAtoi(association.object_id(), &associated_id)"},
       }) {
    Human human;
    absl::Status status = ConvertObjectToHuman(c.object, &human);
    EXPECT_EQ(status.code(), absl::StatusCode::kInternal) << c.check;
    EXPECT_THAT(status.message(), HasSubstr(c.check));
  }
}

}  // namespace
}  // namespace quillon
