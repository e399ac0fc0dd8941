/*
 * Table and trace tests for the similarity utilities, which build collection entries from
 * directions through the shared testing builders. Expected similarities come from the builders'
 * Similarity helper, so the tests check how each function folds, skips and records values rather
 * than the matching itself. EntryOf is the common fixture: it files one signed-face exemplar per
 * direction under gallery or discovered objects, depending on enrollment status. The clustering
 * tests feed hand-made matrices with worked traces, and the gallery statistics test walks entries
 * in index order, as ComputeGallerySimilarityStats requires.
 */
#include "research/quillon/framework/identify/similarity_utils.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "research/quillon/framework/identify/testing/collection_builders.h"

namespace quillon {
namespace {

using ::quillon::testing::Direction;
using ::quillon::testing::ExemplarOf;
using ::quillon::testing::FaceQuery;
using ::quillon::testing::FaceSignatureOf;
using ::quillon::testing::SignedFace;
using ::quillon::testing::Similarity;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The same lowest-double sentinel the code uses, compared exactly in expectations.
constexpr double kNeverMerge = std::numeric_limits<double>::lowest();
using Matrix = std::vector<std::vector<double>>;
using Clusters = std::vector<std::vector<int>>;

// An entry whose exemplars hold one signed face per direction.
ObjectCollection::Entry EntryOf(
    const std::vector<std::vector<float>>& directions,
    ObjectIdentityExemplar::ObjectEnrollmentStatus status =
        ObjectIdentityExemplar::DISCOVERED) {
  ObjectCollection::Entry entry;
  entry.mutable_object_instance()->set_enrollment_status(status);
  ObjectExemplars* exemplars =
      entry.mutable_object_instance()->mutable_exemplars();
  // Gallery-enrolled entries get gallery exemplars and all others discovered ones; an empty list
  // gives an entry with no face signatures at all, which is the nothing-to-compare case.
  for (const std::vector<float>& d : directions) {
    ObjectIdentityExemplar exemplar =
        ExemplarOf({SignedFace(FaceSignatureOf(d))}, status);
    if (status == ObjectIdentityExemplar::GALLERY_ENROLLED) {
      *exemplars->add_gallery_objects() = exemplar;
    } else {
      *exemplars->add_discovered_objects() = exemplar;
    }
  }
  return entry;
}

TEST(SimilarityToValueScoreTest, Table) {
  struct Case {
    double intra, inter, want;
  };
  // Each want follows 0.5 × (1 − intra) + 0.5 × inter with -1 terms dropped: 0.2 and 0.6 give 0.4
  // + 0.3 = 0.7; 1.0 and 0.0 give 0; -1 and 0.4 give 0.2; 0.4 and -1 give 0.3; both -1 give 0.
  for (const Case& c : {Case{-1, -1, 0.0}, Case{0.2, 0.6, 0.7},
                        Case{1.0, 0.0, 0.0}, Case{-1, 0.4, 0.2},
                        Case{0.4, -1, 0.3}, Case{0.0, 1.0, 1.0}}) {
    absl::StatusOr<double> value = SimilarityToValueScore(c.intra, c.inter);
    ASSERT_TRUE(value.ok()) << value.status();
    EXPECT_DOUBLE_EQ(*value, c.want) << c.intra << " " << c.inter;
  }
}

TEST(SimilarityToValueScoreTest, OutOfRangeFailsNamingTheBound) {
  struct Case {
    double intra, inter;
    const char* check;
  };
  const double nan = std::nan("");
  // Each message must contain the text of the failing RET_CHECK condition, which names the
  // argument and the bound. NaN is not equal to -1, so it is range-checked and fails the first
  // check, >= 0.0.
  for (const Case& c :
       {Case{1.2, 0, "max_intra_similarity <= 1.0"},
        Case{-0.5, 0, "max_intra_similarity >= 0.0"},
        Case{0.5, 1.5, "max_inter_similarity <= 1.0"},
        Case{0.5, -2, "max_inter_similarity >= 0.0"},
        Case{nan, 0.5, "max_intra_similarity >= 0.0"}}) {
    absl::StatusOr<double> value = SimilarityToValueScore(c.intra, c.inter);
    ASSERT_FALSE(value.ok()) << c.check;
    EXPECT_EQ(value.status().code(), absl::StatusCode::kInternal);
    EXPECT_THAT(value.status().message(), HasSubstr(c.check));
  }
}

TEST(GetSimilarityScoreTest, UndeterminedWithoutBothSignatures) {
  const FaceSignature signature = FaceSignatureOf(Direction(0));
  // Each input lacks one piece: a person detection has no face, an empty face detection has no
  // signature, and an empty Signature holds no face signature; all three return -1 before any
  // matching.
  Detection person;
  person.mutable_person_detection();
  Detection unsigned_face;
  unsigned_face.mutable_face_detection();
  Signature no_face;
  EXPECT_EQ(GetSimilarityScore(person, FaceQuery(Direction(0))), -1.0);
  EXPECT_EQ(GetSimilarityScore(unsigned_face, FaceQuery(Direction(0))), -1.0);
  EXPECT_EQ(GetSimilarityScore(SignedFace(signature), no_face), -1.0);
  // A signature without bytes cannot be compared: absorbed as -1.
  Signature empty_bytes;
  empty_bytes.mutable_face_signature()->set_signature("");
  EXPECT_EQ(GetSimilarityScore(SignedFace(signature), empty_bytes), -1.0);
}

TEST(GetSimilarityScoreTest, MatchesTheFaceSignatures) {
  const std::vector<float> a = Direction(0);
  const std::vector<float> b = Direction(0, 1, 0.6);  // cosine 0.6
  // The score must equal what the Similarity helper gives for the pair; the next check pins cosine
  // 0.6 near a similarity of 0.8.
  EXPECT_DOUBLE_EQ(GetSimilarityScore(SignedFace(FaceSignatureOf(a)),
                                      FaceQuery(b)),
                   Similarity(a, b));
  EXPECT_NEAR(Similarity(a, b), 0.8, 0.01);
}

TEST(UpdateMaxSimilaritiesTest, SkipsTheExcludedSlotAndKeepsTheFirstMaximum) {
  ObjectSimilarityInfo::EntrySimilarity row;
  for (double v : {0.3, 0.9}) row.add_gallery_exemplar_similarities(v);
  for (double v : {0.95, 0.95, 0.1}) row.add_discovered_exemplar_similarities(v);
  CandidateExemplarInfo excluded;
  excluded.entry_id = 4;
  excluded.is_gallery_exemplar = false;
  excluded.exemplar_index = 0;
  double max_similarity = 0.5;
  CandidateExemplarInfo owner;
  // Trace from 0.5: gallery 0.3 is lower, gallery 0.9 raises, discovered slot 0 is excluded,
  // discovered slot 1 raises to 0.95 and discovered 0.1 is lower, so the owner is discovered slot
  // 1 of entry 4.
  UpdateMaxSimilarities(row, 4, excluded, &max_similarity, &owner);
  EXPECT_EQ(max_similarity, 0.95);
  EXPECT_EQ(owner.entry_id, 4);
  EXPECT_FALSE(owner.is_gallery_exemplar);
  EXPECT_EQ(owner.exemplar_index, 1);

  // In another entry the same position is not the excluded slot.
  max_similarity = 0.5;
  // For entry 2, discovered slot 0 counts and reaches 0.95 first; slot 1's equal 0.95 is not
  // strictly greater, so index 0 stays.
  UpdateMaxSimilarities(row, 2, excluded, &max_similarity, &owner);
  EXPECT_EQ(owner.entry_id, 2);
  EXPECT_EQ(owner.exemplar_index, 0);
}

TEST(UpdateSecondMaxSimilaritiesTest, SkipsBothSlotsAndSeparatesOtherEntries) {
  ObjectSimilarityInfo::EntrySimilarity row;
  for (double v : {0.9, 0.7}) row.add_gallery_exemplar_similarities(v);
  row.add_discovered_exemplar_similarities(0.8);
  CandidateExemplarInfo self{.entry_id = 1, .exemplar_index = 0,
                             .is_gallery_exemplar = false};
  CandidateExemplarInfo max_slot{.entry_id = 1, .exemplar_index = 0,
                                 .is_gallery_exemplar = true};
  double second = -1;
  double other_entry = -1;
  // Entry 1 skips gallery 0 (0.9) and discovered 0 (0.8), which leaves 0.7; other_entry stays -1
  // because entry 1 is slot B's entry.
  UpdateSecondMaxSimilarities(row, 1, self, max_slot, &second, &other_entry);
  EXPECT_EQ(second, 0.7);
  EXPECT_EQ(other_entry, -1);  // the row belongs to the maximum's entry
  // Entry 3 matches neither slot, so all three values count and 0.9 lifts both outputs.
  UpdateSecondMaxSimilarities(row, 3, self, max_slot, &second, &other_entry);
  EXPECT_EQ(second, 0.9);
  EXPECT_EQ(other_entry, 0.9);
}

TEST(ComputeEntrySimilarityTest, FoldsThePairSimilaritiesByMode) {
  // Entry a: directions 0 and 1; entry b: three directions at known cosines
  // to axis 0 and orthogonal to axis 1 except the last.
  const std::vector<std::vector<float>> a = {Direction(0), Direction(1)};
  const std::vector<std::vector<float>> b = {
      Direction(0, 2, 0.8), Direction(0, 3, 0.2), Direction(1, 4, 0.6)};
  // The expectations are built from the same six pairs sorted in descending order, so MIN is the
  // last and MAX the first.
  std::vector<double> pairs;
  for (const auto& x : a) {
    for (const auto& y : b) pairs.push_back(Similarity(x, y));
  }
  std::sort(pairs.rbegin(), pairs.rend());
  struct Case {
    ClusterEntriesConfig::EntrySimilarityMode mode;
    double want;
  };
  for (const Case& c : {Case{ClusterEntriesConfig::MIN, pairs.back()},
                        Case{ClusterEntriesConfig::MAX, pairs.front()},
                        // floor(sqrt(6)) = 2 largest of the 6 pairs
                        Case{ClusterEntriesConfig::AVERAGE,
                             (pairs[0] + pairs[1]) / 2}}) {
    double similarity = 0;
    // EntryOf builds discovered entries with no mean embeddings, so only the exemplar faces enter
    // the pairs.
    ASSERT_TRUE(
        ComputeEntrySimilarity(EntryOf(a), EntryOf(b), c.mode, &similarity)
            .ok());
    EXPECT_DOUBLE_EQ(similarity, c.want) << c.mode;
  }
}

TEST(ComputeEntrySimilarityTest, SinglePairAverageIsThatPair) {
  double similarity = 0;
  // One pair gives k = floor(sqrt(1)) = 1, so AVERAGE equals that pair.
  ASSERT_TRUE(ComputeEntrySimilarity(EntryOf({Direction(0)}),
                                     EntryOf({Direction(0, 1, 0.5)}),
                                     ClusterEntriesConfig::AVERAGE, &similarity)
                  .ok());
  EXPECT_DOUBLE_EQ(similarity, Similarity(Direction(0), Direction(0, 1, 0.5)));
}

TEST(ComputeEntrySimilarityTest, NothingToCompareIsNeverMerge) {
  // The second entry holds no signatures. Every listed mode, CANONICAL included, returns
  // kNeverMerge and OK, because the emptiness check comes before the mode switch; CENTER returns
  // it because neither entry has a face mean.
  for (auto mode : {ClusterEntriesConfig::AVERAGE, ClusterEntriesConfig::CENTER,
                    ClusterEntriesConfig::CANONICAL}) {
    double similarity = 0;
    ASSERT_TRUE(ComputeEntrySimilarity(EntryOf({Direction(0)}), EntryOf({}),
                                       mode, &similarity)
                    .ok());
    EXPECT_EQ(similarity, kNeverMerge) << mode;
  }
}

TEST(ComputeEntrySimilarityTest, CanonicalModeIsInvalid) {
  double similarity = 0;
  // Each entry has one signature, so the pair is matched and only the mode switch rejects
  // CANONICAL.
  absl::Status status = ComputeEntrySimilarity(
      EntryOf({Direction(0)}), EntryOf({Direction(1)}),
      ClusterEntriesConfig::CANONICAL, &similarity);
  EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(status.message(), "Invalid entry similarity mode.");
}

TEST(ComputeEntrySimilarityTest, CenterComparesTheFirstFaceMeanEmbeddings) {
  ObjectCollection::Entry a = EntryOf({Direction(5)});
  ObjectCollection::Entry b = EntryOf({Direction(6)});
  // An empty mean embedding placed first has no face signature and is passed over, so a's center
  // is its second mean; the exemplar directions 5 and 6 play no part.
  a.mutable_object_instance()->mutable_exemplars()->add_mean_embedding();
  *a.mutable_object_instance()->mutable_exemplars()->add_mean_embedding() =
      FaceQuery(Direction(0));
  *b.mutable_object_instance()->mutable_exemplars()->add_mean_embedding() =
      FaceQuery(Direction(0, 1, 0.6));
  double similarity = 0;
  ASSERT_TRUE(
      ComputeEntrySimilarity(a, b, ClusterEntriesConfig::CENTER, &similarity)
          .ok());
  EXPECT_DOUBLE_EQ(similarity, Similarity(Direction(0), Direction(0, 1, 0.6)));
}

TEST(ComputeSimilarityMatrixTest, GalleryPairsAreNeverMerged) {
  // Entries 0 and 1 are both gallery-enrolled and keep kNeverMerge; entry 2 is discovered, so its
  // pairs with them are matched.
  ObjectCollection collection;
  *collection.add_entries() =
      EntryOf({Direction(0)}, ObjectIdentityExemplar::GALLERY_ENROLLED);
  *collection.add_entries() =
      EntryOf({Direction(0)}, ObjectIdentityExemplar::GALLERY_ENROLLED);
  *collection.add_entries() = EntryOf({Direction(0)});
  Matrix matrix;
  ASSERT_TRUE(ComputeSimilarityMatrix(collection, 3,
                                      ClusterEntriesConfig::AVERAGE, &matrix)
                  .ok());
  const double same = Similarity(Direction(0), Direction(0));
  EXPECT_THAT(matrix, ElementsAre(ElementsAre(1.0, kNeverMerge, same),
                                  ElementsAre(kNeverMerge, 1.0, same),
                                  ElementsAre(same, same, 1.0)));
}

TEST(ComputeSimilarityMatrixTest, SignatureErrorsPassOnWithThePrefix) {
  ObjectCollection collection;
  *collection.add_entries() = EntryOf({Direction(0)});
  ObjectCollection::Entry broken = EntryOf({Direction(1)});
  // Empty signature bytes in the second entry make its pair fail to match. The test expects
  // INVALID_ARGUMENT with the matching's message, so the status passes through
  // ComputeEntrySimilarity and the matrix loop as it is.
  broken.mutable_object_instance()
      ->mutable_exemplars()
      ->mutable_discovered_objects(0)
      ->mutable_appearance()
      ->mutable_detections(0)
      ->mutable_face_detection()
      ->mutable_signature()
      ->set_signature("");
  *collection.add_entries() = broken;
  Matrix matrix;
  absl::Status status = ComputeSimilarityMatrix(
      collection, 2, ClusterEntriesConfig::AVERAGE, &matrix);
  EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_THAT(status.message(), HasSubstr("QuillonError: "));
  EXPECT_THAT(status.message(),
              HasSubstr("Embeddings are empty, but ComputeEmbeddingSimilarity "
                        "was called."));
}

TEST(ComputeSimilarityMatrixTest, MoreEntriesThanTheCollectionHoldsFails) {
  ObjectCollection collection;
  *collection.add_entries() = EntryOf({Direction(0)});
  Matrix matrix;
  // Asking for two entries from a collection of one fails the num_entries RET_CHECK with INTERNAL.
  EXPECT_EQ(ComputeSimilarityMatrix(collection, 2,
                                    ClusterEntriesConfig::AVERAGE, &matrix)
                .code(),
            absl::StatusCode::kInternal);
}

TEST(HierarchicalClusteringTest, WorkedExampleAtThreshold077) {
  // (0, 1) merges first at 0.8. Its link to 2 is then max(0.1, 0.78) = 0.78 under MINIMAL, above
  // 0.77, so all three merge; MAXIMAL's min of 0.1 and MEAN's (0.1 + 0.78) / 2 = 0.44 stop the
  // loop.
  const Matrix matrix = {{1.0, 0.8, 0.1}, {0.8, 1.0, 0.78}, {0.1, 0.78, 1.0}};
  struct Case {
    ClusterEntriesConfig::LinkageOption linkage;
    Clusters want;
  };
  for (const Case& c :
       {Case{ClusterEntriesConfig::MINIMAL, {{0, 1, 2}}},
        Case{ClusterEntriesConfig::MAXIMAL, {{0, 1}, {2}}},
        Case{ClusterEntriesConfig::MEAN, {{0, 1}, {2}}}}) {
    Clusters clusters;
    ASSERT_TRUE(HierarchicalClustering(matrix, 0.77, c.linkage, &clusters).ok());
    EXPECT_EQ(clusters, c.want) << c.linkage;
  }
}

TEST(HierarchicalClusteringTest, MeanLinkageWeighsClusterSizes) {
  // {0, 1} merge, then take 2; the link of {0, 1, 2} to 3 is
  // (2 x 0.9 + 1 x 0.0) / 3 = 0.6, above 0.5 (an unweighted mean of the two
  // clusters' links would give 0.45, complete linkage 0).
  const Matrix matrix = {{1.0, 0.99, 0.9, 0.9},
                         {0.99, 1.0, 0.9, 0.9},
                         {0.9, 0.9, 1.0, 0.0},
                         {0.9, 0.9, 0.0, 1.0}};
  struct Case {
    ClusterEntriesConfig::LinkageOption linkage;
    Clusters want;
  };
  // Under MAXIMAL the link of {0, 1} to 2 is min(0.9, 0.9) = 0.9, and among the tied 0.9 links the
  // search picks (0, 2) first, since (0, 3) is not strictly greater; the link of {0, 1, 2} to 3 is
  // then min(0.9, 0.0) = 0, so 3 stays alone.
  for (const Case& c : {Case{ClusterEntriesConfig::MEAN, {{0, 1, 2, 3}}},
                        Case{ClusterEntriesConfig::MAXIMAL, {{0, 1, 2}, {3}}}}) {
    Clusters clusters;
    ASSERT_TRUE(HierarchicalClustering(matrix, 0.5, c.linkage, &clusters).ok());
    EXPECT_EQ(clusters, c.want) << c.linkage;
  }
}

TEST(HierarchicalClusteringTest, NeverMergePairsStayApartUnderSingleLinkage) {
  // (1, 2) merges at 0.95. Because 1 is barred from 0, the merged cluster's link to 0 becomes
  // kNeverMerge instead of max(kNeverMerge, 0.9), and nothing above -1 remains.
  const Matrix matrix = {{1.0, kNeverMerge, 0.9},
                         {kNeverMerge, 1.0, 0.95},
                         {0.9, 0.95, 1.0}};
  Clusters clusters;
  ASSERT_TRUE(HierarchicalClustering(matrix, 0.5, ClusterEntriesConfig::MINIMAL,
                                     &clusters)
                  .ok());
  EXPECT_EQ(clusters, (Clusters{{0}, {1, 2}}));
}

TEST(HierarchicalClusteringTest, OnePointIsOneCluster) {
  Clusters clusters;
  // A single point starts as one cluster, so the merge loop is never entered.
  ASSERT_TRUE(HierarchicalClustering({{1.0}}, 0.77,
                                     ClusterEntriesConfig::MINIMAL, &clusters)
                  .ok());
  EXPECT_EQ(clusters, (Clusters{{0}}));
}

TEST(HierarchicalClusteringTest, MalformedMatricesAreErrors) {
  struct Case {
    Matrix matrix;
    const char* check;
  };
  // {} fails the empty check, and one row of two fails the square check; two rows with a short
  // second row pass that check and fail in the ragged loop.
  for (const Case& c :
       {Case{{}, "!similarity_matrix.empty()"},
        Case{{{1.0, 0.5}}, "similarity_matrix.size() == similarity_matrix[0].size()"},
        Case{{{1.0, 0.5}, {0.5}}, "ragged"}}) {
    Clusters clusters;
    absl::Status status = HierarchicalClustering(
        c.matrix, 0.5, ClusterEntriesConfig::MINIMAL, &clusters);
    EXPECT_EQ(status.code(), absl::StatusCode::kInternal) << c.check;
    EXPECT_THAT(status.message(), HasSubstr(c.check));
  }
}

TEST(HierarchicalClusteringTest, ThresholdBelowMinusOneFailsTheLookup) {
  // With only kNeverMerge links the search finds no pair and best stays -1. Since -1 is above -2,
  // the loop goes on to the cluster lookup with point -1, and the lookup fails.
  const Matrix matrix = {{1.0, kNeverMerge}, {kNeverMerge, 1.0}};
  Clusters clusters;
  absl::Status status = HierarchicalClustering(
      matrix, -2.0, ClusterEntriesConfig::MINIMAL, &clusters);
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  EXPECT_THAT(status.message(), HasSubstr("found_i && found_j"));
}

TEST(ComputeGallerySimilarityStatsTest, RowsAndStatisticsAgainstEveryEntry) {
  // Entries 0 and 2 are object "1", entry 1 is object "2", entry 3 object
  // "3"; every entry holds one gallery exemplar.
  const std::vector<std::vector<float>> faces = {
      Direction(0), Direction(0, 1, 0.6), Direction(0, 2, 0.9),
      Direction(0, 3, 0.2)};
  const std::vector<std::string> ids = {"1", "2", "1", "3"};
  // Each entry gets the gallery exemplar id "1_0" and an existing record under that id, because
  // every entry's record must exist before any entry is processed.
  ObjectCollection collection;
  for (int e = 0; e < 4; ++e) {
    ObjectCollection::Entry* entry = collection.add_entries();
    *entry = EntryOf({faces[e]}, ObjectIdentityExemplar::GALLERY_ENROLLED);
    entry->mutable_object_instance()->set_object_id(ids[e]);
    entry->mutable_object_instance()
        ->mutable_exemplars()
        ->mutable_gallery_objects(0)
        ->set_exemplar_id("1_0");
    (*entry->mutable_object_instance()->mutable_similarity_info())["1_0"]
        .set_exemplar_id("1_0");
  }
  // Entries are processed in index order because entry e reads its similarity to earlier entries
  // from rows written in earlier iterations; each call starts both maxima at -1.
  for (int e = 0; e < 4; ++e) {
    double intra = -1;
    double inter = -1;
    const ObjectIdentityExemplar exemplar =
        collection.entries(e).object_instance().exemplars().gallery_objects(0);
    ASSERT_TRUE(
        ComputeGallerySimilarityStats(e, exemplar, &intra, &inter, &collection)
            .ok());
    // For entry 0 the intra maximum is entry 2, the only other entry of object "1", and the
    // expected inter maximum is entry 1.
    if (e == 0) {
      EXPECT_DOUBLE_EQ(intra, Similarity(faces[0], faces[2]));
      EXPECT_DOUBLE_EQ(inter, Similarity(faces[0], faces[1]));
    }
  }
  const ObjectSimilarityInfo& first =
      collection.entries(0).object_instance().similarity_info().at("1_0")
          .similarity_info();
  ASSERT_EQ(first.entry_similarities_size(), 4);
  EXPECT_EQ(first.entry_similarities(0).gallery_exemplar_similarities(0), 1.0);
  EXPECT_EQ(first.intra_similarity_stats().max_entry_id(), 2);
  EXPECT_TRUE(first.intra_similarity_stats().is_enrolled());
  EXPECT_EQ(first.intra_similarity_stats().max_exemplar_index(), 0);
  // Object "1" has no entry besides self and the maximum, so second_intra stays at its -1 start.
  EXPECT_EQ(first.intra_similarity_stats().second_max_similarity(), -1.0);
  EXPECT_EQ(first.inter_similarity_stats().max_entry_id(), 1);
  // With entry 1 removed as the inter maximum, entry 3 is the best left, and fill writes it to
  // both fields.
  EXPECT_DOUBLE_EQ(first.inter_similarity_stats().second_max_similarity(),
                   Similarity(faces[0], faces[3]));
  EXPECT_DOUBLE_EQ(first.inter_similarity_stats().max_similarity_other_entry(),
                   Similarity(faces[0], faces[3]));
  // A later entry reads its similarity to entry 0 from entry 0's record.
  const ObjectSimilarityInfo& third =
      collection.entries(2).object_instance().similarity_info().at("1_0")
          .similarity_info();
  // The two values are exactly equal because entry 2 copies the stored row value instead of
  // recomputing it.
  EXPECT_DOUBLE_EQ(third.entry_similarities(0).gallery_exemplar_similarities(0),
                   first.entry_similarities(2).gallery_exemplar_similarities(0));
  // Object "3" has no other entry: no intra maximum.
  const ObjectSimilarityInfo& fourth =
      collection.entries(3).object_instance().similarity_info().at("1_0")
          .similarity_info();
  EXPECT_EQ(fourth.intra_similarity_stats().max_entry_id(), -1);
  EXPECT_FALSE(fourth.intra_similarity_stats().is_enrolled());
  EXPECT_EQ(fourth.intra_similarity_stats().max_exemplar_index(), -1);
}

TEST(ComputeGallerySimilarityStatsTest, EntryWithoutGalleryExemplarFails) {
  // Entry 0 passes because the record for its own exemplar was just created. Entry 1 is discovered
  // only, so the first loop's RET_CHECK on its gallery exemplars fails with INTERNAL.
  ObjectCollection collection;
  *collection.add_entries() =
      EntryOf({Direction(0)}, ObjectIdentityExemplar::GALLERY_ENROLLED);
  *collection.add_entries() = EntryOf({Direction(1)});
  double intra = -1;
  double inter = -1;
  const ObjectIdentityExemplar exemplar =
      collection.entries(0).object_instance().exemplars().gallery_objects(0);
  EXPECT_EQ(
      ComputeGallerySimilarityStats(0, exemplar, &intra, &inter, &collection)
          .code(),
      absl::StatusCode::kInternal);
}

}  // namespace
}  // namespace quillon
