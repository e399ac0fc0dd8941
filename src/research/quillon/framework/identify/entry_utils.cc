/*
 * Implements the entry operations of an identity collection stored as protobuf entries, each
 * holding gallery and discovered exemplar lists, mean embeddings and a similarity_info map from
 * exemplar id to per-entry rows. DetermineEntryIdToUpdate picks the entry for a candidate. After
 * the caller has put the candidate in its slot, UpdateAllEntrySimilarities writes its similarities
 * into its own record and into the row of its entry in every other record. UpdateEntryValueScore
 * only reads. ClusterEntries groups entries and hands out object ids through ObjectIdVote, which
 * edits entries in place.
 */
#include "research/quillon/framework/identify/entry_utils.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_cat.h"
#include "research/quillon/framework/identify/common_variables.h"
#include "research/quillon/framework/identify/object_collection_utils.h"
#include "research/quillon/framework/identify/object_exemplar_utils.h"
#include "research/quillon/framework/identify/similarity_utils.h"
#include "research/quillon/framework/util/quillon_error.h"
#include "util/task/status_macros.h"

namespace quillon {
namespace {

using ExemplarList = google::protobuf::RepeatedPtrField<ObjectIdentityExemplar>;
using Row = ObjectSimilarityInfo::EntrySimilarity;

bool IsGallery(const ObjectCollection::Entry& entry) {
  return entry.object_instance().enrollment_status() ==
         ObjectIdentityExemplar::GALLERY_ENROLLED;
}

bool IsDiscovered(const ObjectCollection::Entry& entry) {
  return entry.object_instance().enrollment_status() ==
         ObjectIdentityExemplar::DISCOVERED;
}

// Writes `similarity` to the candidate into the row of the candidate's entry
// in another exemplar's `record`.
absl::Status UpdateEntrySimilarities(double similarity,
                                     const CandidateExemplarInfo& candidate,
                                     ObjectSimilarityInfo* record) {
  // `list` picks the candidate's list within a row, so a gallery candidate never touches
  // discovered similarities, and a discovered candidate never touches gallery ones.
  auto* rows = record->mutable_entry_similarities();
  const auto list = [&](Row* row) {
    return candidate.is_gallery_exemplar
               ? row->mutable_gallery_exemplar_similarities()
               : row->mutable_discovered_exemplar_similarities();
  };
  // A new entry's row is appended here; records made before later entries
  // existed may also lack their rows.
  while (rows->size() <= candidate.entry_id) rows->Add();
  Row* row = rows->Mutable(candidate.entry_id);
  // A new or formerly empty entry holds only the candidate, so both lists of the row are dropped
  // and the candidate's similarity becomes the row's only value.
  if (candidate.is_new_entry || candidate.replaces_empty_entry) {
    row->Clear();
    list(row)->Add(similarity);
    return absl::OkStatus();
  }
  auto* values = list(row);
  const int index = candidate.exemplar_index;
  // With 3 values, index 1 overwrites the second value and index 3 appends; any other index
  // returns INTERNAL.
  RET_CHECK(index >= 0 && index <= values->size())
      << "Row of entry " << candidate.entry_id << " has no position " << index;
  if (index == values->size()) {
    values->Add(similarity);
  } else {
    values->Set(index, similarity);
  }
  return absl::OkStatus();
}

// The ids of the entries in order of first appearance, then max_object_id +
// 1, + 2, ... until there is one per entry.
absl::Status GetAvailableObjectIds(
    const ObjectCollection& collection, int64_t max_object_id,
    std::vector<std::string>* available_object_ids) {
  // The linear find keeps ids unique and in order of first appearance; anything already in the
  // output counts against the limit checked below.
  const size_t num_entries = collection.entries_size();
  for (const ObjectCollection::Entry& entry : collection.entries()) {
    const std::string& id = entry.object_instance().object_id();
    if (std::find(available_object_ids->begin(), available_object_ids->end(),
                  id) == available_object_ids->end()) {
      available_object_ids->push_back(id);
    }
  }
  RET_CHECK(available_object_ids->size() <= num_entries);
  // Example: entry ids "4", "4", "7" with max_object_id 9 give "4", "7", "10".
  for (int64_t next = max_object_id + 1;
       available_object_ids->size() < num_entries; ++next) {
    available_object_ids->push_back(absl::StrCat(next));
  }
  return absl::OkStatus();
}

// The vote of entry clustering: one row of counts per cluster, one column
// per available id.
class ObjectIdVote {
 public:
  // Each entry votes for the column of its current id with its id_occur_count, counted as at least
  // 1. Every entry's id must have a column, or column_.at fails. `clusters` is held by reference,
  // so the vote must not outlive it.
  ObjectIdVote(const std::vector<std::vector<int>>& clusters,
               std::vector<std::string> ids, ObjectCollection* collection)
      : clusters_(clusters),
        ids_(std::move(ids)),
        collection_(collection),
        consistency_counts_(clusters.size(), std::vector<int64_t>(ids_.size())),
        clusters_visited_(clusters.size(), false),
        object_ids_used_(ids_.size(), false) {
    for (int i = 0; i < static_cast<int>(ids_.size()); ++i) column_[ids_[i]] = i;
    for (size_t c = 0; c < clusters_.size(); ++c) {
      for (int e : clusters_[c]) {
        const ObjectCollection::Entry& entry = collection_->entries(e);
        consistency_counts_[c][column_.at(entry.object_instance().object_id())] +=
            std::max<int64_t>(entry.id_occur_count(), 1);
      }
    }
  }

