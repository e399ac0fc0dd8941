/*
 * Exercises the exemplar-pool functions on collections built by hand or with the testing builders
 * (signed and unsigned exemplars, face queries, directions and a reference similarity). Most tests
 * are tables, each row checking a result and the value the function writes back.
 * UpdateExemplarPoolTest derives each CandidateExemplarInfo from the state of its own collection,
 * so placements in one test build on each other. ExemplarValueScoreTest seeds three
 * single-exemplar entries with similarity rows written by hand, so value scores can be checked
 * against worked sums rather than real embeddings.
 */
#include "research/quillon/framework/identify/object_exemplar_utils.h"

#include <cmath>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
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
using ::quillon::testing::Similarity;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Result = ObjectCollectionUpdateResult;

// An exemplar with one face detection that has a box (x_max 20) but no signature: the unsigned
// case for slot protection, and a pool member that adds nothing to a mean.
ObjectIdentityExemplar UnsignedExemplar() {
  Detection face;
  face.mutable_face_detection()->mutable_bounding_box()->set_x_max(20);
  return ExemplarOf({face});
}

TEST(ConstructExemplarIdTest, Table) {
  EXPECT_EQ(ConstructExemplarId(true, 0), "1_0");
  EXPECT_EQ(ConstructExemplarId(false, 12), "0_12");
}

// Three gallery and two discovered exemplars, so flat index 4 is gallery size 3 plus discovered
// index 1. Index 5 is one past the last flat slot and -1 is negative; both must be refused with
// INTERNAL rather than clamped.
TEST(RetrieveCandidateExemplarTest, FlatIndexCountsGalleryFirst) {
  ObjectExemplars exemplars;
  for (int i = 0; i < 3; ++i) exemplars.add_gallery_objects();
  for (int i = 0; i < 2; ++i) {
    exemplars.add_discovered_objects()->set_exemplar_id(
        ConstructExemplarId(false, i));
  }
  ObjectIdentityExemplar* exemplar = nullptr;
  ASSERT_TRUE(RetrieveCandidateExemplar(4, &exemplars, &exemplar).ok());
  EXPECT_EQ(exemplar, exemplars.mutable_discovered_objects(1));
  for (int bad : {5, -1}) {
    EXPECT_EQ(RetrieveCandidateExemplar(bad, &exemplars, &exemplar).code(),
              absl::StatusCode::kInternal)
        << bad;
  }
}

// Gallery holds 1 of a cap of 2, so an append lands at 1; discovered holds 3 of a cap of 3, so an
// append is refused and the index becomes -1. A new entry (entry_id 1, past the single entry)
// always gets slot 0 whatever index was asked.
TEST(DetermineExemplarIdTest, Table) {
  // Entry 0: gallery [signed], discovered [signed, unsigned, signed];
  // discovered 2 (flat 3) is iconic.
  ObjectCollection collection;
  ObjectExemplars* exemplars = collection.add_entries()
                                   ->mutable_object_instance()
                                   ->mutable_exemplars();
  *exemplars->add_gallery_objects() = SignedExemplar(0);
  *exemplars->add_discovered_objects() = SignedExemplar(1);
  *exemplars->add_discovered_objects() = UnsignedExemplar();
  *exemplars->add_discovered_objects() = SignedExemplar(2);
  // Iconic indices are flat: 1 gallery exemplar plus discovered index 2 gives 3, which is why the
  // "iconic" row asks for discovered slot 2.
  exemplars->add_iconic_exemplar_indices(3);
  ObjectCollectionManagerConfig config;
  config.set_max_num_gallery_exemplars_per_entry(2);
  config.set_max_num_discovered_exemplars_per_entry(3);

  // `index` is the requested slot (-1 asks for an append); `want_index` is what
  // DetermineExemplarId must leave in info.exemplar_index.
  struct Case {
    const char* name;
    bool gallery, signed_candidate, new_entry;
    int index;
    Result want;
    int want_index;
  };
  for (const Case& c : {
           Case{"new entry", false, false, true, -1, Result::kSuccess, 0},
           Case{"append gallery", true, true, false, -1, Result::kSuccess, 1},
           Case{"discovered full", false, true, false, -1,
                Result::kExemplarListFull, -1},
           Case{"past the end", false, true, false, 3,
                Result::kExemplarIndexOutOfRange, 3},
           Case{"iconic", false, true, false, 2,
                Result::kExemplarSlotProtected, 2},
           Case{"signed slot, unsigned candidate", false, false, false, 0,
                Result::kExemplarSlotProtected, 0},
           Case{"signed slot, signed candidate", false, true, false, 0,
                Result::kSuccess, 0},
           Case{"unsigned slot", false, false, false, 1, Result::kSuccess, 1},
       }) {
    // A fresh info per row, because DetermineExemplarId writes exemplar_index back; the collection
    // itself is shared by all rows and only read.
    CandidateExemplarInfo info;
    info.entry_id = c.new_entry ? 1 : 0;
    info.is_new_entry = c.new_entry;
    info.is_gallery_exemplar = c.gallery;
    info.exemplar_index = c.index;
    EXPECT_EQ(DetermineExemplarId(collection, c.signed_candidate, config, &info),
              c.want)
        << c.name;
    // Refused requests keep the asked index (3, 2, 0), while a full list resets it to -1, so
    // callers can tell "no room" from "that slot".
    EXPECT_EQ(info.exemplar_index, c.want_index) << c.name;
  }
}

