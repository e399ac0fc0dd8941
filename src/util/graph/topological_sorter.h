#ifndef UTIL_GRAPH_TOPOLOGICAL_SORTER_H_
#define UTIL_GRAPH_TOPOLOGICAL_SORTER_H_

#include <cstdint>
#include <vector>

#include "absl/container/inlined_vector.h"

namespace util {

// Orders dense integer node ids so that every edge's source comes before its
// target. Stable: among the nodes ready at any moment the smallest id is
// handed out first, so an already ordered graph comes out unchanged. On a
// cycle, reports it and can list the ids of one cycle.
//
// Nodes and edges are added first; the first `GetNext` (or `StartTraversal`)
// freezes the graph, after which adding is a programming error. Not
// thread-safe.
class DenseIntStableTopologicalSorter {
 public:
  DenseIntStableTopologicalSorter() = default;
  explicit DenseIntStableTopologicalSorter(int num_nodes)
      : adjacency_(num_nodes) {}

  DenseIntStableTopologicalSorter(const DenseIntStableTopologicalSorter&) =
      delete;
  DenseIntStableTopologicalSorter& operator=(
      const DenseIntStableTopologicalSorter&) = delete;

  // Makes sure `node_index` exists. `node_index` must not be negative.
  void AddNode(int node_index);

  // Adds the edge from -> to, creating missing ids. A repeated edge is stored
  // once while the source has few successors; long successor lists are
  // cleaned of repeats in batches.
  void AddEdge(int from, int to);

  // Writes the next node to `next_node_index` and returns true. Returns false
  // when every node has been handed out (`cyclic` false) or when the rest are
  // stuck on cycles (`cyclic` true; `output_cycle_nodes`, when given, receives
  // the ids of one cycle in path order).
  bool GetNext(int* next_node_index, bool* cyclic,
               std::vector<int>* output_cycle_nodes = nullptr);

  // Freezes the graph and computes the initial ready set; called by the first
  // `GetNext` when not called before.
  void StartTraversal();

  bool TraversalStarted() const { return started_; }

  // Writes to `cycle_nodes` the ids of one cycle among the nodes not yet
  // handed out, in path order; leaves it empty when there is none.
  void ExtractCycle(std::vector<int>* cycle_nodes) const;

 private:
  using AdjacencyList = absl::InlinedVector<int, 4>;

  void RemoveDuplicates();

  std::vector<AdjacencyList> adjacency_;
  bool started_ = false;
  int32_t nodes_left_ = 0;
  std::vector<int32_t> ready_;  // Min-heap of ids with in-degree 0.
  std::vector<int32_t> indegree_;
  int32_t edge_count_ = 0;
  int32_t lazy_edge_count_ = 0;
};

}  // namespace util

#endif  // UTIL_GRAPH_TOPOLOGICAL_SORTER_H_
