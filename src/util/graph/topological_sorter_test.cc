/*
 * Checks the stable topological sorter through its public calls. It covers the order nodes come
 * out in, with the smallest ready id first, and how repeated edges are counted. It also covers how
 * a cycle is reported and listed, and that adding after traversal starts, or adding a negative id,
 * ends the process. Most tests drain the sorter with a helper that calls `GetNext` until it
 * returns false.
 */
#include "util/graph/topological_sorter.h"

#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace util {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Hands out every node; returns the order and whether a cycle stopped it.
std::pair<std::vector<int>, bool> Drain(DenseIntStableTopologicalSorter* s,
                                        std::vector<int>* cycle = nullptr) {
  std::vector<int> order;
  int next = -1;
  bool cyclic = false;
  while (s->GetNext(&next, &cyclic, cycle)) order.push_back(next);
  // `cyclic` now holds what the last call wrote, the one that returned false.
  return {order, cyclic};
}

TEST(DenseIntStableTopologicalSorterTest, OrdersByEdgesThenSmallestId) {
  struct Case {
    int num_nodes;
    std::vector<std::pair<int, int>> edges;
    std::vector<int> want;
  };
  // In the first case ids 1 and 2 start ready and 1 goes first as the smaller. In the fourth, 2, 3
  // and 4 start ready: 2 goes out, 3 drops node 1 to in-degree 1, 4 frees 0, and 0 frees 1, giving
  // 2, 3, 4, 0, 1.
  const Case cases[] = {
      {3, {{2, 0}, {1, 0}}, {1, 2, 0}},
      {4, {}, {0, 1, 2, 3}},
      {0, {{0, 3}, {1, 2}}, {0, 1, 2, 3}},  // Edges create the ids.
      {5, {{4, 0}, {3, 1}, {0, 1}}, {2, 3, 4, 0, 1}},
      {3, {{0, 1}, {1, 2}}, {0, 1, 2}},  // Already ordered: unchanged.
  };
  for (const Case& c : cases) {
    // The count creates ids 0 to num_nodes - 1; the third case starts from zero ids and relies on
    // `AddEdge` to create them.
    DenseIntStableTopologicalSorter sorter(c.num_nodes);
    for (auto [from, to] : c.edges) sorter.AddEdge(from, to);
    auto [order, cyclic] = Drain(&sorter);
    EXPECT_THAT(order, ElementsAreArray(c.want));
    EXPECT_FALSE(cyclic);
  }
}

TEST(DenseIntStableTopologicalSorterTest, RepeatedEdgeCountsOnce) {
  // If the repeated edge were stored twice, node 1's in-degree would never
  // reach zero and the traversal would report a cycle.
  DenseIntStableTopologicalSorter sorter(2);
  sorter.AddEdge(0, 1);
  sorter.AddEdge(0, 1);
  auto [order, cyclic] = Drain(&sorter);
  EXPECT_THAT(order, ElementsAre(0, 1));
  EXPECT_FALSE(cyclic);
}