// Expected order: the gallery detection, then only the third discovered detection (the
// hallucinated face and the person detection add nothing), then one score per mean, the headerless
// one as -1.
TEST(GetRawExemplarScoresTest, SkipsHallucinatedAndUndeterminedDetections) {
  ObjectExemplars exemplars;
  *exemplars.add_gallery_objects() = SignedExemplar(0);
  // Carries the same signature as the gallery exemplar, so its absence from the scores shows the
  // skip comes from provenance, not from the similarity value.
  Detection hallucinated = SignedFace(0);
  hallucinated.mutable_provenance()->set_detection_source_type(
      Detection::Provenance::HALLUCINATED_FROM_PERSON_POSE);
  Detection person;
  person.mutable_person_detection();
  *exemplars.add_discovered_objects() =
      ExemplarOf({hallucinated, person, SignedFace(FaceSignatureOf(
                                            Direction(0, 1, 0.6)))});
  // A headerless mean does not compare with the query: kept as -1.
  *exemplars.add_mean_embedding()->mutable_face_signature() =
      FaceSignatureOf(Direction(0), /*with_header=*/false);
  *exemplars.add_mean_embedding()->mutable_face_signature() =
      FaceSignatureOf(Direction(0));

  std::vector<double> scores;
  ASSERT_TRUE(
      GetRawExemplarScores(exemplars, FaceQuery(Direction(0)), &scores).ok());
  const double self = Similarity(Direction(0), Direction(0));
  EXPECT_THAT(scores,
              ElementsAre(self, Similarity(Direction(0), Direction(0, 1, 0.6)),
                          -1.0, self));
}

// A query with no face signature makes the mean comparison fail with INVALID_ARGUMENT and the
// error prefix.
TEST(GetRawExemplarScoresTest, MeanAgainstAQueryWithoutFaceFails) {
  ObjectExemplars exemplars;
  *exemplars.add_gallery_objects() = SignedExemplar(0);
  *exemplars.add_mean_embedding() = FaceQuery(Direction(0));
  // Pre-filled with 7 so the empty result shows the vector is cleared rather than appended to.
  std::vector<double> scores = {7};
  absl::Status status = GetRawExemplarScores(exemplars, Signature(), &scores);
  EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_THAT(status.message(), HasSubstr("QuillonError: "));
  EXPECT_TRUE(scores.empty());
}

// `confident` is a 40-wide face with a DISTILLED_NORM confidence of 0.7; `wide` is a 60-wide face
// with no confidence, the second SignedFace argument setting the width as the SIZE row shows.
TEST(GetExemplarPriorityScoreTest, Table) {
  Detection confident = SignedFace(0, 40);
  EmbeddingConfidence* confidence =
      confident.mutable_face_detection()->add_embedding_confidences();
  confidence->set_confidence_source_type(EmbeddingConfidence::DISTILLED_NORM);
  confidence->set_confidence(0.7);
  const Detection wide = SignedFace(0, 60);
  Detection person;
  person.mutable_person_detection();
  using Config = ObjectCollectionManagerConfig;
  struct Case {
    std::vector<Detection> detections;
    Config::AttributeToSort attribute;
    double want;
  };
  // Rows: confidence present gives 0.7; without one DISTILLED_CONFIDENCE falls back to the width
  // 60; SIZE ignores confidence and takes the widest box, 60; no face detection or no detection at
  // all gives -1.
  for (const Case& c : {Case{{confident, wide}, Config::DISTILLED_CONFIDENCE,
                             0.7},
                        Case{{wide}, Config::DISTILLED_CONFIDENCE, 60},
                        Case{{confident, wide}, Config::SIZE, 60},
                        Case{{person}, Config::DISTILLED_CONFIDENCE, -1},
                        Case{{}, Config::UNKNOWN_ATTRIBUTE_TO_SORT, -1}}) {
    EXPECT_EQ(GetExemplarPriorityScore(ExemplarOf(c.detections), c.attribute),
              c.want);
  }
}

