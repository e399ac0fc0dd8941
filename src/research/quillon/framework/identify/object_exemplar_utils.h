// The exemplar pool of an identity-collection entry: its gallery and
// discovered exemplars, one mean embedding per signature kind and the iconic
// exemplar of each mean. These functions score a query against a pool,
// decide where a candidate exemplar may go, place it, keep the means and
// iconic exemplars current, and value an exemplar within its collection.
//
// A flat exemplar index counts the gallery list first, then the discovered
// list. Exemplar ids are "1_<index>" (gallery) or "0_<index>" (discovered)
// and stay with their slot. Stateless; one caller at a time per collection.
#ifndef RESEARCH_QUILLON_FRAMEWORK_IDENTIFY_OBJECT_EXEMPLAR_UTILS_H_
#define RESEARCH_QUILLON_FRAMEWORK_IDENTIFY_OBJECT_EXEMPLAR_UTILS_H_

#include <string>
#include <vector>

#include "absl/status/status.h"
#include "research/quillon/framework/identify/candidate_exemplar_info.h"
#include "research/quillon/framework/identify/object_collection_manager_config.pb.h"
#include "research/quillon/framework/identify/similarity_info.pb.h"
#include "research/quillon/proto/object_collection.pb.h"
#include "research/quillon/proto/object_exemplar.pb.h"

namespace quillon {

// "1_<index>" for a gallery exemplar, "0_<index>" for a discovered one.
std::string ConstructExemplarId(bool is_gallery_exemplar, int index);

// The gallery list of `exemplars` when `gallery` is set, else the discovered
// list.
const google::protobuf::RepeatedPtrField<ObjectIdentityExemplar>&
ExemplarListOf(const ObjectExemplars& exemplars, bool gallery);

// Into `scores` (cleared): for a face query, the similarity of every
// non-hallucinated detection of the gallery, then the discovered exemplars
// that could be compared; then the similarity of each face mean embedding
// (-1 included). Errors of the mean comparisons are returned.
absl::Status GetRawExemplarScores(const ObjectExemplars& exemplars,
                                  const Signature& query,
                                  std::vector<double>* scores);

// The largest similarity of the exemplar's detections to `signature`; -1
// when none compares.
absl::Status GetExemplarSignatureSimilarity(
    const ObjectIdentityExemplar& exemplar, const Signature& signature,
    double* max_similarity);

// Points `exemplar` at the exemplar with flat index `exemplar_index`.
// INTERNAL when there is none.
absl::Status RetrieveCandidateExemplar(int exemplar_index,
                                       ObjectExemplars* exemplars,
                                       ObjectIdentityExemplar** exemplar);

// The value score `exemplar` (at `exemplar_info`, with its stored statistics
// `similarity_info`) would have with the candidate admitted at
// `candidate_info`, and its similarity to the candidate; 0 and -1 when the
// candidate takes its very slot.
absl::Status UpdateExemplarValueScore(
    const ObjectIdentityExemplar& exemplar,
    const ObjectSimilarityInfo& similarity_info,
    const CandidateExemplarInfo& exemplar_info,
    const CandidateExemplarInfo& candidate_info,
    const Signature& candidate_signature, double* value_score,
    double* similarity);

// Recomputes the intra- and inter-object statistics and the value score of
// the exemplar at slot `info` from its similarity rows. INTERNAL when the
// slot or its record does not exist.
absl::Status ComputeExemplarValueScore(const CandidateExemplarInfo& info,
                                       ObjectCollection* collection);

// Chooses the slot of a candidate in `info`'s entry: slot 0 of a new or
// emptied entry, the named slot when it is usable, else the end of the list
// when it is below its cap. `info->entry_id` must name an entry unless the
// entry is new or emptied.
ObjectCollectionUpdateResult DetermineExemplarId(
    const ObjectCollection& collection, bool candidate_has_signature,
    const ObjectCollectionManagerConfig& config, CandidateExemplarInfo* info);

// Whether slot `index` of the gallery or discovered list may be overwritten:
// it must exist and be neither iconic nor, for an unsigned candidate, signed.
ObjectCollectionUpdateResult CheckExemplarIdFeasibility(
    const ObjectExemplars& exemplars, int index, bool is_gallery_exemplar,
    bool candidate_has_signature);

// Places `candidate` at `info` (a new entry, an emptied entry, the end of a
// list or over a slot), updates the mean embedding of the candidate's
// signature kind and the iconic exemplars, and stamps the entry with
// `info.timestamp` when it is not negative.
absl::Status UpdateExemplarPool(const ObjectIdentityExemplar& candidate,
                                const Signature& candidate_signature,
                                const CandidateExemplarInfo& info,
                                ObjectCollection* collection);

// For each mean embedding, the flat index of the exemplar with the detection
// most similar to it, or -1. Never fails.
absl::Status DetermineIconicExemplars(ObjectExemplars* exemplars);

// How urgently the exemplar's object needs an identity: its largest
// DISTILLED_NORM embedding confidence (DISTILLED_CONFIDENCE), else its
// widest face box in pixels; -1 when it has neither.
double GetExemplarPriorityScore(
    const ObjectIdentityExemplar& exemplar,
    ObjectCollectionManagerConfig::AttributeToSort attribute);

// The normalised sum of every face signature of the gallery, then the
// discovered exemplars, as a BYTE face signature in `mean_embedding`; left
// unchanged when there is none.
absl::Status ComputeMeanEmbeddingFromExemplars(const ObjectExemplars& exemplars,
                                               Signature* mean_embedding);

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_IDENTIFY_OBJECT_EXEMPLAR_UTILS_H_