TEST(DenseIntStableTopologicalSorterTest, LongListsWithRepeatsStillOrder) {
  // Long successor lists take edges without searching and are cleaned in
  // batches; the order must not suffer from stored repeats.
  constexpr int kTargets = 40;
  DenseIntStableTopologicalSorter sorter(kTargets + 1);
  // Targets go in from 40 down to 1, five times over, so node 0 gets 200 edges with repeats. The
  // ascending result then comes from the smallest-id rule, not from insertion order.
  for (int round = 0; round < 5; ++round) {
    for (int t = kTargets; t >= 1; --t) sorter.AddEdge(0, t);
  }
  auto [order, cyclic] = Drain(&sorter);
  ASSERT_EQ(order.size(), kTargets + 1);
  EXPECT_EQ(order[0], 0);
  for (int i = 1; i <= kTargets; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(cyclic);
}

TEST(DenseIntStableTopologicalSorterTest, ReportsAndExtractsCycle) {
  // Node 3 has no edges, so it is the only node handed out before the cycle among 0, 1 and 2 stops
  // the traversal.
  DenseIntStableTopologicalSorter sorter(4);
  sorter.AddEdge(0, 1);
  sorter.AddEdge(1, 2);
  sorter.AddEdge(2, 0);
  std::vector<int> cycle;
  auto [order, cyclic] = Drain(&sorter, &cycle);
  EXPECT_THAT(order, ElementsAre(3));
  EXPECT_TRUE(cyclic);
  EXPECT_THAT(cycle, ElementsAre(0, 1, 2));
}

TEST(DenseIntStableTopologicalSorterTest, CycleBehindHandedOutNodes) {
  // 0 -> 1 -> 2 -> 3 -> 2: the cycle is found among the stuck nodes only.
  DenseIntStableTopologicalSorter sorter(4);
  sorter.AddEdge(0, 1);
  sorter.AddEdge(1, 2);
  sorter.AddEdge(2, 3);
  sorter.AddEdge(3, 2);
  std::vector<int> cycle;
  auto [order, cyclic] = Drain(&sorter, &cycle);
  EXPECT_THAT(order, ElementsAre(0, 1));
  EXPECT_TRUE(cyclic);
  EXPECT_THAT(cycle, ElementsAre(2, 3));
}

TEST(DenseIntStableTopologicalSorterTest, CycleReportedWithoutList) {
  // With no ids yet, the edges create 0 and 1, each waiting on the other, so nothing is handed
  // out.
  DenseIntStableTopologicalSorter sorter;
  sorter.AddEdge(0, 1);
  sorter.AddEdge(1, 0);
  auto [order, cyclic] = Drain(&sorter);
  EXPECT_THAT(order, IsEmpty());
  EXPECT_TRUE(cyclic);
}

TEST(DenseIntStableTopologicalSorterTest, ExhaustedSorterStaysFalse) {
  DenseIntStableTopologicalSorter sorter(1);
  int next = -1;
  // Starting `cyclic` at true shows that each false return writes false into it.
  bool cyclic = true;
  ASSERT_TRUE(sorter.GetNext(&next, &cyclic));
  EXPECT_FALSE(sorter.GetNext(&next, &cyclic));
  EXPECT_FALSE(cyclic);
  EXPECT_FALSE(sorter.GetNext(&next, &cyclic));
  EXPECT_FALSE(cyclic);
}

TEST(DenseIntStableTopologicalSorterTest, ExtractCycleOnAcyclicGraphIsEmpty) {
  DenseIntStableTopologicalSorter sorter(3);
  sorter.AddEdge(0, 1);
  sorter.AddEdge(0, 2);
  sorter.AddEdge(1, 2);
  // Prefilled with 7 to show that the output is cleared; this is called before any traversal.
  std::vector<int> cycle = {7};
  sorter.ExtractCycle(&cycle);
  EXPECT_THAT(cycle, IsEmpty());
}

TEST(DenseIntStableTopologicalSorterDeathTest, MisuseIsFatal) {
  // Each block runs in a child process that must die with the given message. `StartTraversal`
  // freezes the graph, so a later add fails, while a negative id fails even before traversal.
  EXPECT_DEATH(
      {
        DenseIntStableTopologicalSorter sorter(2);
        sorter.StartTraversal();
        sorter.AddEdge(0, 1);
      },
      "Cannot add edges after starting traversal");
  EXPECT_DEATH(
      {
        DenseIntStableTopologicalSorter sorter(2);
        sorter.StartTraversal();
        sorter.AddNode(3);
      },
      "Cannot add nodes after starting traversal");
  EXPECT_DEATH(
      {
        DenseIntStableTopologicalSorter sorter;
        sorter.AddNode(-1);
      },
      "Index must not be negative");
}

}  // namespace
}  // namespace util