TEST(ComputeMeanEmbeddingFromExemplarsTest, NormalisedSumInTheInputForm) {
  // Run with and without a header so the mean is shown to come back in the same form as its
  // inputs.
  for (bool with_header : {true, false}) {
    ObjectExemplars exemplars;
    *exemplars.add_gallery_objects() =
        ExemplarOf({SignedFace(FaceSignatureOf(Direction(0), with_header))});
    *exemplars.add_discovered_objects() =
        ExemplarOf({SignedFace(FaceSignatureOf(Direction(1), with_header))});
    Signature mean;
    ASSERT_TRUE(ComputeMeanEmbeddingFromExemplars(exemplars, &mean).ok());
    // The normalised equal mix of the two input directions, built with the same header setting, is
    // the reference for signature bytes and converter version.
    const FaceSignature want =
        FaceSignatureOf(Direction(0, 1, std::sqrt(0.5)), with_header);
    EXPECT_EQ(mean.face_signature().signature(), want.signature());
    EXPECT_EQ(mean.face_signature().converter_version(),
              want.converter_version());
    // The mean is always written BYTE-compressed, whichever header form the inputs had.
    EXPECT_EQ(mean.face_signature().compression_method(), FaceSignature::BYTE);
  }
}

// With only unsigned exemplars there is nothing to sum; comparing serialised bytes proves the
// prior mean is not cleared or rewritten.
TEST(ComputeMeanEmbeddingFromExemplarsTest, NoSignatureLeavesTheMean) {
  ObjectExemplars exemplars;
  *exemplars.add_gallery_objects() = UnsignedExemplar();
  Signature mean = FaceQuery(Direction(3));
  const std::string before = mean.SerializeAsString();
  ASSERT_TRUE(ComputeMeanEmbeddingFromExemplars(exemplars, &mean).ok());
  EXPECT_EQ(mean.SerializeAsString(), before);
}

// Three means, the middle one of no kind; the stale index 5 must be replaced, leaving exactly one
// index per mean.
TEST(DetermineIconicExemplarsTest, MostSimilarExemplarPerMean) {
  ObjectExemplars exemplars;
  *exemplars.add_gallery_objects() = SignedExemplar(0);
  *exemplars.add_discovered_objects() = SignedExemplar(1);
  *exemplars.add_mean_embedding() = FaceQuery(Direction(1, 0, 0.9));
  exemplars.add_mean_embedding();  // no kind: nothing compares
  *exemplars.add_mean_embedding() = FaceQuery(Direction(0, 1, 0.9));
  exemplars.add_iconic_exemplar_indices(5);
  ASSERT_TRUE(DetermineIconicExemplars(&exemplars).ok());
  // The first mean expects discovered flat index 1, the middle one -1 because nothing compares,
  // the last the gallery exemplar at flat 0.
  EXPECT_THAT(exemplars.iconic_exemplar_indices(), ElementsAre(1, -1, 0));
}