  // Clusters holding a gallery entry first take the id of their first gallery entry. The rest are
  // settled one per pass by the largest positive count left.
  absl::Status Run() {
    for (size_t c = 0; c < clusters_.size(); ++c) {
      for (int e : clusters_[c]) {
        if (!IsGallery(collection_->entries(e))) continue;
        Assign(c, column_.at(collection_->entries(e).object_instance().object_id()));
        break;
      }
    }
    while (num_visited_ < clusters_.size()) {
      RET_CHECK(consistency_counts_.size() == clusters_visited_.size());
      RET_CHECK(!consistency_counts_.empty());
      RET_CHECK(consistency_counts_[0].size() == object_ids_used_.size());
      // The strict > keeps the first maximum in cluster-then-column order, and starting at 0 skips
      // retired cells, which hold -1.
      int64_t best = 0;
      int best_cluster = -1;
      int best_id = -1;
      for (size_t c = 0; c < consistency_counts_.size(); ++c) {
        for (size_t x = 0; x < object_ids_used_.size(); ++x) {
          if (consistency_counts_[c][x] > best) {
            best = consistency_counts_[c][x];
            best_cluster = c;
            best_id = x;
          }
        }
      }
      // No positive count is left, so the first unvisited cluster gets the first unused id.
      // Example with no gallery entries: clusters {0,1} and {2}, ids "3" (occur 5), "4" (occur 2),
      // "4" (occur 1), columns "3", "4", "10". Cluster 0 wins "3" with 5, and entry 1 gives up
      // "4", retiring it. Cluster 2's row is then [-1,-1,0], so it lands here and takes "10".
      if (best_cluster < 0) {
        best_cluster = std::find(clusters_visited_.begin(),
                                 clusters_visited_.end(), false) -
                       clusters_visited_.begin();
        best_id = std::find(object_ids_used_.begin(), object_ids_used_.end(),
                            false) -
                  object_ids_used_.begin();
        const bool found_object_id =
            best_id < static_cast<int>(object_ids_used_.size());
        RET_CHECK(found_object_id);
      }
      Assign(best_cluster, best_id);
    }
    return absl::OkStatus();
  }

