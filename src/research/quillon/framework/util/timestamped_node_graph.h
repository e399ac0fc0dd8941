// A directed graph whose nodes are grouped by timestamp: the container of the
// tracker's temporal random field. `Node` and `Edge` are record types the
// graph copies and hands out but never reads.
//
// Node ids are "<timestamp>-<counter>", the counter counting every id this
// graph (and the graphs it was copied from) ever generated, so ids are never
// reused, not even after Clear(). Edges are keyed by the ordered pair
// (source id, target id); both ends are always nodes of the graph.
//
// Every walk the graph offers is in a fixed order: the nodes of a timestamp in
// ascending byte-wise order of their ids, a node's edges in ascending order of
// (source id, target id). Timestamps are kept once added, also when their
// last node is erased, until EraseTimestamp() or Clear().
//
// Pointers to stored records stay valid while other nodes and edges are added
// or erased, until their own node or edge is erased or the graph is cleared or
// assigned. Copyable and movable. Not thread-safe: one user at a time.
#ifndef RESEARCH_QUILLON_FRAMEWORK_UTIL_TIMESTAMPED_NODE_GRAPH_H_
#define RESEARCH_QUILLON_FRAMEWORK_UTIL_TIMESTAMPED_NODE_GRAPH_H_

#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/btree_map.h"
#include "absl/container/btree_set.h"
#include "absl/container/flat_hash_map.h"
#include "absl/container/node_hash_map.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/string_view.h"
#include "util/task/status_macros.h"

namespace quillon {

namespace timestamped_node_graph_internal {

// "<timestamp>-<counter>".
std::string MakeNodeId(int64_t timestamp, int64_t counter);

}  // namespace timestamped_node_graph_internal

template <typename Node, typename Edge>
class TimestampedNodeGraph {
 public:
  // (source id, target id).
  using EdgeKey = std::pair<std::string, std::string>;
  // A node's edges, in ascending order of (source id, target id), each with
  // the graph's own record of it.
  using EdgeMap = absl::btree_map<EdgeKey, Edge*>;

  TimestampedNodeGraph() = default;
  TimestampedNodeGraph(const TimestampedNodeGraph& other);
  TimestampedNodeGraph& operator=(const TimestampedNodeGraph& other);
  TimestampedNodeGraph(TimestampedNodeGraph&&) = default;
  TimestampedNodeGraph& operator=(TimestampedNodeGraph&&) = default;

  // Adds `timestamp` without nodes. ALREADY_EXISTS "Timestamp already exists
  // in graph" when it is known; INVALID_ARGUMENT when negative.
  absl::Status AddEmptyTimestamp(int64_t timestamp);

  // Stores a copy of `node` at `timestamp` under a new id and returns the id.
  // The id is not written into the record. INVALID_ARGUMENT for a negative
  // timestamp (ids could not be read back).
  absl::StatusOr<std::string> AddNode(int64_t timestamp, const Node& node);

  // The next id at `timestamp`; advances the counter.
  std::string GenerateNewNodeId(int64_t timestamp);

  // Stores a copy of `edge` under (from, to) and returns the stored record.
  // FAILED_PRECONDITION when an end is not a node, ALREADY_EXISTS when the
  // pair is taken. The ids are not written into the record.
  absl::StatusOr<Edge*> AddEdge(const std::string& from, const std::string& to,
                                const Edge& edge);

  bool HasNode(absl::string_view node_id) const {
    return nodes_.contains(node_id);
  }
  bool HasEdge(const std::string& from, const std::string& to) const {
    return edges_.contains(EdgeKey(from, to));
  }
  int64_t NumNodes() const { return nodes_.size(); }
  int64_t NumEdges() const { return edges_.size(); }

