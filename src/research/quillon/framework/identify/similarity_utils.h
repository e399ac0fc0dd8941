// How alike the exemplars and entries of an identity collection are: face
// signature similarities, the value score an exemplar earns from them, the
// per-exemplar similarity statistics, and agglomerative clustering of a
// similarity matrix.
//
// Similarities lie in [0, 1]; -1 (GetUndeterminedSimilarity) is a similarity
// that could not be computed and -DBL_MAX marks a pair that must never be
// merged. Stateless; any thread, on data the caller owns.
#ifndef RESEARCH_QUILLON_FRAMEWORK_IDENTIFY_SIMILARITY_UTILS_H_
#define RESEARCH_QUILLON_FRAMEWORK_IDENTIFY_SIMILARITY_UTILS_H_

#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "research/quillon/framework/identify/candidate_exemplar_info.h"
#include "research/quillon/framework/identify/object_collection_manager_config.pb.h"
#include "research/quillon/framework/identify/similarity_info.pb.h"
#include "research/quillon/proto/detection.pb.h"
#include "research/quillon/proto/object_collection.pb.h"
#include "research/quillon/proto/object_exemplar.pb.h"

namespace quillon {

// The similarity of a face detection's signature to the face signature held
// by `signature`; -1 when either is missing or they cannot be compared.
double GetSimilarityScore(const Detection& detection,
                          const Signature& signature);

// w (1 - max_intra) + (1 - w) max_inter with w = 0.5, each term left out when
// its similarity is -1: an exemplar is worth more the less it resembles its
// own object and the more it resembles others. INTERNAL when a similarity
// other than -1 lies outside [0, 1] (NaN included).
absl::StatusOr<double> SimilarityToValueScore(double max_intra_similarity,
                                              double max_inter_similarity);

// Raises `max_similarity` to each value of `row` (the similarities to entry
// `entry_id`'s gallery, then discovered exemplars) that is strictly greater,
// skipping the slot `excluded`, and records the slot in `max_exemplar_info`.
void UpdateMaxSimilarities(const ObjectSimilarityInfo::EntrySimilarity& row,
                           int entry_id, const CandidateExemplarInfo& excluded,
                           double* max_similarity,
                           CandidateExemplarInfo* max_exemplar_info);

// The same scan, skipping the slots `slot_a` and `slot_b`: raises
// `second_max_similarity`, and `max_similarity_other_entry` when `entry_id`
// is not slot B's entry.
void UpdateSecondMaxSimilarities(
    const ObjectSimilarityInfo::EntrySimilarity& row, int entry_id,
    const CandidateExemplarInfo& slot_a, const CandidateExemplarInfo& slot_b,
    double* second_max_similarity, double* max_similarity_other_entry);

// Writes `similarity` and the slot it came from into `stats`.
void SetSimilarityStats(const CandidateExemplarInfo& slot, double similarity,
                        EntrySimilarityStats* stats);

// Rebuilds the similarity record of `exemplar`, a gallery exemplar of entry
// `entry_index`, against the first gallery exemplar of every entry (one row
// of one value per entry) and its intra- and inter-object statistics. The
// maxima are only raised. Entries are expected in order: the rows of earlier
// entries are read from their records. INTERNAL when an entry has no gallery
// exemplar or its record is missing.
absl::Status ComputeGallerySimilarityStats(int entry_index,
                                           const ObjectIdentityExemplar& exemplar,
                                           double* max_intra_similarity,
                                           double* max_inter_similarity,
                                           ObjectCollection* collection);

// Similarity of two entries: CENTER compares their first face mean
// embeddings; MIN, AVERAGE (mean of the floor(sqrt(n)) largest) and MAX fold
// the similarities of every pair of their face signatures. -DBL_MAX when an
// entry has nothing to compare. INVALID_ARGUMENT for any other mode.
absl::Status ComputeEntrySimilarity(
    const ObjectCollection::Entry& entry_a,
    const ObjectCollection::Entry& entry_b,
    ClusterEntriesConfig::EntrySimilarityMode mode, double* similarity);

// The num_entries x num_entries matrix of entry similarities (diagonal 1);
// two gallery entries get -DBL_MAX so they are never merged.
absl::Status ComputeSimilarityMatrix(
    const ObjectCollection& collection, int num_entries,
    ClusterEntriesConfig::EntrySimilarityMode mode,
    std::vector<std::vector<double>>* similarity_matrix);

// Agglomerative clustering: merges the two most similar clusters while their
// linkage similarity is above `threshold`. MINIMAL is single linkage, MAXIMAL
// complete linkage, MEAN (and anything else) size-weighted average linkage.
// `cluster_indices` receives clusters of point indices; every point is in
// exactly one. INTERNAL for a matrix that is empty or not square.
absl::Status HierarchicalClustering(
    const std::vector<std::vector<double>>& similarity_matrix,
    double threshold, ClusterEntriesConfig::LinkageOption linkage,
    std::vector<std::vector<int>>* cluster_indices);

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_IDENTIFY_SIMILARITY_UTILS_H_
