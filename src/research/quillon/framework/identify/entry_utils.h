// Entries of an identity collection: choosing the entry a candidate exemplar
// goes to, ranking stale entries for replacement, emptying and filling
// entries, keeping every exemplar's similarity rows and value scores
// consistent, and merging near-duplicate entries under shared object ids.
//
// Invariants kept: every exemplar an entry holds has a record in its
// instance's `similarity_info` under its exemplar id, whose rows follow the
// entries in order (row k: one similarity per gallery, then discovered
// exemplar of entry k). An entry with no exemplar is empty and may be
// reused. Stateless; one caller at a time per collection.
#ifndef RESEARCH_QUILLON_FRAMEWORK_IDENTIFY_ENTRY_UTILS_H_
#define RESEARCH_QUILLON_FRAMEWORK_IDENTIFY_ENTRY_UTILS_H_

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "absl/status/status.h"
#include "base/logging.h"
#include "research/quillon/framework/identify/candidate_exemplar_info.h"
#include "research/quillon/framework/identify/object_collection_manager_config.pb.h"
#include "research/quillon/proto/object_collection.pb.h"
#include "research/quillon/proto/object_exemplar.pb.h"
#include "research/quillon/proto/object_instance.pb.h"

namespace quillon {

enum class SortOrder { kAscending = 0, kDescending = 1 };

// Fills `indices` with 0 .. n-1 ordered by `values` (smallest or largest
// first); equal values in no fixed order.
template <typename T>
void SortIndices(const std::vector<T>& values, SortOrder order,
                 std::vector<int>* indices) {
  CHECK(indices != nullptr);
  indices->resize(values.size());
  std::iota(indices->begin(), indices->end(), 0);
  if (order == SortOrder::kAscending) {
    std::sort(indices->begin(), indices->end(),
              [&](int a, int b) { return values[a] < values[b]; });
  } else {
    std::sort(indices->begin(), indices->end(),
              [&](int a, int b) { return values[a] > values[b]; });
  }
}

// True when the entry holds neither gallery nor discovered exemplars.
bool CanEntryBeReplaced(const ObjectCollection::Entry& entry);

// The entry the object's exemplars were pinned to (`specified_entry_id` of
// the first record, gallery exemplars first, that has one), or -1.
int GetDesiredEntryId(const ObjectInstance& object);

// Sets `candidate_exemplar_info->entry_id`: the desired entry already there
// when it exists, else the entry of the candidate's object whose mean
// embedding resembles the candidate most, else that object's least-filled
// entry, else a new entry (the number of entries). INTERNAL when a desired
// non-empty entry belongs to another object.
absl::Status DetermineEntryIdToUpdate(
    const ObjectCollection& collection, const ObjectIdentityExemplar& candidate,
    CandidateExemplarInfo* candidate_exemplar_info);

// The discovered entries that may be taken over at `timestamp`, stalest
// first (never-seen entries first, entries without a mean embedding before
// those with one), and the number of discovered entries. No candidates when
// `allow_replace` is false.
absl::Status GetEntryPriorityQueue(int64_t timestamp, bool allow_replace,
                                   const ObjectCollection& collection,
                                   std::vector<int>* entry_indices,
                                   int* num_discovered_entries);

// Empties `entry` for reuse (exemplars, means and iconic indices go; its
// object id and records stay) and stamps it with `timestamp`.
void ClearEntry(int64_t timestamp, ObjectCollection::Entry* entry);

// Fills `entry` (index `entry_id`) from a gallery object's `instance`: its
// first gallery exemplar and `mean_embedding`. INTERNAL when the instance has
// no gallery exemplar or no record of it.
absl::Status InitializeGalleryObjectEntry(int entry_id,
                                          const Signature& mean_embedding,
                                          const ObjectInstance& instance,
                                          ObjectCollection::Entry* entry);

// The sum of the value scores the entry's exemplars would have with
// `candidate` admitted. Raises (never resets) the candidate's largest
// similarity to exemplars of its own object and of other objects.
absl::Status UpdateEntryValueScore(const ObjectCollection::Entry& entry,
                                   int entry_index,
                                   const CandidateExemplarInfo& candidate,
                                   const Signature& candidate_signature,
                                   double* entry_value_score,
                                   double* candidate_max_intra_similarity,
                                   double* candidate_max_inter_similarity);

// After `candidate` was placed at its slot: rebuilds its rows against every
// exemplar and writes its similarity into every other exemplar's row of its
// entry. What was written before a failure stays.
absl::Status UpdateAllEntrySimilarities(const Signature& candidate_signature,
                                        const CandidateExemplarInfo& candidate,
                                        ObjectCollection* collection);

// Clusters the entries by similarity (the config's `cluster_config`) and
// gives each cluster one object id by a vote weighted by `id_occur_count`:
// gallery clusters keep their gallery id, and an id a cluster gives up is not
// handed out again in this call. New ids continue after `max_object_id`.
// Refreshes the collection's quality score.
absl::Status ClusterEntries(const ObjectCollectionManagerConfig& config,
                            int64_t max_object_id,
                            ObjectCollection* collection);

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_IDENTIFY_ENTRY_UTILS_H_
