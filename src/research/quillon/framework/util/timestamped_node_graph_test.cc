/*
 * Tests TimestampedNodeGraph with CrfNode records and CrfMessage edges. It covers id numbering,
 * that records are copies whose pointers survive growth and copying, the order of nodes and edges,
 * timestamp neighbour queries, and how erasing nodes or timestamps cleans both edge indexes. Ids
 * are predictable because each fresh graph's counter starts at 0.
 */
#include "research/quillon/framework/util/timestamped_node_graph.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "research/quillon/framework/track/crf/crf.pb.h"

namespace quillon {
namespace {

using Graph = TimestampedNodeGraph<CrfNode, CrfMessage>;

CrfNode NodeWithState(int state) {
  CrfNode node;
  node.set_map_state(state);
  return node;
}

// Adds a node whose map_state is `state` and returns its id, or an empty string after recording a
// failure.
std::string Add(Graph& graph, int64_t timestamp, int state = 0) {
  absl::StatusOr<std::string> id = graph.AddNode(timestamp, NodeWithState(state));
  EXPECT_TRUE(id.ok()) << id.status();
  return id.value_or("");
}

// "from>to" per edge, checking that each carries the graph's record.
std::vector<std::string> Sources(const Graph& graph,
                                 const Graph::EdgeMap& edges) {
  std::vector<std::string> sources;
  for (const auto& [key, record] : edges) {
    // The map's pointer must be the very record that FindEdge returns, not a copy.
    EXPECT_EQ(record, graph.FindEdge(key.first, key.second));
    sources.push_back(key.first + ">" + key.second);
  }
  return sources;
}

TEST(TimestampedNodeGraphTest, IdsCountEveryGeneratedIdAndSurviveClearAndCopy) {
  Graph graph;
  // The counter is shared across timestamps, so the third id is 9-2, not 9-0. GenerateNewNodeId
  // uses up 3 without adding a node.
  EXPECT_EQ(Add(graph, 5), "5-0");
  EXPECT_EQ(Add(graph, 5), "5-1");
  EXPECT_EQ(Add(graph, 9), "9-2");
  EXPECT_EQ(graph.GenerateNewNodeId(1500000), "1500000-3");
  // Clear empties the graph, but the next id continues at 4.
  graph.Clear();
  EXPECT_EQ(graph.NumNodes(), 0);
  EXPECT_EQ(graph.LatestTimestamp(), -1);
  EXPECT_EQ(Add(graph, 5), "5-4");

  // The copy carries the counter, and after that each graph counts on its own, so both hand out
  // 5-5.
  Graph copy = graph;
  EXPECT_EQ(Add(copy, 5), "5-5");
  EXPECT_EQ(Add(graph, 5), "5-5");
}

TEST(TimestampedNodeGraphTest, StoresCopiesAndHandsOutStablePointers) {
  Graph graph;
  const std::string id = Add(graph, 1, 3);
  absl::StatusOr<CrfNode*> node = graph.GetNodeMutable(id);
  ASSERT_TRUE(node.ok());
  // A self-loop, held by both of the node's edge maps.
  ASSERT_TRUE(graph.AddEdge(id, id, CrfMessage()).ok());
  absl::StatusOr<CrfMessage*> edge = graph.GetEdgeMutable(id, id);
  ASSERT_TRUE(edge.ok());
  // Enough insertions to rehash every table.
  for (int i = 0; i < 2000; ++i) {
    const std::string other = Add(graph, 2 + i % 7);
    ASSERT_TRUE(graph.AddEdge(id, other, CrfMessage()).ok());
  }
  (*node)->set_map_state(4);
  (*edge)->set_association_score(0.5);
  // Pointers taken before the 2000 insertions still reach the stored records.
  EXPECT_EQ(graph.GetNode(id)->map_state(), 4);
  EXPECT_EQ(graph.GetEdge(id, id)->association_score(), 0.5);

  // The copy owns separate records, so changing it leaves the original at 4.
  Graph copy = graph;
  ASSERT_TRUE(copy.GetNodeMutable(id).ok());
  (*copy.GetNodeMutable(id))->set_map_state(7);
  EXPECT_EQ(graph.GetNode(id)->map_state(), 4);
  EXPECT_EQ(copy.GetNode(id)->map_state(), 7);
  EXPECT_EQ(copy.NumEdges(), graph.NumEdges());
  // The copy's edge maps lead to the copy's records.
  CrfMessage* copied_loop = copy.GetEdgesTo(id).begin()->second;
  EXPECT_EQ(copied_loop, copy.FindEdge(id, id));
  // Writing through the copy's edge map leaves the original's loop at 0.5.
  copied_loop->set_association_score(0.25);
  EXPECT_EQ(graph.GetEdge(id, id)->association_score(), 0.5);
  Graph assigned;
  assigned = copy;
  // 2000 edges to new nodes plus the loop. Assignment rebuilds the edge maps, so they point at the
  // assigned graph's own records, not the copy's.
  EXPECT_EQ(assigned.GetEdgesFrom(id).size(), 2001u);
  EXPECT_EQ(assigned.GetEdgesTo(id).begin()->second->association_score(), 0.25);
  EXPECT_NE(assigned.GetEdgesTo(id).begin()->second, copied_loop);
}

TEST(TimestampedNodeGraphTest, EmptyTimestamps) {
  Graph graph;
  ASSERT_TRUE(graph.AddEmptyTimestamp(4).ok());
  // Adding a known timestamp again fails, and the timestamp stays known.
  const absl::Status again = graph.AddEmptyTimestamp(4);
  EXPECT_EQ(again.code(), absl::StatusCode::kAlreadyExists);
  EXPECT_EQ(again.message(), "Timestamp already exists in graph");
  EXPECT_EQ(graph.LatestTimestamp(), 4);
  EXPECT_EQ(graph.NumNodesAtTimestamp(4), 0);
  EXPECT_TRUE(graph.GetNodesAtTimestamp(4).empty());
  // A known timestamp, empty or not, takes nodes.
  EXPECT_EQ(Add(graph, 4), "4-0");
  EXPECT_EQ(Add(graph, 4), "4-1");
  EXPECT_EQ(graph.NumNodesAtTimestamp(4), 2);
}

// The negative check comes before an id is generated or a timestamp recorded, so nothing changes.
TEST(TimestampedNodeGraphTest, NegativeTimestampsAreRefused) {
  Graph graph;
  EXPECT_EQ(graph.AddNode(-3, CrfNode()).status().code(),
            absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(graph.AddEmptyTimestamp(-1).code(),
            absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(graph.NumNodes(), 0);
  EXPECT_EQ(graph.LatestTimestamp(), -1);
}

TEST(TimestampedNodeGraphTest, NodesOfATimestampInByteWiseIdOrder) {
  Graph graph;
  // The node with state i gets id 7-i.
  for (int i = 0; i < 11; ++i) Add(graph, 7, i);
  Add(graph, 8, 99);
  const std::vector<std::string> ids = graph.GetNodeIdsAtTimestamp(7);
  ASSERT_EQ(ids.size(), 11u);
  EXPECT_EQ(ids[0], "7-0");
  EXPECT_EQ(ids[1], "7-1");
  // Ids compare as strings, so 7-10 sorts between 7-1 and 7-2.
  EXPECT_EQ(ids[2], "7-10");
  EXPECT_EQ(ids[3], "7-2");
  const std::vector<CrfNode> nodes = graph.GetNodesAtTimestamp(7);
  const std::vector<CrfNode*> mutable_nodes = graph.GetNodesMutableAtTimestamp(7);
  ASSERT_EQ(nodes.size(), 11u);
  ASSERT_EQ(mutable_nodes.size(), 11u);
  // Index 2 holds 7-10, the 11th node added, whose state is 10.
  EXPECT_EQ(nodes[2].map_state(), 10);
  EXPECT_EQ(mutable_nodes[2]->map_state(), 10);
  // Timestamp 6 was never added, so the lookups give empty results rather than errors.
  EXPECT_TRUE(graph.GetNodesAtTimestamp(6).empty());
  EXPECT_EQ(graph.NumNodesAtTimestamp(6), 0);
}

TEST(TimestampedNodeGraphTest, TimestampQueries) {
  Graph empty;
  EXPECT_EQ(empty.LatestTimestamp(), -1);
  EXPECT_EQ(empty.EarliestTimestamp(), -1);
  EXPECT_EQ(empty.LatestTimestampEarlierThan(10), -1);
  EXPECT_EQ(empty.EarliestTimestampLaterThan(10), -1);
  EXPECT_EQ(empty.TimestampOfNode("1-0"), -1);

  Graph graph;
  Add(graph, 10);
  // Timestamp 20 has no nodes but still counts as a neighbour.
  ASSERT_TRUE(graph.AddEmptyTimestamp(20).ok());
  const std::string last = Add(graph, 30);
  EXPECT_EQ(graph.TimestampOfNode(last), 30);
  EXPECT_EQ(graph.LatestTimestamp(), 30);
  EXPECT_EQ(graph.EarliestTimestamp(), 10);
  EXPECT_EQ(graph.Timestamps(), (std::vector<int64_t>{10, 20, 30}));
  struct Case {
    int64_t t;
    int64_t earlier;
    int64_t later;
  };
  // Both neighbour queries are strict: for 20, earlier is 10 and later is 30. Below the first or
  // above the last timestamp the answer is -1.
  for (const Case& c : {Case{5, -1, 10}, Case{10, -1, 20}, Case{15, 10, 20},
                        Case{20, 10, 30}, Case{30, 20, -1}, Case{31, 30, -1}}) {
    EXPECT_EQ(graph.LatestTimestampEarlierThan(c.t), c.earlier) << c.t;
    EXPECT_EQ(graph.EarliestTimestampLaterThan(c.t), c.later) << c.t;
  }
}

TEST(TimestampedNodeGraphTest, AddEdgeErrors) {
  Graph graph;
  const std::string a = Add(graph, 1);
  const std::string b = Add(graph, 2);
  // The id 0-9 was never generated, and the message carries the checked expression and the missing
  // id.
  const absl::Status no_source = graph.AddEdge("0-9", b, CrfMessage()).status();
  EXPECT_EQ(no_source.code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_NE(no_source.message().find("HasNode(from)"), std::string::npos);
  EXPECT_NE(no_source.message().find("0-9"), std::string::npos);
  EXPECT_EQ(graph.AddEdge(a, "0-9", CrfMessage()).status().code(),
            absl::StatusCode::kFailedPrecondition);

  ASSERT_TRUE(graph.AddEdge(a, b, CrfMessage()).ok());
  EXPECT_EQ(graph.AddEdge(a, b, CrfMessage()).status().code(),
            absl::StatusCode::kAlreadyExists);
  // The reverse direction is a different key, so it is allowed.
  EXPECT_TRUE(graph.AddEdge(b, a, CrfMessage()).ok());
  EXPECT_EQ(graph.NumEdges(), 2);
  EXPECT_EQ(graph.GetEdge(a, "0-9").status().code(),
            absl::StatusCode::kNotFound);
}

TEST(TimestampedNodeGraphTest, EdgeSetsAndEdgesFromATimestamp) {
  Graph graph;
  const std::string a = Add(graph, 1);   // 1-0
  const std::string b = Add(graph, 1);   // 1-1
  const std::string c = Add(graph, 2);   // 2-2
  const std::string d = Add(graph, 3);   // 3-3
  // The edges are added out of key order to show that GetEdgesTo sorts by (source, target), not by
  // insertion.
  for (const std::string& from : {d, b, a}) {
    ASSERT_TRUE(graph.AddEdge(from, c, CrfMessage()).ok());
  }
  ASSERT_TRUE(graph.AddEdge(c, d, CrfMessage()).ok());
  EXPECT_EQ(Sources(graph, graph.GetEdgesTo(c)),
            (std::vector<std::string>{"1-0>2-2", "1-1>2-2", "3-3>2-2"}));
  EXPECT_EQ(Sources(graph, graph.GetEdgesFrom(c)),
            (std::vector<std::string>{"2-2>3-3"}));
  EXPECT_TRUE(graph.GetEdgesFrom(a).size() == 1 && graph.GetEdgesTo(a).empty());
  EXPECT_TRUE(graph.GetEdgesTo("9-9").empty());

  // Of the three sources, a and b lie at timestamp 1 and come back in key order, and d lies at 3.
  // None lies at c's own timestamp 2.
  const std::vector<Graph::EdgeKey> at1 = graph.GetEdgesToAtTimestamp(c, 1);
  ASSERT_EQ(at1.size(), 2u);
  EXPECT_EQ(at1[0].first, a);
  EXPECT_EQ(at1[1].first, b);
  EXPECT_EQ(graph.GetEdgesToAtTimestamp(c, 3).size(), 1u);
  EXPECT_TRUE(graph.GetEdgesToAtTimestamp(c, 2).empty());
}

TEST(TimestampedNodeGraphTest, EraseNodeRemovesItsEdgesFromBothEnds) {
  Graph graph;
  const std::string a = Add(graph, 1);
  const std::string b = Add(graph, 2);
  const std::string c = Add(graph, 3);
  // b has five edges, its loop among them; only a>c does not touch b.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {a, b}, {b, a}, {b, b}, {b, c}, {c, b}, {a, c}}) {
    ASSERT_TRUE(graph.AddEdge(from, to, CrfMessage()).ok());
  }
  // The loop goes once, with the incoming edges, and the outgoing walk skips it.
  ASSERT_TRUE(graph.EraseNode(b).ok());
  EXPECT_FALSE(graph.HasNode(b));
  EXPECT_EQ(graph.NumNodes(), 2);
  EXPECT_EQ(graph.NumEdges(), 1);
  EXPECT_TRUE(graph.HasEdge(a, c));
  EXPECT_EQ(Sources(graph, graph.GetEdgesFrom(a)), (std::vector<std::string>{a + ">" + c}));
  EXPECT_TRUE(graph.GetEdgesTo(a).empty());
  EXPECT_TRUE(graph.GetEdgesFrom(c).empty());
  EXPECT_EQ(Sources(graph, graph.GetEdgesTo(c)), (std::vector<std::string>{a + ">" + c}));
  // b's own index entries are dropped too.
  EXPECT_TRUE(graph.GetEdgesFrom(b).empty() && graph.GetEdgesTo(b).empty());
  EXPECT_EQ(graph.TimestampOfNode(b), -1);
  // The node may be added again under a new id; its old edges stay gone.
  const std::string b2 = Add(graph, 2);
  // The counter stands at 3, so the new id is 2-3.
  EXPECT_NE(b2, b);
  EXPECT_TRUE(graph.GetEdgesTo(b2).empty());
}

TEST(TimestampedNodeGraphTest, ErasingTheLastNodeKeepsItsTimestamp) {
  Graph graph;
  Add(graph, 1);
  const std::string only = Add(graph, 5);
  Add(graph, 9);
  // Timestamp 5 stays known after its only node is gone, so neighbour queries still stop at 5.
  ASSERT_TRUE(graph.EraseNode(only).ok());
  EXPECT_EQ(graph.NumNodesAtTimestamp(5), 0);
  EXPECT_EQ(graph.LatestTimestampEarlierThan(9), 5);
  EXPECT_EQ(graph.EarliestTimestampLaterThan(1), 5);

  Graph single;
  // The same holds when the graph's only node is erased.
  ASSERT_TRUE(single.EraseNode(Add(single, 3)).ok());
  EXPECT_EQ(single.LatestTimestamp(), 3);
}

TEST(TimestampedNodeGraphTest, EraseTimestampTakesItsNodesAndEdges) {
  Graph graph;
  const std::string a = Add(graph, 1);
  const std::string b = Add(graph, 1);
  const std::string c = Add(graph, 2);
  ASSERT_TRUE(graph.AddEdge(a, b, CrfMessage()).ok());
  ASSERT_TRUE(graph.AddEdge(b, c, CrfMessage()).ok());
  ASSERT_TRUE(graph.AddEdge(c, a, CrfMessage()).ok());
  // Every edge touches a or b, so all three edges go, and timestamp 1 is dropped with its nodes.
  ASSERT_TRUE(graph.EraseTimestamp(1).ok());
  EXPECT_EQ(graph.Timestamps(), std::vector<int64_t>{2});
  EXPECT_EQ(graph.NumNodes(), 1);
  EXPECT_EQ(graph.NumEdges(), 0);
  EXPECT_TRUE(graph.GetEdgesTo(c).empty() && graph.GetEdgesFrom(c).empty());
  // Once erased, the timestamp is unknown.
  EXPECT_EQ(graph.EraseTimestamp(1).code(), absl::StatusCode::kNotFound);
  // A timestamp without nodes can be erased as well.
  ASSERT_TRUE(graph.AddEmptyTimestamp(7).ok());
  ASSERT_TRUE(graph.EraseTimestamp(7).ok());
  EXPECT_EQ(graph.LatestTimestamp(), 2);
}

TEST(TimestampedNodeGraphTest, MissingNodes) {
  Graph graph;
  const std::string a = Add(graph, 1);
  // The id 1-7 was never generated, and the message names the failed check.
  const absl::StatusOr<CrfNode> missing = graph.GetNode("1-7");
  EXPECT_EQ(missing.status().code(), absl::StatusCode::kNotFound);
  EXPECT_NE(missing.status().message().find("HasNode(node_id)"),
            std::string::npos);
  EXPECT_EQ(graph.GetNodeMutable("x").status().code(),
            absl::StatusCode::kNotFound);
  EXPECT_EQ(graph.FindNode("1-7"), nullptr);

  // Unknown ids, an unknown timestamp and the empty id all fail the RET_CHECK, whose default code
  // is INTERNAL.
  for (const char* id : {"1-7", "4-0", "abc", ""}) {
    // The check runs before the timestamp lookup; otherwise that lookup's operator[] would add a
    // timestamp of -1.
    EXPECT_EQ(graph.EraseNode(id).code(), absl::StatusCode::kInternal) << id;
  }
  // A failed erase changes nothing, not even the timestamps.
  EXPECT_EQ(graph.Timestamps(), std::vector<int64_t>{1});
  EXPECT_TRUE(graph.HasNode(a));
}

}  // namespace
}  // namespace quillon
