/*
 * Runs max-product belief propagation, one frame at a time, over the nodes and messages a CrfGraph
 * stores. Both public passes validate the configuration and call InferFrame per frame. InferFrame
 * first brings in the messages of the pass's own type, then alternates intra-frame message updates
 * with belief updates until the largest belief change falls below the convergence threshold. It
 * then prunes nodes that claim an identity twice. While pruning removes nodes, the
 * settle-and-prune cycle repeats, at most as many times as the frame had nodes. All results are
 * written back into the graph's nodes.
 */
#include "research/quillon/framework/track/crf/inference_utils.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "absl/container/btree_map.h"
#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "research/quillon/framework/identify/common_parameters.h"
#include "research/quillon/framework/track/crf/message_utils.h"
#include "research/quillon/framework/util/quillon_error.h"
#include "research/quillon/util/detection_utils.h"
#include "research/quillon/util/math_utils.h"
#include "util/task/status_macros.h"

namespace quillon {
namespace {

// unary_weight later divides the summed log belief, so zero and non-finite values are rejected.
// unidentified_attenuate may be infinite but not NaN.
absl::Status ValidateConfig(const BeliefPropagationConfig& config) {
  if (!std::isfinite(config.unary_weight()) || config.unary_weight() == 0) {
    return absl::InvalidArgumentError(absl::StrCat(
        "unary_weight must be finite and non-zero, got ", config.unary_weight()));
  }
  if (!std::isfinite(config.log_belief_multiplier())) {
    return absl::InvalidArgumentError(
        absl::StrCat("log_belief_multiplier must be finite, got ",
                     config.log_belief_multiplier()));
  }
  if (std::isnan(config.unidentified_attenuate())) {
    return absl::InvalidArgumentError(
        "unidentified_attenuate must be a number");
  }
  return absl::OkStatus();
}

// Inter-frame and intra-frame updates share this call; only the message type differs.
absl::Status UpdateMessages(int64_t timestamp, CrfMessageType type,
                            const BeliefPropagationConfig& config,
                            CrfGraph* graph) {
  return UpdateIncomingMessages(
      timestamp, type, config.max_num_messages_per_state(),
      config.unary_weight(), config.unidentified_attenuate(), graph);
}

// The identity of the later neighbour whose message has the highest
// association score: the entry it holds and that entry's object id. A
// neighbour believed unidentified holds the entry its unidentified state took
// over, or none (-1, "").
struct LaterNeighbour {
  // Starts at -1, so the first message with a greater score claims the slot.
  double score = -1.0;
  int map_state = -1;
  std::string object_id;
};

// Sets the identity of `neighbour` from `from`, the node it is.
void SetNeighbourIdentity(const CrfNode& from, LaterNeighbour* neighbour) {
  // Reset first, so a best neighbour without a usable identity clears one found earlier from a
  // lower-scoring message.
  neighbour->map_state = GetUnknownState();
  neighbour->object_id.clear();
  // map_state must index object_ids, since the object id is read at that index.
  if (!from.has_map_state() || from.map_state() < 0 ||
      from.map_state() >= from.object_ids_size()) {
    return;
  }
  // The last belief is the unidentified state. For example, with three beliefs, MAP state 2 uses
  // the node's unidentified_entry_id, but only when it is 0 or more.
  const bool unidentified = from.map_state() == from.beliefs_size() - 1;
  if (!unidentified) {
    neighbour->map_state = from.map_state();
  } else if (from.has_unidentified_entry_id() &&
             from.unidentified_entry_id() >= 0) {
    neighbour->map_state = from.unidentified_entry_id();
  } else {
    return;
  }
  // For an unidentified neighbour this reads its last slot, which holds the id written when that
  // state took over an entry.
  neighbour->object_id = from.object_ids(from.map_state());
}

// The summed log belief of the node (unnormalised); in the backward pass also
// its best-associated later neighbour.
absl::Status SumLogBelief(int64_t timestamp, const std::string& node_id,
                          const CrfNode& node, bool backward,
                          double unary_weight, const CrfGraph& graph,
                          std::vector<double>* belief,
                          LaterNeighbour* neighbour) {
  // The belief starts from the node's weighted unary potentials.
  QUILLON_RETURN_IF_ERROR(WeightedUnaryPotentials(node, unary_weight, belief));
  // An excluded node ignores every incoming message and keeps only its unary term.
  if (node.is_excluded()) return absl::OkStatus();
  for (const auto& [edge, message] : graph.GetEdgesTo(node_id)) {
    // Empty messages carry nothing; any other message must have one value per state.
    if (message->log_message_values().empty()) continue;
    RET_CHECK(message->log_message_values_size() == belief->size())
        << edge.first << " -> " << edge.second;
    for (size_t i = 0; i < belief->size(); ++i) {
      (*belief)[i] += message->log_message_values(i);
    }
    // Only the backward pass tracks a neighbour, and only among nodes at later timestamps. A
    // strictly greater score is needed, so on equal scores the earlier edge keeps the slot.
    if (backward && graph.TimestampOfNode(edge.first) > timestamp &&
        message->association_score() > neighbour->score) {
      const CrfNode* from = graph.FindNode(edge.first);
      RET_CHECK(from != nullptr) << edge.first;
      neighbour->score = message->association_score();
      SetNeighbourIdentity(*from, neighbour);
    }
  }
  return absl::OkStatus();
}

// Index of the largest belief; ties go to the higher index. -1 when empty.
int MapStateOf(const google::protobuf::RepeatedField<float>& beliefs) {
  // Beliefs are probabilities, so any non-empty list beats -1, and >= sends ties to the higher
  // index. For example, {0.5, 0.5} gives 1.
  int map_state = -1;
  double best = -1.0;
  for (int i = 0; i < beliefs.size(); ++i) {
    if (beliefs[i] >= best) {
      best = beliefs[i];
      map_state = i;
    }
  }
  return map_state;
}

// New beliefs and MAP states for the nodes at `timestamp`; `max_change` is the
// largest change of a belief, or the largest double when no node had beliefs
// before.
absl::Status UpdateBeliefs(int64_t timestamp, bool backward,
                           double unary_weight, double log_belief_multiplier,
                           double* max_change, CrfGraph* graph) {
  CHECK(max_change != nullptr);
  CHECK(graph != nullptr);
  *max_change = GetLargeNegativeNumber();
  std::vector<double> belief;
  for (const std::string& id : graph->GetNodeIdsAtTimestamp(timestamp)) {
    CrfNode* node = graph->FindNodeMutable(id);
    LaterNeighbour neighbour;
    QUILLON_RETURN_IF_ERROR(SumLogBelief(timestamp, id, *node, backward,
                                         unary_weight, *graph, &belief,
                                         &neighbour));
    // Rescales the log sum before exponentiation. With unary weight 2 and multiplier 1, a log sum
    // of 4 becomes 2.
    for (double& b : belief) b = b / unary_weight * log_belief_multiplier;
    QUILLON_RETURN_IF_ERROR(ExpAndNormalizeLogDistribution(&belief));

    // Only states both old and new beliefs have are compared, since the state count can change
    // between updates.
    const int common = std::min<int>(node->beliefs_size(), belief.size());
    for (int i = 0; i < common; ++i) {
      *max_change = std::max(*max_change, std::abs(node->beliefs(i) - belief[i]));
    }
    node->clear_beliefs();
    for (double b : belief) node->add_beliefs(b);

    const int map_state = MapStateOf(node->beliefs());
    RET_CHECK(map_state >= 0) << id;
    // A node without an earlier MAP state never takes over a neighbour's identity.
    if (node->has_map_state() && node->map_state() != map_state) {
      VLOG(1) << "Quillon Logs: Node " << id << " changed MAP state from "
              << node->map_state() << " to " << map_state << ".";
      // Takeover happens only in the backward pass, when the MAP moves to the unidentified state
      // and the best later neighbour has an object id. The node's last object id slot is
      // overwritten and the node is no longer excluded.
      if (map_state == node->beliefs_size() - 1 && backward &&
          !neighbour.object_id.empty()) {
        VLOG(1) << "Quillon Logs: Furthermore, the unidentified state now "
                << "corresponds to entry " << neighbour.map_state << " and "
                << "has identity " << neighbour.object_id;
        node->set_unidentified_entry_id(neighbour.map_state);
        if (node->object_ids_size() > 0) {
          *node->mutable_object_ids(node->object_ids_size() - 1) =
              neighbour.object_id;
        }
        node->set_is_excluded(false);
      }
    }
    node->set_map_state(map_state);
  }
  if (*max_change < 0) *max_change = GetLargeNumber();
  return absl::OkStatus();
}

// Iterates the frame's messages and beliefs until they settle, then removes
// implausible nodes; again while nodes were removed, at most `max_cycles`
// times.
absl::Status UpdatePresentNodesAndMessages(int64_t timestamp,
                                           const BeliefPropagationConfig& config,
                                           bool backward, int max_cycles,
                                           CrfGraph* graph) {
  double change = 0;
  // With intra-frame reasoning skipped, beliefs are updated once: no intra-frame messages and no
  // pruning.
  if (config.skip_intra_frame_reasoning()) {
    QUILLON_RETURN_IF_ERROR(UpdateBeliefs(timestamp, backward,
                                          config.unary_weight(),
                                          config.log_belief_multiplier(),
                                          &change, graph));
    return absl::OkStatus();
  }
  // Starts true so the first cycle runs.
  bool removed = true;
  for (int cycle = 0; cycle < max_cycles && removed; ++cycle) {
    for (int j = 0; j < config.max_num_iters(); ++j) {
      VLOG(1) << (backward ? "Quillon Logs:   Backward reasoning iteration "
                           : "Quillon Logs:   ForwardBeliefPropagation "
                             "iteration ")
              << j;
      QUILLON_RETURN_IF_ERROR(
          UpdateMessages(timestamp, kIntraFrameMessage, config, graph));
      QUILLON_RETURN_IF_ERROR(UpdateBeliefs(timestamp, backward,
                                            config.unary_weight(),
                                            config.log_belief_multiplier(),
                                            &change, graph));
      VLOG(1) << "Quillon Logs:   Belief change: " << change;
      // Stops iterating once the largest belief change is below the threshold, otherwise after
      // max_num_iters.
      if (GetConvergeThreshold() > change) break;
    }
    // Pruning runs after beliefs settle, because claims are judged on MAP states. A removal
    // changes the frame, so the loop settles it again.
    QUILLON_RETURN_IF_ERROR(RemoveImplausibleNodes(timestamp, graph, &removed));
  }
  return absl::OkStatus();
}

// Both passes handle one frame alike once the messages from outside it are
// in.
absl::Status InferFrame(int64_t timestamp, CrfMessageType type,
                        const BeliefPropagationConfig& config,
                        CrfGraph* graph) {
  // The node count is taken before pruning and bounds the cycles. Each extra cycle follows at
  // least one removal.
  const int num_nodes = graph->NumNodesAtTimestamp(timestamp);
  if (num_nodes == 0) return absl::OkStatus();
  QUILLON_RETURN_IF_ERROR(UpdateMessages(timestamp, type, config, graph));
  QUILLON_RETURN_IF_ERROR(UpdatePresentNodesAndMessages(
      timestamp, config, type == kBackwardMessage, num_nodes, graph));
  return absl::OkStatus();
}

}  // namespace

absl::Status ForwardBeliefPropagation(int64_t timestamp,
                                      const BeliefPropagationConfig& config,
                                      CrfGraph* graph) {
  CHECK(graph != nullptr);
  RETURN_IF_ERROR(ValidateConfig(config));
  QUILLON_RETURN_IF_ERROR(
      InferFrame(timestamp, kForwardMessage, config, graph));
  return absl::OkStatus();
}

absl::Status BackwardBeliefPropagation(const BeliefPropagationConfig& config,
                                       CrfGraph* graph) {
  CHECK(graph != nullptr);
  RETURN_IF_ERROR(ValidateConfig(config));
  if (graph->NumNodes() == 0) return absl::OkStatus();
  // The latest frame is skipped, and -1 ends the walk. For frames 10, 20 and 30, it visits 20,
  // then 10.
  for (int64_t t = graph->LatestTimestampEarlierThan(graph->LatestTimestamp());
       t != -1; t = graph->LatestTimestampEarlierThan(t)) {
    QUILLON_RETURN_IF_ERROR(InferFrame(t, kBackwardMessage, config, graph));
  }
  return absl::OkStatus();
}

absl::Status RemoveImplausibleNodes(int64_t timestamp, CrfGraph* graph,
                                    bool* node_removed) {
  CHECK(graph != nullptr);
  CHECK(node_removed != nullptr);
  *node_removed = false;
  // MAP state -> the ids of the nodes claiming it, in id order.
  absl::btree_map<int, std::vector<std::string>> claims;
  // Excluded nodes, nodes without a MAP state and nodes believed unidentified claim nothing.
  for (const std::string& id : graph->GetNodeIdsAtTimestamp(timestamp)) {
    const CrfNode& node = *graph->FindNode(id);
    if (node.is_excluded() || !node.has_map_state() ||
        IsBelievedUnidentified(node)) {
      continue;
    }
    claims[node.map_state()].push_back(id);
  }
  for (const auto& [state, ids] : claims) {
    // A state with one claimant is left alone.
    if (ids.size() < 2) continue;
    // Detection kind -> the node that stays and its best outgoing score.
    std::vector<std::pair<DetectionLabelMapping::DetectionType,
                          std::pair<std::string, double>>>
        keepers;
    for (const std::string& id : ids) {
      const CrfNode& node = *graph->FindNode(id);
      const Appearance& appearance = node.appearance();
      // An anchor out of range falls back to the default Detection, so all such nodes share one
      // kind.
      const int anchor = appearance.anchor_detection_index();
      const DetectionLabelMapping::DetectionType type = GetDetectionType(
          anchor >= 0 && anchor < appearance.detections_size()
              ? appearance.detections(anchor)
              : Detection::default_instance());
      // Without scored outgoing messages the score stays -1, so any scored node of the same kind
      // replaces it.
      double score = -1.0;
      for (const auto& [edge, message] : graph->GetEdgesFrom(id)) {
        if (message->has_association_score()) {
          score = std::max(score, message->association_score());
        }
      }
      // The first node of a kind holds the slot and is displaced only by a strictly greater score.
      // For two faces claiming state 1 with scores 0.4 and 0.7, the 0.7 node stays.
      auto keeper = std::find_if(keepers.begin(), keepers.end(),
                                 [type](const auto& k) { return k.first == type; });
      if (keeper == keepers.end()) {
        keepers.push_back({type, {id, score}});
      } else if (score > keeper->second.second) {
        keeper->second = {id, score};
      }
    }
    // Every claimant that did not end up as a keeper of some kind is erased from the graph.
    for (const std::string& id : ids) {
      const bool stays =
          std::any_of(keepers.begin(), keepers.end(),
                      [&id](const auto& k) { return k.second.first == id; });
      if (stays) continue;
      VLOG(1) << "Quillon Logs: node " << id << " is implausible and "
              << "is therefore removed.";
      QUILLON_RETURN_IF_ERROR(graph->EraseNode(id));
      *node_removed = true;
    }
  }
  return absl::OkStatus();
}

}  // namespace quillon
