// Questions about the nodes of the random field (one appearance each) that
// its growth, potentials, inference steps and output share, and the
// conversion of a frame's nodes back into appearances. Free functions on
// data the caller owns; no locks.
#ifndef RESEARCH_QUILLON_FRAMEWORK_TRACK_CRF_NODE_UTILS_H_
#define RESEARCH_QUILLON_FRAMEWORK_TRACK_CRF_NODE_UTILS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "research/quillon/framework/track/crf/crf.pb.h"
#include "research/quillon/framework/track/crf/crf_graph.h"
#include "research/quillon/proto/appearance.pb.h"

namespace quillon {

// Whether the anchor detections of both nodes are of one kind; false when
// either node has no detection or an anchor index outside its detections.
bool CheckNodesSameDetectionType(const CrfNode& a, const CrfNode& b);

// Whether the nodes show one person in one frame: each lists the other among
// its `associated_node_ids`. INTERNAL when only one of them does.
absl::StatusOr<bool> AreNodesAffiliated(const CrfNode& a, const CrfNode& b);

// Whether the node's MAP state is its last, "unidentified", state (counted
// by its beliefs or its object ids) and that state took over no entry.
bool IsNodeUnidentified(const CrfNode& node);

// Compares the first detection of each kind of `a` with the first detection
// of that kind of `b`, by the smaller of the centre distances in baseline
// units to b's box as it is and as moved by b's speed. With `any_kind`, true
// when some pair is within `distance_cutoff`; otherwise true when at least
// one pair was compared and every pair is within it. A pair whose baseline
// size cannot be taken makes the nodes not close.
bool AreNodesCloseBy(const CrfNode& a, const CrfNode& b, double distance_cutoff,
                     bool use_minimum_baseline, bool any_kind);

// One appearance per group of affiliated nodes at `timestamp`, in the order
// of each group's smallest id: their detections, and the track, object and
// (for a face or person) human id they share, with their beliefs as
// potential human associations. INTERNAL when members of a group disagree on
// an id or an object id of a human appearance is not an integer. Nodes that
// cannot be read are passed over.
absl::Status CrfToAppearances(int64_t timestamp, const CrfGraph& graph,
                              std::vector<Appearance>* appearances);

// The appearances of the listed nodes, position by position (empty for a
// node that cannot be read), and for each position the group it belongs to:
// the position of the earliest listed node that names it among its
// associated nodes, or -1. INTERNAL for a null `appearances`.
absl::Status GetAppearances(const std::vector<std::string>& node_ids,
                            const CrfGraph& graph,
                            std::vector<Appearance>* appearances);
absl::Status GetAppearances(const std::vector<std::string>& node_ids,
                            const CrfGraph& graph,
                            std::vector<Appearance>* appearances,
                            std::vector<int>* group_ids);

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_TRACK_CRF_NODE_UTILS_H_
