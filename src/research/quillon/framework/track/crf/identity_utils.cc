/*
 * Ties random-field nodes to identity collection entries: state i of a node stands for entry i,
 * and its last state stands for unidentified. IncorporateObjectCollectionInfo and UpdateObjectIds
 * fill each node's per-state object ids. The bookkeeping, second-MAP and duplicate checks read the
 * MAP state against the same entry indices. Candidate finding and selection choose which
 * unidentified nodes get an embedding, and the last three functions keep an ObjectMap in step with
 * the collection. A failed RET_CHECK returns an error with the changes made so far left in place,
 * while a null output pointer aborts.
 */
#include "research/quillon/framework/track/crf/identity_utils.h"

#include <algorithm>
#include <numeric>

#include "absl/container/flat_hash_set.h"
#include "base/logging.h"
#include "research/quillon/framework/identify/common_parameters.h"
#include "research/quillon/framework/identify/object_collection_utils.h"
#include "research/quillon/framework/track/appearance_utils.h"
#include "research/quillon/framework/track/associate/associator_utils.h"
#include "research/quillon/framework/track/crf/node_utils.h"
#include "research/quillon/framework/util/quillon_error.h"
#include "research/quillon/util/detection_utils.h"
#include "research/quillon/util/region_utils.h"
#include "util/task/status_macros.h"