 private:
  // Gives cluster `c` the id in column `x` and retires the ids it replaced.
  void Assign(int c, int x) {
    const std::string& id = ids_[x];
    std::vector<int> retired = {x};
    // Gallery entries keep their id and status. Any other entry with a different id has that id
    // retired, its id_occur_count reset to 0 and the new id set.
    for (int e : clusters_[c]) {
      ObjectCollection::Entry* entry = collection_->mutable_entries(e);
      if (IsGallery(*entry)) continue;
      ObjectInstance* instance = entry->mutable_object_instance();
      if (instance->object_id() != id) {
        retired.push_back(column_.at(instance->object_id()));
        entry->set_id_occur_count(0);
        VLOG(1) << "Quillon Logs: Entry " << e << " changes object ID from "
                << instance->object_id() << " to " << id << ".";
        instance->set_object_id(id);
      }
      // Status follows whether the entry holds gallery exemplars, so a discovered entry that holds
      // some becomes gallery-enrolled.
      instance->set_enrollment_status(
          instance->exemplars().gallery_objects_size() > 0
              ? ObjectIdentityExemplar::GALLERY_ENROLLED
              : ObjectIdentityExemplar::DISCOVERED);
    }
    // The -1 row removes this cluster from later maxima. Each retired column becomes -1 in every
    // row, so no cluster can win it by vote, and its used flag keeps the fallback from handing it
    // out.
    std::fill(consistency_counts_[c].begin(), consistency_counts_[c].end(),
              GetNegativeConsistency());
    for (int column : retired) {
      object_ids_used_[column] = true;
      for (std::vector<int64_t>& row : consistency_counts_) {
        row[column] = GetNegativeConsistency();
      }
    }
    if (!clusters_visited_[c]) ++num_visited_;
    clusters_visited_[c] = true;
  }

