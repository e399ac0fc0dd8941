/*
 * Answers questions about random-field nodes: whether two have anchor detections of one kind,
 * whether they list each other as associated, whether one sits in its unidentified state, and
 * whether they lie close together. It also rebuilds appearances from the nodes of a frame. Local
 * helpers read a node's anchor detection, its associated ids and its MAP object id. PairDistance
 * turns any failed box or distance into nullopt. CrfToAppearances walks a frame's ids in sorted
 * order with a visited set, so each node is merged into at most one appearance. GetAppearances
 * copies appearances by position and marks each listed member with the position of the node that
 * claimed it.
 */
#include "research/quillon/framework/track/crf/node_utils.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/strings/numbers.h"
#include "base/logging.h"
#include "research/quillon/framework/track/appearance_utils.h"
#include "research/quillon/framework/track/associate/associator_utils.h"
#include "research/quillon/framework/util/quillon_error.h"
#include "research/quillon/util/detection_utils.h"
#include "util/task/status_macros.h"

namespace quillon {
namespace {

// The detection at the appearance's anchor index, or null when the index is
// outside its detections.
const Detection* AnchorDetection(const Appearance& appearance) {
  const int index = appearance.anchor_detection_index();
  // Rejects negative indices as well as those at or past the end.
  if (index < 0 || index >= appearance.detections_size()) return nullptr;
  return &appearance.detections(index);
}

// A linear scan of the node's associated ids for `id`.
bool Lists(const CrfNode& node, const std::string& id) {
  const auto& ids = node.associated_node_ids();
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The pair's distance in baseline units, or nullopt when its baseline size
// or a box cannot be taken.
std::optional<double> PairDistance(const Detection& detection1,
                                   const Detection& detection2,
                                   bool use_minimum_baseline) {
  const absl::StatusOr<Rect> box1 = GetBoundingBoxFromDetection(detection1);
  const absl::StatusOr<Rect> box2 = GetBoundingBoxFromDetection(detection2);
  // Both boxes must be obtainable before the motion-compensated distance is tried.
  if (!box1.ok() || !box2.ok()) return std::nullopt;
  const absl::StatusOr<double> distance = MotionCompensatedDistance(
      detection1, *box1, detection2, *box2, use_minimum_baseline);
  if (!distance.ok()) return std::nullopt;
  return *distance;
}

// The object id at the node's MAP state; empty when it has none there.
std::string MapObjectId(const CrfNode& node) {
  // An out-of-range MAP state yields ""; for a human appearance that string then fails the integer
  // parse in CrfToAppearances.
  if (node.map_state() < 0 || node.map_state() >= node.object_ids_size()) {
    return "";
  }
  return node.object_ids(node.map_state());
}

}  // namespace

bool CheckNodesSameDetectionType(const CrfNode& a, const CrfNode& b) {
  const Detection* anchor_a = AnchorDetection(a.appearance());
  const Detection* anchor_b = AnchorDetection(b.appearance());
  // A missing anchor on either side gives false, even when both nodes lack one.
  if (anchor_a == nullptr || anchor_b == nullptr) return false;
  return anchor_a->detection_case() == anchor_b->detection_case();
}

absl::StatusOr<bool> AreNodesAffiliated(const CrfNode& a, const CrfNode& b) {
  const bool result1 = Lists(b, a.node_id());
  const bool result2 = Lists(a, b.node_id());
  // result1 is "b lists a" and result2 is "a lists b"; a one-sided listing fails this check and
  // comes back as INTERNAL.
  RET_CHECK(result1 == result2);
  return result1;
}

bool IsNodeUnidentified(const CrfNode& node) {
  // Either count can mark the last state. With no beliefs and no object ids the last index is -1,
  // so only a MAP state of -1 would match.
  const bool unidentified_state =
      node.map_state() == node.beliefs_size() - 1 ||
      node.map_state() == node.object_ids_size() - 1;
  const bool took_over_entry =
      node.has_unidentified_entry_id() && node.unidentified_entry_id() >= 0;
  return unidentified_state && !took_over_entry;
}

bool AreNodesCloseBy(const CrfNode& a, const CrfNode& b, double distance_cutoff,
                     bool use_minimum_baseline, bool any_kind) {
  absl::flat_hash_set<Detection::DetectionCase> seen;
  bool compared = false;
  for (const Detection& detection1 : a.appearance().detections()) {
    // Only the first detection of each kind in `a` is compared; later ones of a kind already seen
    // are skipped.
    if (!seen.insert(detection1.detection_case()).second) continue;
    const Detection* detection2 =
        GetFirstDetectionOfType(b.appearance(), detection1.detection_case());
    if (detection2 == nullptr) continue;
    const std::optional<double> distance =
        PairDistance(detection1, *detection2, use_minimum_baseline);
    // A failed distance ends the comparison with false in both modes, even if an earlier pair was
    // close.
    if (!distance.has_value()) return false;
    compared = true;
    if (any_kind && *distance <= distance_cutoff) return true;
    if (!any_kind && *distance > distance_cutoff) return false;
  }
  // Reached only when no early return fired. In any-kind mode no pair was close, so the result is
  // false; in all-kinds mode the result is true only if some pair was actually compared.
  return !any_kind && compared;
}

absl::Status CrfToAppearances(int64_t timestamp, const CrfGraph& graph,
                              std::vector<Appearance>* appearances) {
  CHECK(appearances != nullptr);
  appearances->clear();
  std::vector<std::string> ids = graph.GetNodeIdsAtTimestamp(timestamp);
  // Sorting makes the output follow the smallest unvisited id of each group.
  std::sort(ids.begin(), ids.end());
  absl::flat_hash_set<std::string> visited;
  for (const std::string& id : ids) {
    // Ids taken in by an earlier group are skipped. A node is marked visited only through
    // associated-id lists, its own included, so a node that does not list itself adds none of its
    // own detections.
    if (visited.contains(id)) continue;
    const CrfNode* node = graph.FindNode(id);
    if (node == nullptr) {
      // A node that cannot be read is marked and skipped, producing no appearance.
      visited.insert(id);
      continue;
    }
    Appearance appearance;
    appearance.set_timestamp(graph.TimestampOfNode(id));
    bool first_member = true;
    for (const std::string& member_id : node->associated_node_ids()) {
      if (!visited.insert(member_id).second) continue;
      const CrfNode* associated_node = graph.FindNode(member_id);
      if (associated_node == nullptr) continue;
      for (const Detection& detection :
           associated_node->appearance().detections()) {
        *appearance.add_detections() = detection;
      }
      const std::string associated_object_id = MapObjectId(*associated_node);
      // The first member sets the track and object ids; every later member must match them or an
      // INTERNAL status is returned.
      if (first_member) {
        appearance.set_associated_track_id(
            associated_node->appearance().associated_track_id());
        appearance.set_associated_object_id(associated_object_id);
      } else {
        RET_CHECK(appearance.associated_track_id() ==
                  associated_node->appearance().associated_track_id());
        RET_CHECK(appearance.associated_object_id() == associated_object_id);
      }
      first_member = false;
      // Checked on the appearance built so far, after this member's detections are added. The
      // human id is parsed from the object id and must agree across members.
      if (IsHumanAppearance(appearance)) {
        int human_id = 0;
        RET_CHECK(absl::SimpleAtoi(associated_object_id, &human_id));
        if (!appearance.has_associated_human_id()) {
          appearance.set_associated_human_id(human_id);
        } else {
          RET_CHECK(appearance.associated_human_id() == human_id);
        }
      }
      // Any error here, or from the checks above, returns at once, leaving `appearances` holding
      // only the groups pushed before.
      QUILLON_RETURN_IF_ERROR(
          AddAssociationsFromCrfNode(*associated_node, &appearance));
    }
    // Pushed even when every listed member had already been visited.
    appearances->push_back(std::move(appearance));
  }
  return absl::OkStatus();
}

absl::Status GetAppearances(const std::vector<std::string>& node_ids,
                            const CrfGraph& graph,
                            std::vector<Appearance>* appearances) {
  // The three-argument form returns INTERNAL on null instead of reaching the CHECK below, and
  // throws away the group ids.
  RET_CHECK(appearances != nullptr);
  std::vector<int> group_ids;
  return GetAppearances(node_ids, graph, appearances, &group_ids);
}

absl::Status GetAppearances(const std::vector<std::string>& node_ids,
                            const CrfGraph& graph,
                            std::vector<Appearance>* appearances,
                            std::vector<int>* group_ids) {
  CHECK(appearances != nullptr);
  CHECK(group_ids != nullptr);
  appearances->assign(node_ids.size(), Appearance());
  // Every position starts with an empty appearance and group -1, so ids that cannot be found stay
  // that way.
  group_ids->assign(node_ids.size(), -1);
  absl::flat_hash_map<std::string, int> first_position;
  for (int i = 0; i < static_cast<int>(node_ids.size()); ++i) {
    // try_emplace keeps the first position of a duplicated id.
    first_position.try_emplace(node_ids[i], i);
  }
  for (int i = 0; i < static_cast<int>(node_ids.size()); ++i) {
    const CrfNode* node = graph.FindNode(node_ids[i]);
    if (node == nullptr) continue;
    (*appearances)[i] = node->appearance();
    // A position already claimed by an earlier node does not claim others. For {person, lone,
    // face, missing}: person claims positions 0 and 2, lone claims 1, face is skipped and the
    // missing id stays -1, giving {0, 1, 0, -1}.
    if ((*group_ids)[i] != -1) continue;
    for (const std::string& member_id : node->associated_node_ids()) {
      const auto position = first_position.find(member_id);
      if (position != first_position.end()) {
        (*group_ids)[position->second] = i;
      }
    }
  }
  return absl::OkStatus();
}

}  // namespace quillon
