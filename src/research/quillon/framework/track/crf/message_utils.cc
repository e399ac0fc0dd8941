/*
 * Computes max-product messages on a CrfGraph in the log domain. UpdateIncomingMessages takes one
 * frame's nodes and, for each, walks its incoming edges of one direction in IncomingInVisitOrder
 * order. It drops sources that are excluded, that are believed unidentified at attenuation 1, that
 * exceed the per-state cap, or that lose to an associated source. Each remaining source's weighted
 * unaries plus the messages it already receives (ComputeLogEvidence) pass through ComputeMessage
 * into the edge. Evidence reads messages written earlier, so results depend on the order in which
 * frames and directions are updated.
 */
#include "research/quillon/framework/track/crf/message_utils.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "research/quillon/framework/identify/common_parameters.h"
#include "research/quillon/framework/util/quillon_error.h"
#include "research/quillon/util/math_utils.h"
#include "util/task/status_macros.h"

namespace quillon {
namespace {

using IncomingEdge = CrfGraph::EdgeMap::value_type;

// Whether a source at `source_timestamp` sends `type` messages into a frame
// at `timestamp`.
bool InDirection(CrfMessageType type, int64_t source_timestamp,
                 int64_t timestamp) {
  // Direction depends only on timestamps: forward reads earlier frames, backward later ones, and
  // intra-frame the same one.
  switch (type) {
    case kForwardMessage:
      return source_timestamp < timestamp;
    case kIntraFrameMessage:
      return source_timestamp == timestamp;
    case kBackwardMessage:
      return source_timestamp > timestamp;
  }
  // Reached only for values outside the enum, which then match no edge.
  return false;
}

// The edges of direction `type` into `target_id`, nearest source frame
// first, then by source id.
std::vector<std::pair<int64_t, const IncomingEdge*>> IncomingInVisitOrder(
    int64_t timestamp, CrfMessageType type, absl::string_view target_id,
    const CrfGraph& graph) {
  // Pairs of source timestamp and edge pointer. For timestamp 5 with sources "b"@4, "c"@4 and
  // "a"@3, the order is b, c, then a, since distance sorts first and id order survives the stable
  // sort.
  std::vector<std::pair<int64_t, const IncomingEdge*>> edges;
  for (const IncomingEdge& edge : graph.GetEdgesTo(target_id)) {
    const int64_t source_timestamp = graph.TimestampOfNode(edge.first.first);
    if (InDirection(type, source_timestamp, timestamp)) {
      edges.emplace_back(source_timestamp, &edge);
    }
  }
  // The edge map is ordered by source id, so a stable sort by distance keeps
  // that order within a frame.
  std::stable_sort(edges.begin(), edges.end(),
                   [timestamp](const auto& a, const auto& b) {
                     return std::abs(a.first - timestamp) <
                            std::abs(b.first - timestamp);
                   });
  return edges;
}

int MapStateOf(const CrfNode& node) {
  // All nodes without a MAP state share GetUnknownState() for the per-state cap.
  return node.has_map_state() ? node.map_state() : GetUnknownState();
}

// Whether a source associated with `source` (one person's other detection in
// its frame) has a better-scored edge into the target. Those with a worse
// score are added to `passed_over`.
bool LosesToAssociatedSource(const CrfNode& source, const std::string& source_id,
                             const std::string& target_id,
                             const CrfMessage& message, const CrfGraph& graph,
                             absl::flat_hash_set<std::string>* passed_over) {
  // Each associated node other than the source is judged by the score on its own edge into the
  // target. Associated nodes without such an edge are ignored.
  for (const std::string& associated_id : source.associated_node_ids()) {
    if (associated_id == source_id) continue;
    const CrfMessage* other = graph.FindEdge(associated_id, target_id);
    if (other == nullptr) continue;
    // >= makes a tie a loss. The scan stops at the first winner, so associated nodes after it are
    // not marked.
    if (other->association_score() >= message.association_score()) return true;
    // Marked so that, if it is visited later for this target, it is skipped and sends nothing.
    passed_over->insert(associated_id);
  }
  return false;
}

}  // namespace

bool IsBelievedUnidentified(const CrfNode& node) {
  // The last belief index is the unidentified state. A node with no MAP state never counts.
  return node.has_map_state() && node.map_state() == node.beliefs_size() - 1;
}

absl::Status WeightedUnaryPotentials(const CrfNode& node, double weight,
                                     std::vector<double>* values) {
  CHECK(values != nullptr);
  // Resizing lets callers reuse one buffer. On error, the entries before the bad one are already
  // weighted.
  values->resize(node.unary_potentials_size());
  for (int i = 0; i < node.unary_potentials_size(); ++i) {
    const double potential = node.unary_potentials(i);
    if (!std::isfinite(potential)) {
      return absl::InvalidArgumentError(
          absl::StrCat("Node ", node.node_id(), " has the unary potential ",
                       potential, " for state ", i));
    }
    (*values)[i] = weight * potential;
  }
  return absl::OkStatus();
}

absl::Status UpdateIncomingMessages(int64_t timestamp, CrfMessageType type,
                                    int max_messages_per_state,
                                    double unary_weight,
                                    double unidentified_attenuation,
                                    CrfGraph* graph) {
  CHECK(graph != nullptr);
  // Only cross-frame messages face the unidentified, per-state-cap and association filters.
  const bool cross_frame = type != kIntraFrameMessage;
  // Reused for each source; WeightedUnaryPotentials resizes it to that source's state count.
  std::vector<double> evidence;
  for (const std::string& target_id : graph->GetNodeIdsAtTimestamp(timestamp)) {
    const CrfNode& target = *graph->FindNode(target_id);
    // An excluded target gets no update, and its outgoing messages are emptied, so it stops
    // feeding its neighbours.
    if (target.is_excluded()) {
      QUILLON_RETURN_IF_ERROR(ClearAllLogMessagesFromNode(target_id, graph));
      continue;
    }
    // Both are rebuilt per target, so the cap and the association contest count only sources into
    // this node.
    absl::flat_hash_set<std::string> passed_over;
    absl::flat_hash_map<int, int> messages_per_state;
    for (const auto& [source_timestamp, edge] :
         IncomingInVisitOrder(timestamp, type, target_id, *graph)) {
      const std::string& source_id = edge->first.first;
      // A source that lost to an associated source is skipped and keeps the message its edge
      // already holds.
      if (passed_over.contains(source_id)) continue;
      const CrfNode& source = *graph->FindNode(source_id);
      if (source.is_excluded()) {
        QUILLON_RETURN_IF_ERROR(ClearAllLogMessagesFromNode(source_id, graph));
        continue;
      }
      CrfMessage* message = edge->second;
      const bool from_unidentified =
          cross_frame && IsBelievedUnidentified(source);
      // At attenuation 1 the message is emptied rather than computed.
      if (from_unidentified && unidentified_attenuation == 1) {
        QUILLON_RETURN_IF_ERROR(ClearLogMessageValues(message));
        continue;
      }
      if (cross_frame) {
        const int state = MapStateOf(source);
        auto count = messages_per_state.find(state);
        // The first source of a state always passes, since it has no count yet. With a cap of 1, a
        // second source in the same MAP state has its message cleared.
        if (max_messages_per_state != -1 && count != messages_per_state.end() &&
            count->second >= max_messages_per_state) {
          QUILLON_RETURN_IF_ERROR(ClearLogMessageValues(message));
          continue;
        }
        // Checked after the cap. A losing source neither counts towards the cap nor has its
        // message cleared.
        if (LosesToAssociatedSource(source, source_id, target_id, *message,
                                    *graph, &passed_over)) {
          continue;
        }
        // Counted only once the source will actually send.
        ++messages_per_state[state];
      }
      QUILLON_RETURN_IF_ERROR(
          WeightedUnaryPotentials(source, unary_weight, &evidence));
      // Adds what the source already receives from its side of the direction, excluding the
      // target, so the target's own message is not echoed back to it.
      QUILLON_RETURN_IF_ERROR(ComputeLogEvidence(timestamp, source_id,
                                                 target_id, type, *graph,
                                                 &evidence));
      // Only cross-frame messages from unidentified sources are attenuated; all others get 0.
      QUILLON_RETURN_IF_ERROR(ComputeMessage(
          evidence, target.unary_potentials_size(),
          from_unidentified ? unidentified_attenuation : 0, message));
    }
  }
  return absl::OkStatus();
}

absl::Status ComputeLogEvidence(int64_t timestamp, absl::string_view source_id,
                                absl::string_view target_id,
                                CrfMessageType type, const CrfGraph& graph,
                                std::vector<double>* evidence) {
  CHECK(evidence != nullptr);
  // The length is the source's state count, taken from its unaries, and every added message must
  // match it.
  const int num_states_from = evidence->size();
  for (const auto& [edge, message] : graph.GetEdgesTo(source_id)) {
    // The target's own message to the source is left out, and empty messages add nothing.
    if (edge.first == target_id || message->log_message_values().empty()) {
      continue;
    }
    // Intra-frame evidence takes every non-empty incoming message regardless of timestamp.
    // Cross-frame evidence takes only those from the update's side.
    if (type != kIntraFrameMessage &&
        !InDirection(type, graph.TimestampOfNode(edge.first), timestamp)) {
      continue;
    }
    RET_CHECK(message->log_message_values_size() == num_states_from)
        << edge.first << " -> " << edge.second;
    for (int j = 0; j < num_states_from; ++j) {
      (*evidence)[j] += message->log_message_values(j);
    }
  }
  return absl::OkStatus();
}

absl::Status ComputeMessage(const std::vector<double>& evidence,
                            int num_target_states, double attenuation,
                            CrfMessage* message) {
  CHECK(message != nullptr);
  const int num_states_from = evidence.size();
  const int num_states_to = num_target_states;
  std::vector<double> values(num_states_to, GetLargeNegativeNumber());
  // Exclusive edge: with evidence {-1, -3, -2} and three target states, best is -1 at state 0 and
  // second is -2, so values become {-2, -1, -1}.
  if (message->is_exclusive()) {
    double best = GetLargeNegativeNumber();
    double second = GetLargeNegativeNumber();
    // Stays -1 when no evidence beats the starting value, so no target state gets the second best.
    int best_index = -1;
    for (int j = 0; j < num_states_from; ++j) {
      if (evidence[j] > best) {
        second = best;
        best = evidence[j];
        best_index = j;
      } else if (evidence[j] > second) {
        second = evidence[j];
      }
    }
    for (int i = 0; i < num_states_to; ++i) {
      // The source index best_index is compared directly with the target index i. The last target
      // state always receives best.
      values[i] = i == best_index && i != num_states_to - 1 ? second : best;
    }
  } else {
    // The table is row-major by target state: entry (i, j) sits at i * num_states_from + j. A size
    // mismatch returns before the message is touched.
    RET_CHECK(message->pairwise_potentials_size() ==
              num_states_from * num_states_to);
    const float* pairwise = message->pairwise_potentials().data();
    double total = 0;
    for (int i = 0; i < num_states_to; ++i) {
      const float* row = pairwise + i * num_states_from;
      double best = GetLargeNegativeNumber();
      for (int j = 0; j < num_states_from; ++j) {
        // Summing every entry lets one finiteness check catch any NaN or infinity in the table.
        total += row[j];
        best = std::max(best, row[j] + evidence[j]);
      }
      // values[i] is the maximum over source states j of pairwise(i, j) + evidence[j].
      values[i] = best;
    }
    // Checked after the loop but before the message is cleared, so on error the old values stay.
    if (!std::isfinite(total)) {
      return absl::InvalidArgumentError(
          absl::StrCat("Message ", message->node_from_id(), " -> ",
                       message->node_to_id(),
                       " has a non-finite pairwise potential"));
    }
  }
  QUILLON_RETURN_IF_ERROR(ExpAndNormalizeLogDistribution(&values));
  QUILLON_RETURN_IF_ERROR(AttenuateDistribution(attenuation, &values));
  QUILLON_RETURN_IF_ERROR(ClearLogMessageValues(message));
  auto* out = message->mutable_log_message_values();
  out->Reserve(num_states_to);
  for (double value : values) {
    // Flooring at GetSmallNumber() before the log keeps a zero from becoming -inf.
    out->Add(std::log(std::max(value, GetSmallNumber())));
  }
  return absl::OkStatus();
}

absl::Status ClearLogMessageValues(CrfMessage* message) {
  CHECK(message != nullptr);
  // Swapping with an empty temporary frees the old storage when the temporary is destroyed,
  // whereas Clear() would keep the capacity.
  google::protobuf::RepeatedField<float>().Swap(
      message->mutable_log_message_values());
  return absl::OkStatus();
}

absl::Status ClearPairwisePotentials(CrfMessage* message) {
  CHECK(message != nullptr);
  google::protobuf::RepeatedField<float>().Swap(
      message->mutable_pairwise_potentials());
  return absl::OkStatus();
}

absl::Status ClearAllLogMessagesFromNode(absl::string_view node_id,
                                         CrfGraph* graph) {
  CHECK(graph != nullptr);
  // Empties every outgoing message but keeps the edges and their pairwise tables.
  for (const auto& [edge, message] : graph->GetEdgesFrom(node_id)) {
    QUILLON_RETURN_IF_ERROR(ClearLogMessageValues(message));
  }
  return absl::OkStatus();
}

}  // namespace quillon
