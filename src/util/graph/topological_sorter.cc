/*
 * Orders nodes so that every edge's source comes first, taking the smallest ready index each time.
 * All edges are added first. The first GetNext counts in-degrees and seeds a min-heap of sources.
 * Each returned node gives up its successor list and lowers their in-degrees. If nodes remain but
 * none is ready, the graph is cyclic, and ExtractCycle searches the lists still present, which
 * belong only to unvisited nodes.
 */
#include "util/graph/topological_sorter.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "base/logging.h"

namespace util {
namespace {

// Successor lists up to this length are searched for a repeated edge.
constexpr int kMaxSearchedListSize = 16;
// Lists at least this long are cleaned of repeats in a batch.
constexpr int kMinCleanedListSize = 32;

}  // namespace

void DenseIntStableTopologicalSorter::AddNode(int node_index) {
  CHECK(!TraversalStarted()) << "Cannot add nodes after starting traversal";
  CHECK(node_index >= 0) << "Index must not be negative";
  if (static_cast<size_t>(node_index) >= adjacency_.size()) {
    adjacency_.resize(node_index + 1);
  }
}

void DenseIntStableTopologicalSorter::AddEdge(int from, int to) {
  CHECK(!TraversalStarted()) << "Cannot add edges after starting traversal";
  // AddNode(max) grows the table to cover both ends. The minimum is checked separately, since
  // AddNode only sees the larger index.
  AddNode(std::max(from, to));
  CHECK(std::min(from, to) >= 0) << "Index must not be negative";
  AdjacencyList& successors = adjacency_[from];
  // Short lists are searched so that repeats are dropped at once. Longer lists take the edge
  // unchecked and count it as lazy.
  if (successors.size() <= kMaxSearchedListSize) {
    if (std::find(successors.begin(), successors.end(), to) !=
        successors.end()) {
      return;
    }
    successors.push_back(to);
    ++edge_count_;
    return;
  }
  successors.push_back(to);
  ++edge_count_;
  ++lazy_edge_count_;
  // Once lazy edges exceed half of all edges, long lists are cleaned in a batch. A repeat left in
  // a list is counted twice in indegree_ and released twice in GetNext, so the order is unchanged.
  if (lazy_edge_count_ > edge_count_ / 2) {
    lazy_edge_count_ = 0;
    RemoveDuplicates();
  }
}

void DenseIntStableTopologicalSorter::RemoveDuplicates() {
  absl::flat_hash_set<int> seen;
  for (AdjacencyList& successors : adjacency_) {
    if (successors.size() < kMinCleanedListSize) continue;
    seen.clear();
    // remove_if keeps each id's first occurrence in place, so the list order stays stable.
    auto kept = std::remove_if(successors.begin(), successors.end(),
                               [&seen](int id) { return !seen.insert(id).second; });
    edge_count_ -= static_cast<int32_t>(successors.end() - kept);
    successors.erase(kept, successors.end());
  }
}

void DenseIntStableTopologicalSorter::StartTraversal() {
  if (started_) return;
  const int num_nodes = static_cast<int>(adjacency_.size());
  indegree_.assign(num_nodes, 0);
  for (const AdjacencyList& successors : adjacency_) {
    for (int to : successors) ++indegree_[to];
  }
  ready_.clear();
  for (int id = 0; id < num_nodes; ++id) {
    if (indegree_[id] == 0) ready_.push_back(id);
  }
  // Increasing order is already a valid min-heap.
  nodes_left_ = num_nodes;
  started_ = true;
}

bool DenseIntStableTopologicalSorter::GetNext(
    int* next_node_index, bool* cyclic, std::vector<int>* output_cycle_nodes) {
  StartTraversal();
  *cyclic = false;
  if (nodes_left_ == 0) return false;
  if (ready_.empty()) {
    VLOG(2) << "Not all nodes have been visited (" << nodes_left_
            << " nodes left), but there aren't any zero-indegree nodes"
            << " available.  This graph is cyclic! Use ExtractCycle() for"
            << " more information.";
    *cyclic = true;
    if (output_cycle_nodes != nullptr) ExtractCycle(output_cycle_nodes);
    return false;
  }
  // std::greater makes the heap a min-heap, so the smallest ready index comes out first.
  std::pop_heap(ready_.begin(), ready_.end(), std::greater<int32_t>());
  const int node = ready_.back();
  ready_.pop_back();
  --nodes_left_;
  *next_node_index = node;
  AdjacencyList successors;
  // Swapping the list out frees it and leaves the node with no successors, which ExtractCycle then
  // treats as reaching no cycle.
  successors.swap(adjacency_[node]);
  for (int to : successors) {
    if (--indegree_[to] == 0) {
      ready_.push_back(to);
      std::push_heap(ready_.begin(), ready_.end(), std::greater<int32_t>());
    }
  }
  return true;
}

void DenseIntStableTopologicalSorter::ExtractCycle(
    std::vector<int>* cycle_nodes) const {
  cycle_nodes->clear();
  const int num_nodes = static_cast<int>(adjacency_.size());
  std::vector<bool> reaches_no_cycle(num_nodes, false);
  std::vector<bool> on_path(num_nodes, false);
  // Each frame is (node id, position of the next successor to visit).
  std::vector<std::pair<int, size_t>> stack;
  // Example: edges 0→1, 1→2, 2→1. After 0 is returned its list is empty, so start 0 is marked at
  // once. From 1 the search reaches 2, whose successor 1 is on the path, giving the cycle [1, 2].
  for (int start = 0; start < num_nodes; ++start) {
    if (reaches_no_cycle[start]) continue;
    stack.assign(1, {start, 0});
    on_path[start] = true;
    while (!stack.empty()) {
      auto& [node, next] = stack.back();
      const AdjacencyList& successors = adjacency_[node];
      if (next == successors.size()) {
        reaches_no_cycle[node] = true;
        on_path[node] = false;
        stack.pop_back();
        continue;
      }
      const int successor = successors[next++];
      if (reaches_no_cycle[successor]) continue;
      if (on_path[successor]) {
        auto first = std::find_if(
            stack.begin(), stack.end(),
            [successor](const auto& frame) { return frame.first == successor; });
        for (auto it = first; it != stack.end(); ++it) {
          cycle_nodes->push_back(it->first);
        }
        return;
      }
      on_path[successor] = true;
      stack.push_back({successor, 0});
    }
  }
}

}  // namespace util