class UpdateExemplarPoolTest : public ::testing::Test {
 protected:
  // Places `candidate` into entry `entry_id` at `index`.
  absl::Status Place(const ObjectIdentityExemplar& candidate, int entry_id,
                     int index, bool gallery = false, int64_t timestamp = -1) {
    CandidateExemplarInfo info;
    info.object_id = "4";
    info.entry_id = entry_id;
    info.exemplar_index = index;
    info.is_gallery_exemplar = gallery;
    // An entry id equal to the entry count means appending a new entry; a larger id is neither new
    // nor existing.
    info.is_new_entry = entry_id == collection_.entries_size();
    // Only an existing entry whose two lists are both empty counts as emptied; a new entry leaves
    // replaces_empty_entry at its default.
    if (entry_id < collection_.entries_size()) {
      const ObjectExemplars& held = Instance(entry_id).exemplars();
      info.replaces_empty_entry = held.gallery_objects_size() +
                                      held.discovered_objects_size() ==
                                  0;
    }
    info.timestamp = timestamp;
    // The candidate signature is copied from its first face detection that has one; an unsigned
    // candidate passes an empty Signature.
    Signature signature;
    for (const Detection& d : candidate.appearance().detections()) {
      if (d.face_detection().has_signature()) {
        *signature.mutable_face_signature() = d.face_detection().signature();
        break;
      }
    }
    return UpdateExemplarPool(candidate, signature, info, &collection_);
  }

  const ObjectInstance& Instance(int entry) {
    return collection_.entries(entry).object_instance();
  }

  ObjectCollection collection_;
};

// The first placement creates entry 0 with id "0_0", a similarity record, one mean counting one
// embedding and the timestamp 1000.
TEST_F(UpdateExemplarPoolTest, NewEntryThenSecondExemplarMovesTheMeanHalfWay) {
  ASSERT_TRUE(Place(SignedExemplar(0), 0, 0, false, 1000).ok());
  ASSERT_EQ(collection_.entries_size(), 1);
  EXPECT_EQ(collection_.entries(0).entry_id(), 0);
  EXPECT_EQ(collection_.entries(0).last_updated_timestamp(), 1000);
  EXPECT_EQ(Instance(0).object_id(), "4");
  EXPECT_EQ(Instance(0).enrollment_status(), ObjectIdentityExemplar::DISCOVERED);
  EXPECT_EQ(Instance(0).exemplars().discovered_objects(0).exemplar_id(), "0_0");
  EXPECT_EQ(Instance(0).similarity_info().at("0_0").exemplar_id(), "0_0");
  ASSERT_EQ(Instance(0).exemplars().mean_embedding_size(), 1);
  EXPECT_EQ(Instance(0).exemplars().mean_embedding(0).num_embeddings(), 1);

  // The default timestamp -1 must leave the entry stamp at 1000, and the mean of two signatures is
  // their normalised equal mix with a count of 2.
  ASSERT_TRUE(Place(SignedExemplar(1), 0, 1).ok());
  const Signature& mean = Instance(0).exemplars().mean_embedding(0);
  EXPECT_EQ(mean.num_embeddings(), 2);
  EXPECT_EQ(mean.face_signature().signature(),
            FaceSignatureOf(Direction(0, 1, std::sqrt(0.5))).signature());
  EXPECT_EQ(Instance(0).exemplars().discovered_objects(1).exemplar_id(), "0_1");
  EXPECT_EQ(collection_.entries(0).last_updated_timestamp(), 1000);
  // One mean, so one iconic index; it points at flat 0.
  EXPECT_THAT(Instance(0).exemplars().iconic_exemplar_indices(),
              ElementsAre(0));
}

// The selected flag is set by hand so its loss after the overwrite shows the slot's record is
// replaced, not merged.
TEST_F(UpdateExemplarPoolTest, OverwrittenSlotKeepsItsIdAndLosesItsRecord) {
  ASSERT_TRUE(Place(SignedExemplar(0), 0, 0).ok());
  ASSERT_TRUE(Place(SignedExemplar(1), 0, 1).ok());
  (*collection_.mutable_entries(0)
        ->mutable_object_instance()
        ->mutable_similarity_info())["0_1"]
      .set_selected(true);
  // Overwriting slot 1 keeps two exemplars and the id "0_1", yet the mean counts 3 embeddings: the
  // displaced one is not subtracted.
  ASSERT_TRUE(Place(SignedExemplar(2), 0, 1).ok());
  EXPECT_EQ(Instance(0).exemplars().discovered_objects_size(), 2);
  EXPECT_EQ(Instance(0).exemplars().discovered_objects(1).exemplar_id(), "0_1");
  EXPECT_FALSE(Instance(0).similarity_info().at("0_1").selected());
  EXPECT_EQ(Instance(0).exemplars().mean_embedding(0).num_embeddings(), 3);
}

