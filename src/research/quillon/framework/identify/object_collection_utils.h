// Bridges between the probabilistic tracker and its identity collection: a
// frame's grouped appearances become object instances, an appearance is
// scored against every entry, the collection's quality score is kept, and
// collection objects convert to and from the tracker's humans.
//
// The collection's quality score is (mean entry value score x w + mean
// embedding confidence) / (w + 1), w the manager's value-score weight; an
// entry's value score is the sum of its exemplars'. Stateless; one caller at
// a time per collection. Nothing is rolled back on failure.
#ifndef RESEARCH_QUILLON_FRAMEWORK_IDENTIFY_OBJECT_COLLECTION_UTILS_H_
#define RESEARCH_QUILLON_FRAMEWORK_IDENTIFY_OBJECT_COLLECTION_UTILS_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "research/quillon/framework/identify/candidate_exemplar_info.h"
#include "research/quillon/proto/appearance.pb.h"
#include "research/quillon/proto/embedding_confidence.pb.h"
#include "research/quillon/proto/object.pb.h"
#include "research/quillon/proto/object_collection.pb.h"
#include "research/quillon/proto/object_instance.pb.h"

namespace quillon {

// What the random field knows of one appearance's identity.
struct EntryInfo {
  // Collection entry the appearance is meant for; -1 undetermined.
  int entry_id = -1;
  // "" undetermined.
  std::string object_id;
  bool must_add = false;
  bool is_duplicate_object = false;
  // The random-field node of the appearance.
  std::string node_id;
};

// Appends one object instance per group of `appearances` (equal
// `group_id`), in order of each group's first appearance; each appearance
// becomes a discovered exemplar "0_<k>" with a record carrying its entry
// info. `index_map` (cleared) maps object index to appearance indices.
// INTERNAL when the lengths differ, a group's object ids differ, or an
// appearance has no detection.
absl::Status AppearancesToObjectInstances(
    const std::vector<Appearance>& appearances,
    const std::vector<EntryInfo>& entry_info, const std::vector<int>& group_id,
    std::vector<ObjectInstance>* object_instances,
    std::map<int, std::vector<int>>* index_map);

// The same with undetermined entry infos.
absl::Status AppearancesToObjectInstances(
    const std::vector<Appearance>& appearances, const std::vector<int>& group_id,
    std::vector<ObjectInstance>* object_instances,
    std::map<int, std::vector<int>>* index_map);

// OK when every neutral similarity ObjectCollectionMatching can use, from
// `neutral_exemplar_similarity` up to it plus `similarity_increase_limit`
// (an entry updated at that very time), lies in (0, 1); else
// INVALID_ARGUMENT naming both values. Check a configuration once with this
// instead of failing each match.
absl::Status ValidateCollectionMatching(double neutral_exemplar_similarity,
                                        double similarity_increase_limit);

// The identity scores of `appearance`: one per entry, then the
// "unidentified" score min over entries of (1 - score); [1.0] for an empty
// collection. An entry's score is 0.5 when nothing compares, else the mean
// of its best floor(sqrt(n)) raw scores raised so that the neutral
// similarity maps to 0.5. With `timestamp` >= 0 the neutral similarity rises
// by exp(-0.0001 s^-1 x gap) x `similarity_increase_limit` for an entry
// updated `gap` before. INVALID_ARGUMENT unless the neutral similarity lies
// in (0, 1).
absl::Status ObjectCollectionMatching(const ObjectCollection& collection,
                                      const Appearance& appearance,
                                      double neutral_exemplar_similarity,
                                      double similarity_increase_limit,
                                      int64_t timestamp,
                                      std::vector<double>* scores);

// The collection's mean embedding confidence if `exemplar` were admitted at
// `info`.
absl::Status UpdateCollectionMeanEmbeddingConfidence(
    const ObjectCollection& collection, const ObjectIdentityExemplar& exemplar,
    const CandidateExemplarInfo& info,
    EmbeddingConfidence::ConfidenceSourceType source_type,
    double* mean_embedding_confidence);

// Recomputes every exemplar's value score, the entries' and the
// collection's value scores, the mean embedding confidence and the quality
// score. INVALID_ARGUMENT for a weight of -1.
absl::Status ComputeCollectionQualityScore(
    double value_score_weight,
    EmbeddingConfidence::ConfidenceSourceType source_type,
    ObjectCollection* collection);

// The same for a collection made from a gallery: each entry is valued by its
// first gallery exemplar against the first gallery exemplar of every entry.
// INTERNAL for an entry without gallery exemplars.
absl::Status InitializeQualityScore(
    double value_score_weight,
    EmbeddingConfidence::ConfidenceSourceType source_type,
    ObjectCollection* collection);

// Each entry's sum of its exemplars' embedding confidences, and their mean.
absl::Status ComputeMeanEmbeddingConfidence(
    EmbeddingConfidence::ConfidenceSourceType source_type,
    ObjectCollection* collection);

// Raises `max_id` (not reset) to every entry's object id read as a decimal
// integer. INTERNAL for an id that is not one.
absl::Status GetMaxObjectIdInterpretedAsInt(const ObjectCollection& collection,
                                            int64_t* max_id);

// The tracker's human record of a collection object of class HUMAN whose id
// is a 32-bit decimal integer (INTERNAL otherwise).
absl::Status ConvertObjectToHuman(const Object& object, Human* human);

// The collection object of a human; each discovered person is paired with
// the hallucinated face at its index. INVALID_ARGUMENT, `object` untouched,
// when there are fewer hallucinated faces than persons.
absl::Status ConvertHumanToObject(const Human& human, Object* object);

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_IDENTIFY_OBJECT_COLLECTION_UTILS_H_
