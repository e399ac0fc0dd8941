// Links between the random field's nodes, the identity collection and the
// tracker's object records: per-state object ids from the collection, a
// node's second-best identity, the entries' last-seen bookkeeping, the
// choice of nodes that deserve a new embedding, nodes that look like a
// duplicate of another person's identity, and the object records built from
// the collection. A node's states are the collection's entries in order,
// then "unidentified".
//
// Free functions on data the caller owns; no locks. A failed check is an
// INTERNAL error; the first error stops an operation with the changes made
// so far kept. Output pointers are required.
#ifndef RESEARCH_QUILLON_FRAMEWORK_TRACK_CRF_IDENTITY_UTILS_H_
#define RESEARCH_QUILLON_FRAMEWORK_TRACK_CRF_IDENTITY_UTILS_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "research/quillon/framework/track/crf/crf.pb.h"
#include "research/quillon/framework/track/crf/crf_graph.h"
#include "research/quillon/framework/track/crf/crf_operator_config.pb.h"
#include "research/quillon/proto/embedding_confidence.pb.h"
#include "research/quillon/proto/object.pb.h"
#include "research/quillon/proto/object_collection.pb.h"

namespace quillon {

// Object records by object id.
using ObjectMap = std::map<std::string, Object>;

// Rewrites each node's object ids, one per state of its beliefs: the entry's
// object id, and for the last state the object id of the entry the
// unidentified state took over, else "-1". INTERNAL for a state without an
// entry.
absl::Status IncorporateObjectCollectionInfo(
    const ObjectCollection& object_collection,
    std::vector<CrfNode*>* frame_nodes);

// Refreshes the object ids of every node from the entries that were not
// replaced after the node's timestamp; older nodes keep the identity they
// had. INTERNAL when a node has more identity states than there are entries.
absl::Status UpdateObjectIds(const ObjectCollection& object_collection,
                             CrfGraph* graph);

// The most believed state other than the MAP state, skipping states whose
// entry carries the MAP entry's object id (unless either is unidentified);
// -1 and -1 when there is none.
absl::Status GetSecondMap(const CrfNode& node,
                          const ObjectCollection& object_collection,
                          int* second_map_state, double* second_map_belief);

// For each node not excluded whose MAP state is an entry: the entry was last
// seen at the node's timestamp and, with `count_occurrence`, seen once more.
absl::Status UpdateObjectCollectionBookkeeping(
    const std::vector<CrfNode>& frame_nodes, bool count_occurrence,
    const std::vector<std::string>& excluded_node_ids, const CrfGraph& graph,
    ObjectCollection* object_collection);

// Unidentified nodes that created no entry, one per group of affiliated
// nodes, each with the best embedding priority of its group's first faces.
absl::Status FindCandidateUnidentifiedNodes(
    const std::vector<CrfNode>& frame_nodes,
    EmbeddingConfidence::ConfidenceSourceType source_type,
    const CrfGraph& graph,
    std::vector<std::string>* candidate_unidentified_node_ids,
    std::vector<double>* priorities);

// The candidates of highest priority, at most one per group of affiliated
// nodes and at most `max_num_nodes` - `num_already_selected` of them
// (every candidate when `max_num_nodes` is negative). Ids not in the graph
// are passed over.
absl::Status SelectHighestPriorityNodesForEmbedding(
    const std::vector<std::string>& candidate_unidentified_node_ids,
    const std::vector<double>& priorities, int num_already_selected,
    int max_num_nodes, const CrfGraph& graph,
    std::vector<std::string>* node_ids);

// Identified nodes whose own embedding matches, clearly better than their
// MAP identity, the identity another person of the frame holds, and whose
// face overlaps no other face of the frame.
absl::Status DetectDuplicateObjects(
    const ObjectCollection& object_collection,
    const std::vector<CrfNode>& frame_nodes, const CrfGraph& graph,
    const CrfOperatorConfig& config,
    std::vector<std::string>* duplicate_node_ids);

// Removes the objects whose id no entry carries. INTERNAL when a key differs
// from its object's id.
absl::Status DeleteOldObjects(const ObjectCollection& object_collection,
                              ObjectMap* objects);

// One object per entry object id, with the entries' exemplars, enrollment
// status and latest last-seen time.
absl::Status InitializeObjectsFromCollectionOffline(
    const ObjectCollection& object_collection, ObjectMap* objects);

// Updates or creates the object of each identified node at `timestamp` from
// its MAP entry, adding the node's track id.
absl::Status UpdateObjectsOnline(int64_t timestamp,
                                 const ObjectCollection& object_collection,
                                 const CrfGraph& graph, ObjectMap* objects);

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_TRACK_CRF_IDENTITY_UTILS_H_