namespace quillon {
namespace {

// Whether the node made a collection entry of its own.
bool CreatedEntry(const CrfNode& node) {
  // A negative id counts as no entry, the same as an unset field.
  return node.has_created_entry_id() && node.created_entry_id() >= 0;
}

// Whether the node's unidentified state took over an entry.
bool TookOverEntry(const CrfNode& node) {
  return node.has_unidentified_entry_id() && node.unidentified_entry_id() >= 0;
}

const std::string& EntryObjectId(const ObjectCollection& collection,
                                 int entry) {
  return collection.entries(entry).object_instance().object_id();
}

// Whether a face of `a` overlaps a face of `b` by more than the neutral
// intersection over union.
bool FacesOverlap(const Appearance& a, const Appearance& b) {
  for (const Detection& face_a : a.detections()) {
    if (!face_a.has_face_detection()) continue;
    for (const Detection& face_b : b.detections()) {
      if (!face_b.has_face_detection()) continue;
      // Only face detections are compared, every face of `a` against every face of `b`; the first
      // pair above the neutral IoU ends the search.
      if (RegionUtils::GetIntersectionOverUnion(
              FaceBox(face_a.face_detection()),
              FaceBox(face_b.face_detection())) > GetNeutralIou()) {
        return true;
      }
    }
  }
  return false;
}

// Whether the first detection that carries an embedding is trusted: its
// confidence of `source_type` is unknown or reaches `threshold`. False when
// no detection carries one.
bool HasTrustedEmbedding(const Appearance& appearance,
                         EmbeddingConfidence::ConfidenceSourceType source_type,
                         double threshold) {
  for (const Detection& detection : appearance.detections()) {
    if (!DoesDetectionHaveEmbedding(detection)) continue;
    // Only the first detection with an embedding decides. When no confidence of this source type
    // is found, it counts as trusted.
    double confidence = 0;
    return !GetEmbeddingConfidence(detection, source_type, &confidence) ||
           confidence >= threshold;
  }
  return false;
}

// Whether `node` is a duplicate of an identity another person of the frame
// holds (steps after the embedding check of DetectDuplicateObjects).
absl::StatusOr<bool> IsDuplicate(const ObjectCollection& object_collection,
                                 const CrfNode& node,
                                 const std::vector<CrfNode>& frame_nodes,
                                 const CrfGraph& graph,
                                 const CollectionMatchingConfig& matching) {
  std::vector<double> scores;
  QUILLON_RETURN_IF_ERROR(
      ObjectCollectionMatching(object_collection, node.appearance(),
                               matching.neutral_exemplar_similarity(),
                               matching.similarity_increase_limit(),
                               graph.TimestampOfNode(node.node_id()), &scores));
  RET_CHECK(!scores.empty());
  const int best =
      std::max_element(scores.begin(), scores.end()) - scores.begin();
  const double best_score = scores[best];
  // The last score belongs to the unidentified state: with 4 entries, scores holds 5 values and
  // index 4 is unidentified.
  const int unidentified = scores.size() - 1;
  // No duplicate when the best match is the unidentified state or falls below the MLE score
  // threshold.
  if (best == unidentified || best_score < GetMleScoreThreshold()) {
    return false;
  }
  RET_CHECK(node.map_state() >= 0 && node.map_state() < unidentified);
  // Best and MAP entries that name the same object are one identity, not a duplicate.
  if (EntryObjectId(object_collection, best) ==
      EntryObjectId(object_collection, node.map_state())) {
    return false;
  }
  bool held_by_other = false;
  for (const CrfNode& other : frame_nodes) {
    if (other.node_id() == node.node_id() ||
        !IsHumanAppearance(other.appearance())) {
      continue;
    }
    // Affiliated nodes are passed over; only an unaffiliated human node whose MAP state is `best`
    // counts as holding that entry.
    ASSIGN_OR_RETURN(const bool affiliated, AreNodesAffiliated(node, other));
    if (!affiliated && other.map_state() == best) {
      held_by_other = true;
      break;
    }
  }
  if (!held_by_other) return false;
  // Example: a MAP score of 0.6 against a best score of 0.8 gives a ratio of 0.75. The node stays
  // a duplicate only if that ratio does not exceed the score ratio threshold.
  if (scores[node.map_state()] / best_score > GetScoreRatioThreshold()) {
    return false;
  }
  // A face overlapping the face of any other node with the same detection type vetoes the
  // duplicate. This loop does not skip affiliated or non-human nodes.
  for (const CrfNode& other : frame_nodes) {
    if (other.node_id() != node.node_id() &&
        CheckNodesSameDetectionType(node, other) &&
        FacesOverlap(node.appearance(), other.appearance())) {
      return false;
    }
  }
  return true;
}

}  // namespace

absl::Status IncorporateObjectCollectionInfo(
    const ObjectCollection& object_collection,
    std::vector<CrfNode*>* frame_nodes) {
  CHECK(frame_nodes != nullptr);
  const int entries = object_collection.entries_size();
  for (CrfNode* node : *frame_nodes) {
    node->clear_object_ids();
    const int states = node->beliefs_size();
    // Every state but the last maps to an entry by index. A node with 3 beliefs gets the ids of
    // entries 0 and 1, then one id for its unidentified state.
    for (int i = 0; i + 1 < states; ++i) {
      RET_CHECK(i < entries) << "(node " << node->node_id() << ")";
      node->add_object_ids(EntryObjectId(object_collection, i));
    }
    // A node without beliefs ends with no object ids at all.
    if (states == 0) continue;
    // The unidentified state names the object of the entry it took over, or else the unknown id.
    if (TookOverEntry(*node)) {
      RET_CHECK(node->unidentified_entry_id() < entries);
      node->add_object_ids(
          EntryObjectId(object_collection, node->unidentified_entry_id()));
    } else {
      node->add_object_ids(GetUnknownId());
    }
  }
  return absl::OkStatus();
}

absl::Status UpdateObjectIds(const ObjectCollection& object_collection,
                             CrfGraph* graph) {
  CHECK(graph != nullptr);
  const int entries = object_collection.entries_size();
  // Walks timestamps from latest to earliest and stops at the first negative timestamp.
  for (int64_t t = graph->LatestTimestamp(); t >= 0;
       t = graph->LatestTimestampEarlierThan(t)) {
    for (CrfNode* node : graph->GetNodesMutableAtTimestamp(t)) {
      // The last object id belongs to the unidentified state, so only object_ids_size() - 1 ids
      // need entries.
      RET_CHECK(node->object_ids_size() - 1 <=
                object_collection.entries_size());
      for (int i = 0; i + 1 < node->object_ids_size(); ++i) {
        const ObjectCollection::Entry& entry = object_collection.entries(i);
        // An entry replaced after this node's timestamp leaves the node with the id it already
        // has.
        if (t >= entry.last_replaced_timestamp()) {
          node->set_object_ids(i, entry.object_instance().object_id());
        }
      }
      // Nodes that took over no entry keep their last id; the size check keeps the last-slot index
      // from going negative.
      if (!TookOverEntry(*node) || node->object_ids_size() == 0) continue;
      RET_CHECK(node->unidentified_entry_id() < entries);
      const ObjectCollection::Entry& entry =
          object_collection.entries(node->unidentified_entry_id());
      if (entry.last_replaced_timestamp() <= t) {
        node->set_object_ids(node->object_ids_size() - 1,
                             entry.object_instance().object_id());
      }
    }
  }
  return absl::OkStatus();
}

absl::Status GetSecondMap(const CrfNode& node,
                          const ObjectCollection& object_collection,
                          int* second_map_state, double* second_map_belief) {
  CHECK(second_map_state != nullptr);
  CHECK(second_map_belief != nullptr);
  *second_map_state = -1;
  *second_map_belief = -1;
  const int map_state = node.map_state();
  const int entries = object_collection.entries_size();
  // The node's own last state: a node made before entries were added has
  // fewer states than the collection has entries plus one.
  const int unidentified = node.beliefs_size() - 1;
  // Object ids are compared only when the MAP state is an entry, so an unidentified MAP state
  // simply takes the most believed other state.
  const bool compare_ids = entries > 0 && map_state != unidentified;
  if (compare_ids) {
    RET_CHECK(map_state >= 0 && map_state < unidentified &&
              map_state < entries);
  }
  for (int i = 0; i < node.beliefs_size(); ++i) {
    if (i == map_state) continue;
    // The unidentified state is never skipped for sharing an object id.
    if (compare_ids && i != unidentified) {
      RET_CHECK(i < entries) << "(node " << node.node_id() << ")";
      if (EntryObjectId(object_collection, i) ==
          EntryObjectId(object_collection, map_state)) {
        continue;
      }
    }
    // Any non-negative belief beats the starting -1, and ties keep the lower state. Example:
    // beliefs 0.5, 0.3, 0.2 with MAP 0, where entries 0 and 1 name the same object: state 1 is
    // skipped and the result is state 2 with 0.2.
    if (node.beliefs(i) > *second_map_belief) {
      *second_map_state = i;
      *second_map_belief = node.beliefs(i);
    }
  }
  return absl::OkStatus();
}

absl::Status UpdateObjectCollectionBookkeeping(
    const std::vector<CrfNode>& frame_nodes, bool count_occurrence,
    const std::vector<std::string>& excluded_node_ids, const CrfGraph& graph,
    ObjectCollection* object_collection) {
  CHECK(object_collection != nullptr);
  const absl::flat_hash_set<std::string> excluded(excluded_node_ids.begin(),
                                                  excluded_node_ids.end());
  for (const CrfNode& node : frame_nodes) {
    if (excluded.contains(node.node_id())) continue;
    // MAP states without an entry, such as the unidentified one, change nothing.
    if (node.map_state() < 0 ||
        node.map_state() >= object_collection->entries_size()) {
      continue;
    }
    ObjectCollection::Entry* entry =
        object_collection->mutable_entries(node.map_state());
    entry->set_last_seen_timestamp(graph.TimestampOfNode(node.node_id()));
    if (count_occurrence)
      entry->set_id_occur_count(entry->id_occur_count() + 1);
  }
  return absl::OkStatus();
}

absl::Status FindCandidateUnidentifiedNodes(
    const std::vector<CrfNode>& frame_nodes,
    EmbeddingConfidence::ConfidenceSourceType source_type,
    const CrfGraph& graph,
    std::vector<std::string>* candidate_unidentified_node_ids,
    std::vector<double>* priorities) {
  CHECK(candidate_unidentified_node_ids != nullptr);
  CHECK(priorities != nullptr);
  const DetectionPriorityParams params{0.1, 0.1, 0.1, 100, 100};
  absl::flat_hash_set<std::string> visited;
  for (const CrfNode& node : frame_nodes) {
    // A node already listed among an earlier candidate's associated ids is skipped. Each
    // associated group therefore yields one candidate, the first in frame order.
    if (visited.contains(node.node_id()) || CreatedEntry(node) ||
        !IsNodeUnidentified(node)) {
      continue;
    }
    // Priority is the highest over the first face detection of each associated node; a group
    // without faces gets 0.
    double priority = 0;
    for (const std::string& id : node.associated_node_ids()) {
      visited.insert(id);
      const CrfNode* associated = graph.FindNode(id);
      RET_CHECK(associated != nullptr) << "(node " << id << ")";
      const Detection* face = GetFirstDetectionOfType(
          associated->appearance(), Detection::kFaceDetection);
      if (face == nullptr) continue;
      priority = std::max(
          priority, ComputeDetectionPriority(*face, source_type, params, 0, 0));
    }
    candidate_unidentified_node_ids->push_back(node.node_id());
    priorities->push_back(priority);
  }
  return absl::OkStatus();
}

absl::Status SelectHighestPriorityNodesForEmbedding(
    const std::vector<std::string>& candidate_unidentified_node_ids,
    const std::vector<double>& priorities, int num_already_selected,
    int max_num_nodes, const CrfGraph& graph,
    std::vector<std::string>* node_ids) {
  CHECK(node_ids != nullptr);
  node_ids->clear();
  RET_CHECK(candidate_unidentified_node_ids.size() == priorities.size());
  // Example: a max of 5 with 3 already selected leaves a budget of 2. The 64-bit subtraction
  // cannot overflow for int inputs.
  const int64_t budget =
      max_num_nodes < 0
          ? static_cast<int64_t>(candidate_unidentified_node_ids.size())
          : int64_t{max_num_nodes} - num_already_selected;
  if (budget < 1) return absl::OkStatus();
  std::vector<int> order(priorities.size());
  std::iota(order.begin(), order.end(), 0);
  // The stable sort keeps equal priorities in candidate order.
  std::stable_sort(order.begin(), order.end(), [&priorities](int a, int b) {
    return priorities[a] > priorities[b];
  });
  absl::flat_hash_set<std::string> excluded;
  for (const int index : order) {
    const std::string& id = candidate_unidentified_node_ids[index];
    if (excluded.contains(id)) continue;
    const CrfNode* node = graph.FindNode(id);
    if (node == nullptr) continue;
    // Choosing a node excludes the rest of its group, so its lower-priority members are passed
    // over.
    for (const std::string& associated : node->associated_node_ids()) {
      if (associated != id) excluded.insert(associated);
    }
    node_ids->push_back(id);
    if (static_cast<int64_t>(node_ids->size()) >= budget) break;
  }
  return absl::OkStatus();
}

absl::Status DetectDuplicateObjects(
    const ObjectCollection& object_collection,
    const std::vector<CrfNode>& frame_nodes, const CrfGraph& graph,
    const CrfOperatorConfig& config,
    std::vector<std::string>* duplicate_node_ids) {
  CHECK(duplicate_node_ids != nullptr);
  duplicate_node_ids->clear();
  for (const CrfNode& node : frame_nodes) {
    // Only identified nodes that created no entry are checked.
    if (CreatedEntry(node) || IsNodeUnidentified(node)) continue;
    // Nodes without a trusted embedding are never marked as duplicates.
    if (!HasTrustedEmbedding(node.appearance(),
                             config.embedding_confidence_type(),
                             config.bad_embedding_threshold())) {
      continue;
    }
    ASSIGN_OR_RETURN(const bool duplicate,
                     IsDuplicate(object_collection, node, frame_nodes, graph,
                                 config.collection_matching_config()));
    if (duplicate) duplicate_node_ids->push_back(node.node_id());
  }
  return absl::OkStatus();
}

absl::Status DeleteOldObjects(const ObjectCollection& object_collection,
                              ObjectMap* objects) {
  CHECK(objects != nullptr);
  absl::flat_hash_set<std::string> live;
  for (const ObjectCollection::Entry& entry : object_collection.entries()) {
    live.insert(entry.object_instance().object_id());
  }
  for (auto it = objects->begin(); it != objects->end();) {
    const auto& [object_id, object] = *it;
    RET_CHECK(object_id == object.object_id());
    // erase returns the following iterator, so the loop advances in both branches without touching
    // an erased element.
    it = live.contains(object_id) ? std::next(it) : objects->erase(it);
  }
  return absl::OkStatus();
}

absl::Status InitializeObjectsFromCollectionOffline(
    const ObjectCollection& object_collection, ObjectMap* objects) {
  CHECK(objects != nullptr);
  objects->clear();
  for (const ObjectCollection::Entry& entry : object_collection.entries()) {
    const ObjectInstance& object_entry = entry.object_instance();
    // Entries sharing an object id merge into one object: the last entry's enrollment status, the
    // greatest last-seen time, and the exemplars of every such entry appended in order.
    Object& object = (*objects)[object_entry.object_id()];
    object.set_enrollment_status(object_entry.enrollment_status());
    object.set_last_seen_timestamp(std::max(
        object.last_seen_timestamp(), object_entry.last_seen_timestamp_usec()));
    // Later entries with the same id must agree with the first on id and class.
    if (object.has_object_id()) {
      RET_CHECK(object.object_id() == object_entry.object_id());
      RET_CHECK(object.object_class() == object_collection.object_class());
    } else {
      object.set_object_id(object_entry.object_id());
      object.set_object_class(object_collection.object_class());
    }
    ObjectExemplars* exemplars = object.mutable_exemplars();
    for (const ObjectIdentityExemplar& exemplar :
         object_entry.exemplars().gallery_objects()) {
      *exemplars->add_gallery_objects() = exemplar;
    }
    for (const ObjectIdentityExemplar& exemplar :
         object_entry.exemplars().discovered_objects()) {
      *exemplars->add_discovered_objects() = exemplar;
    }
  }
  return absl::OkStatus();
}

absl::Status UpdateObjectsOnline(int64_t timestamp,
                                 const ObjectCollection& object_collection,
                                 const CrfGraph& graph, ObjectMap* objects) {
  CHECK(objects != nullptr);
  for (const CrfNode& node : graph.GetNodesAtTimestamp(timestamp)) {
    RET_CHECK(node.map_state() >= 0);
    RET_CHECK(node.map_state() < node.object_ids_size());
    // A map_state equal to entries_size is the unidentified state, which has no entry.
    RET_CHECK(node.map_state() <= object_collection.entries_size());
    const std::string& object_id = node.object_ids(node.map_state());
    if (node.map_state() == object_collection.entries_size() ||
        object_id == GetUnknownId()) {
      continue;
    }
    const ObjectCollection::Entry& entry =
        object_collection.entries(node.map_state());
    RET_CHECK(object_id == entry.object_instance().object_id());
    const int track_id = node.appearance().associated_track_id();
    // A new object takes its identity fields from the entry; an existing one only gains the track
    // id when it is not listed yet.
    auto [it, inserted] = objects->try_emplace(object_id);
    Object& object = it->second;
    if (inserted) {
      object.set_object_id(object_id);
      object.set_object_class(object_collection.object_class());
      object.set_enrollment_status(entry.object_instance().enrollment_status());
      object.add_associated_track_ids(track_id);
    } else if (std::find(object.associated_track_ids().begin(),
                         object.associated_track_ids().end(),
                         track_id) == object.associated_track_ids().end()) {
      object.add_associated_track_ids(track_id);
    }
    *object.mutable_exemplars() = entry.object_instance().exemplars();
    object.set_last_seen_timestamp(entry.last_seen_timestamp());
  }
  return absl::OkStatus();
}

}  // namespace quillon