// An entry with no exemplars but a discovered record "0_3", a gallery record "1_0", a stale mean
// and an occurrence count of 8.
TEST_F(UpdateExemplarPoolTest, EmptiedEntryStartsOverWithItsRecordsOfTheKind) {
  ObjectCollection::Entry* entry = collection_.add_entries();
  ObjectInstance* instance = entry->mutable_object_instance();
  instance->set_object_id("2");
  (*instance->mutable_similarity_info())["0_3"].set_exemplar_id("0_3");
  (*instance->mutable_similarity_info())["1_0"].set_exemplar_id("1_0");
  *instance->mutable_exemplars()->add_mean_embedding() = FaceQuery(Direction(9));
  entry->set_id_occur_count(8);
  // A discovered candidate replaces the object id, drops only the discovered records, adds "0_0",
  // restarts the mean from the candidate alone and resets the occurrence count to 0.
  ASSERT_TRUE(Place(SignedExemplar(1), 0, -1).ok());
  EXPECT_EQ(Instance(0).object_id(), "4");
  EXPECT_EQ(Instance(0).similarity_info().count("0_3"), 0u);
  EXPECT_EQ(Instance(0).similarity_info().count("1_0"), 1u);
  EXPECT_EQ(Instance(0).similarity_info().count("0_0"), 1u);
  ASSERT_EQ(Instance(0).exemplars().mean_embedding_size(), 1);
  EXPECT_EQ(Instance(0).exemplars().mean_embedding(0).face_signature().signature(),
            FaceSignatureOf(Direction(1)).signature());
  EXPECT_EQ(collection_.entries(0).id_occur_count(), 0);
}

// Slot 5 is past the single discovered exemplar; entry 3 is neither existing nor the next new
// entry (the count is 1); both must fail with INTERNAL.
TEST_F(UpdateExemplarPoolTest, SlotPastTheEndIsAnError) {
  ASSERT_TRUE(Place(SignedExemplar(0), 0, 0).ok());
  EXPECT_EQ(Place(SignedExemplar(1), 0, 5).code(), absl::StatusCode::kInternal);
  EXPECT_EQ(Place(SignedExemplar(1), 3, 0).code(), absl::StatusCode::kInternal);
}

// Entries 0 and 2 belong to object "1", entry 1 to object "2"; each holds one
// discovered exemplar whose rows are written by hand.
class ExemplarValueScoreTest : public ::testing::Test {
 protected:
  // Row e holds entry e's similarities to the exemplar of entries 0, 1 and 2, each in its own
  // entry-similarity element; the rows are symmetric and the diagonal is 1.0.
  void SetUp() override {
    const std::vector<std::string> ids = {"1", "2", "1"};
    const std::vector<std::vector<double>> rows = {
        {1.0, 0.3, 0.6}, {0.3, 1.0, 0.2}, {0.6, 0.2, 1.0}};
    for (int e = 0; e < 3; ++e) {
      ObjectInstance* instance =
          collection_.add_entries()->mutable_object_instance();
      instance->set_object_id(ids[e]);
      ObjectIdentityExemplar* exemplar =
          instance->mutable_exemplars()->add_discovered_objects();
      *exemplar = SignedExemplar(e);
      exemplar->set_exemplar_id("0_0");
      ObjectSimilarityInfo* info =
          (*instance->mutable_similarity_info())["0_0"].mutable_similarity_info();
      for (double v : rows[e]) {
        info->add_entry_similarities()->add_discovered_exemplar_similarities(v);
      }
    }
  }

  // Slot 0 of `entry`, tagged with `object_id` so the scorer can tell intra- from inter-object
  // rows.
  static CandidateExemplarInfo Slot(int entry, const char* object_id) {
    CandidateExemplarInfo slot;
    slot.object_id = object_id;
    slot.entry_id = entry;
    slot.exemplar_index = 0;
    return slot;
  }

  const ObjectSimilarityInfo& Record(int entry) {
    return collection_.entries(entry)
        .object_instance()
        .similarity_info()
        .at("0_0")
        .similarity_info();
  }

  ObjectCollection collection_;
};

