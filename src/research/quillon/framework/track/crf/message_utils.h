// Messages of max-product belief propagation on the random field, in the log
// domain. The message on edge (source, target) is one log value per target
// state, computed from the source's weighted unary potentials plus the
// messages the source receives from elsewhere, maximised through the edge's
// pairwise table. An empty value list means the edge carries no message.
//
// Walks are in a fixed order (targets by id, sources by timestamp then id), so
// equal fields give equal messages. Not thread-safe: the caller gives
// exclusive use of the graph.
#ifndef RESEARCH_QUILLON_FRAMEWORK_TRACK_CRF_MESSAGE_UTILS_H_
#define RESEARCH_QUILLON_FRAMEWORK_TRACK_CRF_MESSAGE_UTILS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "research/quillon/framework/track/crf/crf.pb.h"
#include "research/quillon/framework/track/crf/crf_graph.h"

namespace quillon {

// Which messages into a frame's nodes are updated.
enum CrfMessageType {
  kForwardMessage = 0,     // from earlier frames, nearest first
  kIntraFrameMessage = 1,  // from the frame itself
  kBackwardMessage = 2,    // from later frames, nearest first
};

// Whether the node's MAP state is its last, "unidentified", state.
bool IsBelievedUnidentified(const CrfNode& node);

// `weight` times each unary potential of the node. INVALID_ARGUMENT when a
// potential is not finite.
absl::Status WeightedUnaryPotentials(const CrfNode& node, double weight,
                                     std::vector<double>* values);

// Recomputes every message of direction `type` into every node at
// `timestamp`. An excluded node gets none and its own outgoing messages are
// cleared. Across frames:
//  - from a source believed unidentified, the message is cleared when
//    `unidentified_attenuation` is 1, else attenuated by it;
//  - at most `max_messages_per_state` messages (-1: no limit) come from
//    sources in the same MAP state; later ones are cleared (the first always
//    passes);
//  - of sources associated with each other, only the one whose edge has the
//    highest association score sends; a source that loses keeps its old
//    message.
// Stops at the first error; messages already written stay.
absl::Status UpdateIncomingMessages(int64_t timestamp, CrfMessageType type,
                                    int max_messages_per_state,
                                    double unary_weight,
                                    double unidentified_attenuation,
                                    CrfGraph* graph);

// Adds to `evidence` (the source's weighted unary potentials on entry) the
// non-empty messages the source receives from nodes other than the target:
// all of them for intra-frame messages, those from before `timestamp` for
// forward ones, those from after it for backward ones. INTERNAL when a
// message's length differs from the evidence's.
absl::Status ComputeLogEvidence(int64_t timestamp, absl::string_view source_id,
                                absl::string_view target_id,
                                CrfMessageType type, const CrfGraph& graph,
                                std::vector<double>* evidence);

// Writes into `message` the normalised log message for `num_target_states`
// target states, pulled towards uniform by `attenuation`. An exclusive edge
// (two nodes of one frame that cannot share an identity) sends the best
// evidence to every target state except the source's own best one, which
// gets the second best; the unidentified state always gets the best. Other
// edges maximise pairwise potential plus evidence over the source states.
// Log values are floored at the log of the smallest normal double. INTERNAL,
// message unchanged, when the pairwise table does not have
// sources x targets entries; INVALID_ARGUMENT when it holds a non-finite
// value.
absl::Status ComputeMessage(const std::vector<double>& evidence,
                            int num_target_states, double attenuation,
                            CrfMessage* message);

// Empty the message's values or its pairwise table, releasing the storage.
absl::Status ClearLogMessageValues(CrfMessage* message);
absl::Status ClearPairwisePotentials(CrfMessage* message);
// Empties the values of every message leaving the node.
absl::Status ClearAllLogMessagesFromNode(absl::string_view node_id,
                                         CrfGraph* graph);

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_TRACK_CRF_MESSAGE_UTILS_H_