  const std::vector<std::vector<int>>& clusters_;
  const std::vector<std::string> ids_;
  ObjectCollection* const collection_;
  absl::flat_hash_map<std::string, int> column_;
  std::vector<std::vector<int64_t>> consistency_counts_;
  std::vector<bool> clusters_visited_;
  std::vector<bool> object_ids_used_;
  // Count of true values in clusters_visited_; Run stops when it reaches the number of clusters.
  size_t num_visited_ = 0;
};

}  // namespace

bool CanEntryBeReplaced(const ObjectCollection::Entry& entry) {
  const ObjectExemplars& exemplars = entry.object_instance().exemplars();
  return exemplars.gallery_objects().empty() &&
         exemplars.discovered_objects().empty();
}

// Gallery exemplars are scanned before discovered ones, and the first record with a non-negative
// specified_entry_id wins, so 0 is a valid pin.
int GetDesiredEntryId(const ObjectInstance& object) {
  for (bool gallery : {true, false}) {
    for (const ObjectIdentityExemplar& e :
         ExemplarListOf(object.exemplars(), gallery)) {
      const auto it = object.similarity_info().find(e.exemplar_id());
      if (it != object.similarity_info().end() &&
          it->second.specified_entry_id() >= 0) {
        return it->second.specified_entry_id();
      }
    }
  }
  return GetUndeterminedIndex();
}

absl::Status DetermineEntryIdToUpdate(
    const ObjectCollection& collection, const ObjectIdentityExemplar& candidate,
    CandidateExemplarInfo* candidate_exemplar_info) {
  CHECK(candidate_exemplar_info != nullptr);
  const int num_entries = collection.entries_size();
  const std::string& object_id = candidate_exemplar_info->object_id;
  const int desired_entry_id = candidate_exemplar_info->entry_id;
  // A desired entry within range is kept. Any object may take an empty entry, but a non-empty one
  // must already carry the candidate's object id, else INTERNAL. A desired id at or past the end
  // falls through to the search.
  if (desired_entry_id >= 0 && desired_entry_id < num_entries) {
    if (!CanEntryBeReplaced(collection.entries(desired_entry_id))) {
      RET_CHECK(collection.entries(desired_entry_id).object_instance().object_id() ==
                object_id);
    }
    return absl::OkStatus();
  }

  // Only entries of the candidate's object are searched, and only similarities above -1 count.
  // Within an entry, the scan stops at the first mean that beats the best so far.
  double best = GetUndeterminedSimilarity();
  int best_entry = -1;
  int candidate_entry_id = -1;
  int fewest = std::numeric_limits<int>::max();
  for (int e = 0; e < num_entries; ++e) {
    const ObjectInstance& instance = collection.entries(e).object_instance();
    if (instance.object_id() != object_id) continue;
    for (const Signature& mean : instance.exemplars().mean_embedding()) {
      double similarity = GetUndeterminedSimilarity();
      QUILLON_RETURN_IF_ERROR(
          GetExemplarSignatureSimilarity(candidate, mean, &similarity));
      if (similarity > best) {
        best = similarity;
        best_entry = e;
        break;
      }
    }
    // The entry holding the fewest exemplars in the candidate's list is tracked as the fallback,
    // with ties going to the lower index.
    const int held =
        ExemplarListOf(instance.exemplars(),
                       candidate_exemplar_info->is_gallery_exemplar)
            .size();
    if (held < fewest) {
      fewest = held;
      candidate_entry_id = e;
    }
  }
  // Example: entries 2 and 5 of the object with means scoring 0.3 and 0.7 give entry 5. With no
  // entry of this object, the candidate gets num_entries.
  if (best_entry >= 0) {
    candidate_exemplar_info->entry_id = best_entry;
  } else if (fewest != std::numeric_limits<int>::max()) {
    RET_CHECK(candidate_entry_id >= 0);
    candidate_exemplar_info->entry_id = candidate_entry_id;
  } else {
    candidate_exemplar_info->entry_id = num_entries;
  }
  return absl::OkStatus();
}

absl::Status GetEntryPriorityQueue(int64_t timestamp, bool allow_replace,
                                   const ObjectCollection& collection,
                                   std::vector<int>* entry_indices,
                                   int* num_discovered_entries) {
  CHECK(entry_indices != nullptr);
  CHECK(num_discovered_entries != nullptr);
  entry_indices->clear();
  *num_discovered_entries = 0;
  // Every discovered entry is counted whatever allow_replace is. For those last seen before
  // `timestamp`, the oldest sighting among entries with a mean and the newest among entries
  // without one are recorded.
  int64_t oldest_with_mean = std::numeric_limits<int64_t>::max();
  int64_t newest_without_mean = std::numeric_limits<int64_t>::min();
  const auto has_mean = [](const ObjectCollection::Entry& entry) {
    return entry.object_instance().exemplars().mean_embedding_size() > 0;
  };
  for (const ObjectCollection::Entry& entry : collection.entries()) {
    if (!IsDiscovered(entry)) continue;
    ++*num_discovered_entries;
    if (!entry.has_last_seen_timestamp() ||
        entry.last_seen_timestamp() >= timestamp) {
      continue;
    }
    if (has_mean(entry)) {
      oldest_with_mean = std::min(oldest_with_mean, entry.last_seen_timestamp());
    } else {
      newest_without_mean =
          std::max(newest_without_mean, entry.last_seen_timestamp());
    }
  }
  if (!allow_replace) return absl::OkStatus();

  // Puts every entry without a mean embedding before every entry with one.
  const int64_t shift = newest_without_mean >= oldest_with_mean
                            ? oldest_with_mean - newest_without_mean - 1
                            : 0;
  // Example for the shift: with-mean entries seen at 100 and 300 and without-mean entries at 150
  // and 250 give 100 - 250 - 1 = -151, moving 150 and 250 to -1 and 99, both below 100. With no
  // overlap, or with one group empty, the shift is 0.
  std::vector<int> candidates;
  std::vector<int64_t> priorities;
  for (int e = 0; e < collection.entries_size(); ++e) {
    const ObjectCollection::Entry& entry = collection.entries(e);
    if (!IsDiscovered(entry)) continue;
    if (!entry.has_last_seen_timestamp()) {
      priorities.push_back(0);
    } else if (entry.last_seen_timestamp() < timestamp) {
      priorities.push_back(entry.last_seen_timestamp() +
                           (has_mean(entry) ? 0 : shift));
    } else {
      continue;
    }
    candidates.push_back(e);
  }
  // candidates[i] pairs with priorities[i], so the sorted positions map back to entry indices;
  // ties come out in no fixed order.
  std::vector<int> order;
  SortIndices(priorities, SortOrder::kAscending, &order);
  for (int i : order) entry_indices->push_back(candidates[i]);
  return absl::OkStatus();
}

// Only the exemplars message is cleared; id_occur_count and enrollment status stay. Because last
// seen becomes `timestamp`, GetEntryPriorityQueue leaves this entry out for queries at or before
// that time.
void ClearEntry(int64_t timestamp, ObjectCollection::Entry* entry) {
  CHECK(entry != nullptr);
  entry->mutable_object_instance()->mutable_exemplars()->Clear();
  entry->set_last_replaced_timestamp(timestamp);
  entry->set_last_seen_timestamp(timestamp);
  entry->set_last_updated_timestamp(timestamp);
}

absl::Status InitializeGalleryObjectEntry(int entry_id,
                                          const Signature& mean_embedding,
                                          const ObjectInstance& instance,
                                          ObjectCollection::Entry* entry) {
  CHECK(entry != nullptr);
  // Only the first gallery exemplar's appearance and id are copied, yet the mean's num_embeddings
  // counts the whole gallery list: 4 gallery exemplars give 4.
  RET_CHECK(instance.exemplars().gallery_objects_size() > 0);
  const ObjectIdentityExemplar& representative =
      instance.exemplars().gallery_objects(0);
  const auto record = instance.similarity_info().find(representative.exemplar_id());
  RET_CHECK(record != instance.similarity_info().end())
      << "No record of gallery exemplar " << representative.exemplar_id();

  ObjectInstance* target = entry->mutable_object_instance();
  target->set_object_id(instance.object_id());
  target->set_enrollment_status(ObjectIdentityExemplar::GALLERY_ENROLLED);
  ObjectExemplars* exemplars = target->mutable_exemplars();
  // The exemplar is appended, so iconic index 0 names it only when the entry held no gallery
  // exemplar before.
  ObjectIdentityExemplar* exemplar = exemplars->add_gallery_objects();
  exemplar->set_enrollment_status(ObjectIdentityExemplar::GALLERY_ENROLLED);
  *exemplar->mutable_appearance() = representative.appearance();
  exemplar->set_exemplar_id(representative.exemplar_id());
  Signature* mean = exemplars->add_mean_embedding();
  *mean = mean_embedding;
  mean->set_num_embeddings(instance.exemplars().gallery_objects_size());
  exemplars->clear_iconic_exemplar_indices();
  exemplars->add_iconic_exemplar_indices(0);
  entry->set_entry_id(entry_id);
  entry->set_id_occur_count(0);
  // Copying the record under the representative's id keeps every held exemplar backed by a record.
  target->mutable_similarity_info()->insert(*record);
  return absl::OkStatus();
}

absl::Status UpdateEntryValueScore(const ObjectCollection::Entry& entry,
                                   int entry_index,
                                   const CandidateExemplarInfo& candidate,
                                   const Signature& candidate_signature,
                                   double* entry_value_score,
                                   double* candidate_max_intra_similarity,
                                   double* candidate_max_inter_similarity) {
  CHECK(entry_value_score != nullptr);
  CHECK(candidate_max_intra_similarity != nullptr);
  CHECK(candidate_max_inter_similarity != nullptr);
  *entry_value_score = 0;
  const ObjectInstance& instance = entry.object_instance();
  CandidateExemplarInfo slot;
  slot.object_id = instance.object_id();
  slot.entry_id = entry_index;
  const bool same_object = instance.object_id() == candidate.object_id;
  for (bool gallery : {true, false}) {
    const ExemplarList& list = ExemplarListOf(instance.exemplars(), gallery);
    slot.is_gallery_exemplar = gallery;
    for (int k = 0; k < list.size(); ++k) {
      slot.exemplar_index = k;
      const auto record = instance.similarity_info().find(list[k].exemplar_id());
      RET_CHECK(record != instance.similarity_info().end())
          << "No record of exemplar " << list[k].exemplar_id() << " in entry "
          << entry_index;
      double value = 0;
      double similarity = GetUndeterminedSimilarity();
      QUILLON_RETURN_IF_ERROR(UpdateExemplarValueScore(
          list[k], record->second.similarity_info(), slot, candidate,
          candidate_signature, &value, &similarity));
      *entry_value_score += value;
      // The intra maximum is raised when the entry belongs to the candidate's object, and the
      // inter maximum otherwise. Both are only raised, so the caller sets their start values.
      double* max_similarity = same_object ? candidate_max_intra_similarity
                                           : candidate_max_inter_similarity;
      *max_similarity = std::max(*max_similarity, similarity);
    }
  }
  return absl::OkStatus();
}

absl::Status UpdateAllEntrySimilarities(const Signature& candidate_signature,
                                        const CandidateExemplarInfo& candidate,
                                        ObjectCollection* collection) {
  // The candidate must already sit at its index; its exemplar id is copied to name the record
  // rebuilt at the end.
  CHECK(collection != nullptr);
  RET_CHECK(candidate.entry_id >= 0 &&
            candidate.entry_id < collection->entries_size());
  const ExemplarList& placed_list = ExemplarListOf(
      collection->entries(candidate.entry_id).object_instance().exemplars(),
      candidate.is_gallery_exemplar);
  RET_CHECK(candidate.exemplar_index >= 0 &&
            candidate.exemplar_index < placed_list.size());
  const std::string placed_id =
      placed_list[candidate.exemplar_index].exemplar_id();

  // rows[b] collects, in list order, the candidate's similarity to each exemplar of entry b and
  // becomes row b of the candidate's record.
  std::vector<Row> rows(collection->entries_size());
  for (int b = 0; b < collection->entries_size(); ++b) {
    ObjectInstance* instance =
        collection->mutable_entries(b)->mutable_object_instance();
    for (bool gallery : {true, false}) {
      const ExemplarList& list =
          ExemplarListOf(instance->exemplars(), gallery);
      auto* values = gallery ? rows[b].mutable_gallery_exemplar_similarities()
                             : rows[b].mutable_discovered_exemplar_similarities();
      for (int k = 0; k < list.size(); ++k) {
        // The candidate's own slot scores 1.0, and its record is not touched here because it is
        // replaced below.
        if (b == candidate.entry_id && gallery == candidate.is_gallery_exemplar &&
            k == candidate.exemplar_index) {
          values->Add(1.0);
          continue;
        }
        double similarity = GetUndeterminedSimilarity();
        QUILLON_RETURN_IF_ERROR(GetExemplarSignatureSimilarity(
            list[k], candidate_signature, &similarity));
        values->Add(similarity);
        // operator[] creates a record for an exemplar that lacks one, then the candidate's
        // similarity goes into the row of the candidate's entry.
        ObjectSimilarityInfo* record =
            (*instance->mutable_similarity_info())[list[k].exemplar_id()]
                .mutable_similarity_info();
        QUILLON_RETURN_IF_ERROR(
            UpdateEntrySimilarities(similarity, candidate, record));
      }
    }
  }
  ObjectSimilarityInfo* record =
      (*collection->mutable_entries(candidate.entry_id)
            ->mutable_object_instance()
            ->mutable_similarity_info())[placed_id]
          .mutable_similarity_info();
  // Clearing first leaves exactly one row per entry.
  record->clear_entry_similarities();
  for (Row& row : rows) *record->add_entry_similarities() = std::move(row);
  return absl::OkStatus();
}

absl::Status ClusterEntries(const ObjectCollectionManagerConfig& config,
                            int64_t max_object_id,
                            ObjectCollection* collection) {
  CHECK(collection != nullptr);
  const int num_entries = collection->entries_size();
  if (num_entries == 0) return absl::OkStatus();
  const ClusterEntriesConfig& cluster_config = config.cluster_config();
  std::vector<std::vector<double>> matrix;
  QUILLON_RETURN_IF_ERROR(ComputeSimilarityMatrix(
      *collection, num_entries, cluster_config.entry_similarity_mode(),
      &matrix));
  std::vector<std::vector<int>> clusters;
  QUILLON_RETURN_IF_ERROR(HierarchicalClustering(
      matrix, cluster_config.similarity_threshold(), cluster_config.linkage(),
      &clusters));
  // Ids are gathered before the vote changes any, so every current id has a column. The quality
  // score comes last, after ids and statuses may have changed.
  std::vector<std::string> ids;
  QUILLON_RETURN_IF_ERROR(
      GetAvailableObjectIds(*collection, max_object_id, &ids));
  ObjectIdVote vote(clusters, std::move(ids), collection);
  QUILLON_RETURN_IF_ERROR(vote.Run());
  QUILLON_RETURN_IF_ERROR(ComputeCollectionQualityScore(
      config.value_score_weight(), config.embedding_confidence_type(),
      collection));
  return absl::OkStatus();
}

}  // namespace quillon