// Intra maximum 0.6 comes from entry 2 (same object), inter maximum 0.3 from entry 1, and the own
// diagonal 1.0 is excluded: 0.2 + 0.15 = 0.35.
TEST_F(ExemplarValueScoreTest, ValueFromTheIntraAndInterMaxima) {
  ASSERT_TRUE(ComputeExemplarValueScore(Slot(0, "1"), &collection_).ok());
  // 0.5 x (1 - 0.6) + 0.5 x 0.3
  EXPECT_DOUBLE_EQ(collection_.entries(0)
                       .object_instance()
                       .exemplars()
                       .discovered_objects(0)
                       .value_score(),
                   0.35);
  const ObjectSimilarityInfo& record = Record(0);
  EXPECT_EQ(record.intra_similarity_stats().max_similarity(), 0.6);
  EXPECT_EQ(record.intra_similarity_stats().max_entry_id(), 2);
  // Only one other entry shares object "1", so there is no second intra maximum and it stays -1.
  EXPECT_EQ(record.intra_similarity_stats().second_max_similarity(), -1.0);
  EXPECT_EQ(record.inter_similarity_stats().max_similarity(), 0.3);
  EXPECT_EQ(record.inter_similarity_stats().max_entry_id(), 1);
  EXPECT_FALSE(record.inter_similarity_stats().is_enrolled());
  EXPECT_EQ(record.inter_similarity_stats().max_exemplar_index(), 0);
}

// Entry 3 does not exist; entry 1 exists but has lost its record. Both fail with INTERNAL.
TEST_F(ExemplarValueScoreTest, MissingSlotOrRecordIsAnError) {
  EXPECT_EQ(ComputeExemplarValueScore(Slot(3, "1"), &collection_).code(),
            absl::StatusCode::kInternal);
  collection_.mutable_entries(1)->mutable_object_instance()->clear_similarity_info();
  EXPECT_EQ(ComputeExemplarValueScore(Slot(1, "2"), &collection_).code(),
            absl::StatusCode::kInternal);
}

TEST_F(ExemplarValueScoreTest, CandidateDisplacingTheMaximumUsesWhatRemains) {
  // All three records are computed first so the stored statistics that UpdateExemplarValueScore
  // reads are current.
  for (int e = 0; e < 3; ++e) {
    ASSERT_TRUE(ComputeExemplarValueScore(Slot(e, e == 1 ? "2" : "1"),
                                          &collection_)
                    .ok());
  }
  const ObjectIdentityExemplar& exemplar =
      collection_.entries(0).object_instance().exemplars().discovered_objects(0);
  // The candidate similarity is measured with the same helper rather than fixed, so the
  // expectations hold for whatever value it yields.
  const Signature orthogonal = FaceQuery(Direction(50));
  const double to_orthogonal = GetSimilarityScore(
      exemplar.appearance().detections(0), orthogonal);
  struct Case {
    const char* name;
    CandidateExemplarInfo candidate;
    double want_value, want_similarity;
  };
  CandidateExemplarInfo over_max = Slot(2, "1");  // takes the intra maximum
  // Index 1 in object "2"'s entry, a slot beside that entry's exemplar, so nothing of the scored
  // exemplar's own statistics is displaced.
  CandidateExemplarInfo other = Slot(1, "2");     // another object's slot
  other.exemplar_index = 1;
  // Expected: the candidate taking the scored exemplar's own slot gives 0 and -1; displacing the
  // intra maximum drops to what remains; the last row keeps the intra term 1 - 0.6 = 0.4 and
  // expects the candidate's similarity as the inter term.
  for (const Case& c : {
           Case{"own slot", Slot(0, "1"), 0.0, -1.0},
           // intra falls back to the second maximum (-1), raised by the
           // candidate's own similarity.
           Case{"over the intra maximum", over_max,
                0.5 * (1 - to_orthogonal) + 0.5 * 0.3, to_orthogonal},
           Case{"beside another object", other, 0.5 * 0.4 + 0.5 * to_orthogonal,
                to_orthogonal},
       }) {
    double value = 0;
    double similarity = 0;
    // Always scores entry 0's exemplar with its stored record; only the candidate's placement
    // changes per row.
    ASSERT_TRUE(UpdateExemplarValueScore(exemplar, Record(0), Slot(0, "1"),
                                         c.candidate, orthogonal, &value,
                                         &similarity)
                    .ok());
    EXPECT_NEAR(value, c.want_value, 1e-12) << c.name;
    EXPECT_EQ(similarity, c.want_similarity) << c.name;
  }
}

}  // namespace
}  // namespace quillon