  // NOT_FOUND for a node or edge that is not in the graph.
  absl::StatusOr<Node> GetNode(absl::string_view node_id) const;
  absl::StatusOr<Node*> GetNodeMutable(absl::string_view node_id);
  absl::StatusOr<Edge> GetEdge(const std::string& from,
                               const std::string& to) const;
  absl::StatusOr<Edge*> GetEdgeMutable(const std::string& from,
                                       const std::string& to);
  // The stored node or edge, or null when there is none.
  const Node* FindNode(absl::string_view node_id) const;
  Node* FindNodeMutable(absl::string_view node_id);
  const Edge* FindEdge(const std::string& from, const std::string& to) const;
  Edge* FindEdgeMutable(const std::string& from, const std::string& to);

  // The node's timestamp, -1 for an id that is not in the graph.
  int64_t TimestampOfNode(absl::string_view node_id) const;

  // The nodes at `timestamp` in ascending byte-wise order of their ids
  // ("7-10" before "7-9"); empty for an unknown timestamp.
  std::vector<Node> GetNodesAtTimestamp(int64_t timestamp) const;
  std::vector<Node*> GetNodesMutableAtTimestamp(int64_t timestamp);
  std::vector<std::string> GetNodeIdsAtTimestamp(int64_t timestamp) const;
  int NumNodesAtTimestamp(int64_t timestamp) const;

  // The edges leaving or entering the node (empty for none). The map is the
  // graph's own and changes with the node's edges: copy its keys before
  // erasing nodes while walking it.
  const EdgeMap& GetEdgesFrom(absl::string_view node_id) const;
  const EdgeMap& GetEdgesTo(absl::string_view node_id) const;
  // The edges entering the node whose source lies at `timestamp`, in the
  // order of GetEdgesTo.
  std::vector<EdgeKey> GetEdgesToAtTimestamp(absl::string_view node_id,
                                             int64_t timestamp) const;

  // Over all known timestamps, also those without nodes; -1 for none.
  int64_t LatestTimestamp() const;
  int64_t EarliestTimestamp() const;
  int64_t LatestTimestampEarlierThan(int64_t timestamp) const;
  int64_t EarliestTimestampLaterThan(int64_t timestamp) const;
  // The known timestamps in ascending order.
  std::vector<int64_t> Timestamps() const;

  // Removes the node and all its edges. INTERNAL for an id that is not in the
  // graph; the graph is then unchanged.
  absl::Status EraseNode(const std::string& node_id);

  // Removes the timestamp with all its nodes and their edges, so that a
  // field pruned from its old end stays bounded. NOT_FOUND for an unknown
  // timestamp.
  absl::Status EraseTimestamp(int64_t timestamp);

  // Removes every node, edge and timestamp; the id counter keeps its value.
  void Clear();

  // How many ids were ever generated.
  int64_t node_id_counter() const { return node_id_counter_; }

 private:
  using IdSet = absl::btree_set<std::string>;

  static const EdgeMap& NoEdges() {
    static const EdgeMap* const kEmpty = new EdgeMap();
    return *kEmpty;
  }

  // Fills the per-node edge maps from `edges_`.
  void IndexEdges();

  absl::node_hash_map<std::string, Node> nodes_;
  absl::node_hash_map<EdgeKey, Edge> edges_;
  absl::flat_hash_map<std::string, int64_t> node_id_to_timestamp_;
  absl::btree_map<int64_t, IdSet> node_ids_by_timestamp_;
  absl::flat_hash_map<std::string, EdgeMap> edges_from_node_;
  absl::flat_hash_map<std::string, EdgeMap> edges_to_node_;
  int64_t node_id_counter_ = 0;
};

template <typename Node, typename Edge>
TimestampedNodeGraph<Node, Edge>::TimestampedNodeGraph(
    const TimestampedNodeGraph& other)
    : nodes_(other.nodes_),
      edges_(other.edges_),
      node_id_to_timestamp_(other.node_id_to_timestamp_),
      node_ids_by_timestamp_(other.node_ids_by_timestamp_),
      node_id_counter_(other.node_id_counter_) {
  IndexEdges();
}

template <typename Node, typename Edge>
TimestampedNodeGraph<Node, Edge>& TimestampedNodeGraph<Node, Edge>::operator=(
    const TimestampedNodeGraph& other) {
  if (this != &other) *this = TimestampedNodeGraph(other);
  return *this;
}

template <typename Node, typename Edge>
void TimestampedNodeGraph<Node, Edge>::IndexEdges() {
  edges_from_node_.clear();
  edges_to_node_.clear();
  for (auto& [key, edge] : edges_) {
    edges_from_node_[key.first].emplace(key, &edge);
    edges_to_node_[key.second].emplace(key, &edge);
  }
}

template <typename Node, typename Edge>
absl::Status TimestampedNodeGraph<Node, Edge>::AddEmptyTimestamp(
    int64_t timestamp) {
  if (timestamp < 0) {
    return absl::InvalidArgumentError(
        absl::StrCat("Negative timestamp ", timestamp));
  }
  if (!node_ids_by_timestamp_.try_emplace(timestamp).second) {
    return absl::AlreadyExistsError("Timestamp already exists in graph");
  }
  return absl::OkStatus();
}

template <typename Node, typename Edge>
absl::StatusOr<std::string> TimestampedNodeGraph<Node, Edge>::AddNode(
    int64_t timestamp, const Node& node) {
  if (timestamp < 0) {
    return absl::InvalidArgumentError(
        absl::StrCat("Negative timestamp ", timestamp));
  }
  std::string id = GenerateNewNodeId(timestamp);
  nodes_.try_emplace(id, node);
  node_ids_by_timestamp_[timestamp].insert(id);
  node_id_to_timestamp_[id] = timestamp;
  return id;
}

template <typename Node, typename Edge>
std::string TimestampedNodeGraph<Node, Edge>::GenerateNewNodeId(
    int64_t timestamp) {
  return timestamped_node_graph_internal::MakeNodeId(timestamp,
                                                     node_id_counter_++);
}

template <typename Node, typename Edge>
absl::StatusOr<Edge*> TimestampedNodeGraph<Node, Edge>::AddEdge(
    const std::string& from, const std::string& to, const Edge& edge) {
  RET_CHECK(HasNode(from)).SetErrorCode(util::error::FAILED_PRECONDITION)
      << from;
  RET_CHECK(HasNode(to)).SetErrorCode(util::error::FAILED_PRECONDITION) << to;
  RET_CHECK(!HasEdge(from, to)).SetErrorCode(util::error::ALREADY_EXISTS);
  EdgeKey key(from, to);
  Edge* stored = &edges_.try_emplace(key, edge).first->second;
  edges_from_node_[from].emplace(key, stored);
  edges_to_node_[to].emplace(std::move(key), stored);
  return stored;
}

template <typename Node, typename Edge>
absl::StatusOr<Node> TimestampedNodeGraph<Node, Edge>::GetNode(
    absl::string_view node_id) const {
  RET_CHECK(HasNode(node_id)).SetErrorCode(util::error::NOT_FOUND) << node_id;
  return *FindNode(node_id);
}

template <typename Node, typename Edge>
absl::StatusOr<Node*> TimestampedNodeGraph<Node, Edge>::GetNodeMutable(
    absl::string_view node_id) {
  RET_CHECK(HasNode(node_id)).SetErrorCode(util::error::NOT_FOUND) << node_id;
  return FindNodeMutable(node_id);
}

template <typename Node, typename Edge>
absl::StatusOr<Edge> TimestampedNodeGraph<Node, Edge>::GetEdge(
    const std::string& from, const std::string& to) const {
  RET_CHECK(HasEdge(from, to)).SetErrorCode(util::error::NOT_FOUND)
      << from << " -> " << to;
  return *FindEdge(from, to);
}

template <typename Node, typename Edge>
absl::StatusOr<Edge*> TimestampedNodeGraph<Node, Edge>::GetEdgeMutable(
    const std::string& from, const std::string& to) {
  RET_CHECK(HasEdge(from, to)).SetErrorCode(util::error::NOT_FOUND)
      << from << " -> " << to;
  return FindEdgeMutable(from, to);
}

template <typename Node, typename Edge>
const Node* TimestampedNodeGraph<Node, Edge>::FindNode(
    absl::string_view node_id) const {
  auto it = nodes_.find(node_id);
  return it == nodes_.end() ? nullptr : &it->second;
}

template <typename Node, typename Edge>
Node* TimestampedNodeGraph<Node, Edge>::FindNodeMutable(
    absl::string_view node_id) {
  auto it = nodes_.find(node_id);
  return it == nodes_.end() ? nullptr : &it->second;
}

template <typename Node, typename Edge>
const Edge* TimestampedNodeGraph<Node, Edge>::FindEdge(
    const std::string& from, const std::string& to) const {
  auto it = edges_.find(EdgeKey(from, to));
  return it == edges_.end() ? nullptr : &it->second;
}

template <typename Node, typename Edge>
Edge* TimestampedNodeGraph<Node, Edge>::FindEdgeMutable(
    const std::string& from, const std::string& to) {
  auto it = edges_.find(EdgeKey(from, to));
  return it == edges_.end() ? nullptr : &it->second;
}

template <typename Node, typename Edge>
int64_t TimestampedNodeGraph<Node, Edge>::TimestampOfNode(
    absl::string_view node_id) const {
  auto it = node_id_to_timestamp_.find(node_id);
  return it == node_id_to_timestamp_.end() ? -1 : it->second;
}

template <typename Node, typename Edge>
std::vector<Node> TimestampedNodeGraph<Node, Edge>::GetNodesAtTimestamp(
    int64_t timestamp) const {
  std::vector<Node> nodes;
  auto it = node_ids_by_timestamp_.find(timestamp);
  if (it == node_ids_by_timestamp_.end()) return nodes;
  nodes.reserve(it->second.size());
  for (const std::string& id : it->second) nodes.push_back(nodes_.at(id));
  return nodes;
}

template <typename Node, typename Edge>
std::vector<Node*> TimestampedNodeGraph<Node, Edge>::GetNodesMutableAtTimestamp(
    int64_t timestamp) {
  std::vector<Node*> nodes;
  auto it = node_ids_by_timestamp_.find(timestamp);
  if (it == node_ids_by_timestamp_.end()) return nodes;
  nodes.reserve(it->second.size());
  for (const std::string& id : it->second) nodes.push_back(&nodes_.at(id));
  return nodes;
}

template <typename Node, typename Edge>
std::vector<std::string> TimestampedNodeGraph<Node, Edge>::GetNodeIdsAtTimestamp(
    int64_t timestamp) const {
  auto it = node_ids_by_timestamp_.find(timestamp);
  if (it == node_ids_by_timestamp_.end()) return {};
  return std::vector<std::string>(it->second.begin(), it->second.end());
}

template <typename Node, typename Edge>
int TimestampedNodeGraph<Node, Edge>::NumNodesAtTimestamp(
    int64_t timestamp) const {
  auto it = node_ids_by_timestamp_.find(timestamp);
  return it == node_ids_by_timestamp_.end() ? 0 : it->second.size();
}

template <typename Node, typename Edge>
const typename TimestampedNodeGraph<Node, Edge>::EdgeMap&
TimestampedNodeGraph<Node, Edge>::GetEdgesFrom(absl::string_view node_id) const {
  auto it = edges_from_node_.find(node_id);
  return it == edges_from_node_.end() ? NoEdges() : it->second;
}

template <typename Node, typename Edge>
const typename TimestampedNodeGraph<Node, Edge>::EdgeMap&
TimestampedNodeGraph<Node, Edge>::GetEdgesTo(absl::string_view node_id) const {
  auto it = edges_to_node_.find(node_id);
  return it == edges_to_node_.end() ? NoEdges() : it->second;
}

template <typename Node, typename Edge>
std::vector<typename TimestampedNodeGraph<Node, Edge>::EdgeKey>
TimestampedNodeGraph<Node, Edge>::GetEdgesToAtTimestamp(
    absl::string_view node_id, int64_t timestamp) const {
  std::vector<EdgeKey> edges;
  for (const auto& [edge, record] : GetEdgesTo(node_id)) {
    if (TimestampOfNode(edge.first) == timestamp) edges.push_back(edge);
  }
  return edges;
}

template <typename Node, typename Edge>
int64_t TimestampedNodeGraph<Node, Edge>::LatestTimestamp() const {
  return node_ids_by_timestamp_.empty()
             ? -1
             : node_ids_by_timestamp_.rbegin()->first;
}

template <typename Node, typename Edge>
int64_t TimestampedNodeGraph<Node, Edge>::EarliestTimestamp() const {
  return node_ids_by_timestamp_.empty() ? -1
                                        : node_ids_by_timestamp_.begin()->first;
}

template <typename Node, typename Edge>
int64_t TimestampedNodeGraph<Node, Edge>::LatestTimestampEarlierThan(
    int64_t timestamp) const {
  auto it = node_ids_by_timestamp_.lower_bound(timestamp);
  if (it == node_ids_by_timestamp_.begin()) return -1;
  return std::prev(it)->first;
}

template <typename Node, typename Edge>
int64_t TimestampedNodeGraph<Node, Edge>::EarliestTimestampLaterThan(
    int64_t timestamp) const {
  auto it = node_ids_by_timestamp_.upper_bound(timestamp);
  return it == node_ids_by_timestamp_.end() ? -1 : it->first;
}

template <typename Node, typename Edge>
std::vector<int64_t> TimestampedNodeGraph<Node, Edge>::Timestamps() const {
  std::vector<int64_t> timestamps;
  timestamps.reserve(node_ids_by_timestamp_.size());
  for (const auto& [timestamp, ids] : node_ids_by_timestamp_) {
    timestamps.push_back(timestamp);
  }
  return timestamps;
}

template <typename Node, typename Edge>
absl::Status TimestampedNodeGraph<Node, Edge>::EraseNode(
    const std::string& node_id) {
  RET_CHECK(HasNode(node_id)) << node_id;
  const int64_t timestamp = TimestampOfNode(node_id);

  if (auto in = edges_to_node_.find(node_id); in != edges_to_node_.end()) {
    for (const auto& [edge, record] : in->second) {
      if (edge.first != node_id) edges_from_node_[edge.first].erase(edge);
      edges_.erase(edge);
    }
    edges_to_node_.erase(in);
  }
  if (auto out = edges_from_node_.find(node_id);
      out != edges_from_node_.end()) {
    for (const auto& [edge, record] : out->second) {
      // A loop went with the incoming edges.
      if (edge.second == node_id) continue;
      edges_to_node_[edge.second].erase(edge);
      edges_.erase(edge);
    }
    edges_from_node_.erase(out);
  }
  node_ids_by_timestamp_[timestamp].erase(node_id);
  node_id_to_timestamp_.erase(node_id);
  nodes_.erase(node_id);
  return absl::OkStatus();
}

template <typename Node, typename Edge>
absl::Status TimestampedNodeGraph<Node, Edge>::EraseTimestamp(
    int64_t timestamp) {
  auto it = node_ids_by_timestamp_.find(timestamp);
  if (it == node_ids_by_timestamp_.end()) {
    return absl::NotFoundError(
        absl::StrCat("Timestamp ", timestamp, " is not in the graph"));
  }
  for (const std::string& id : GetNodeIdsAtTimestamp(timestamp)) {
    RETURN_IF_ERROR(EraseNode(id));
  }
  node_ids_by_timestamp_.erase(timestamp);
  return absl::OkStatus();
}

template <typename Node, typename Edge>
void TimestampedNodeGraph<Node, Edge>::Clear() {
  nodes_.clear();
  edges_.clear();
  node_id_to_timestamp_.clear();
  node_ids_by_timestamp_.clear();
  edges_from_node_.clear();
  edges_to_node_.clear();
}

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_UTIL_TIMESTAMPED_NODE_GRAPH_H_
