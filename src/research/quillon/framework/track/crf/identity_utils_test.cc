/*
 * Tests the identity helpers of the tracker's random field on small hand-built collections and
 * graphs. Collection builds an ObjectCollection in which entry i has entry id i, a given object id
 * and the exemplar of axis i. NodeWith builds nodes with given beliefs, MAP state and object ids.
 * Add stores a node in a CrfGraph as its own group, and Affiliate joins two nodes into one group.
 * Each test calls one function and checks the fields it writes. Several tests also feed
 * inconsistent input and expect an INTERNAL status.
 */
#include "research/quillon/framework/track/crf/identity_utils.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "research/quillon/framework/identify/testing/collection_builders.h"
#include "research/quillon/framework/track/testing/detection_builders.h"

namespace quillon {
namespace {

using ::quillon::testing::Box;
using ::quillon::testing::Direction;
using ::quillon::testing::FaceAt;
using ::quillon::testing::FaceSignatureOf;
using ::quillon::testing::PersonAt;
using ::quillon::testing::SignedExemplar;
using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;

// Entries with these object ids; entry i holds the exemplar of axis i.
ObjectCollection Collection(const std::vector<std::string>& object_ids) {
  ObjectCollection collection;
  // Offline initialisation is expected to copy this class into every object it builds.
  collection.set_object_class(Object::HUMAN);
  for (size_t i = 0; i < object_ids.size(); ++i) {
    ObjectCollection::Entry* entry = collection.add_entries();
    // The entry id equals the position, so belief state i and entry i coincide for every state but
    // the last.
    entry->set_entry_id(i);
    entry->mutable_object_instance()->set_object_id(object_ids[i]);
    *entry->mutable_object_instance()
         ->mutable_exemplars()
         ->add_discovered_objects() = SignedExemplar(i);
  }
  return collection;
}

// With the default empty `object_ids`, the node starts with no object ids.
CrfNode NodeWith(const std::vector<float>& beliefs, int map_state,
                 const std::vector<std::string>& object_ids = {}) {
  CrfNode node;
  for (float b : beliefs) node.add_beliefs(b);
  for (const std::string& id : object_ids) node.add_object_ids(id);
  node.set_map_state(map_state);
  return node;
}

// Adds `node` at `timestamp`, lists it as its own group and writes its id.
std::string Add(CrfGraph* graph, int64_t timestamp, CrfNode node) {
  // Assumes AddNode succeeds; the id it returns names the node in every later lookup.
  const std::string id = *graph->AddNode(timestamp, node);
  CrfNode* stored = *graph->GetNodeMutable(id);
  stored->set_node_id(id);
  // The node lists itself among its associated ids, so each node forms a group of one until
  // Affiliate joins two.
  stored->add_associated_node_ids(id);
  return id;
}

// Affiliation is made symmetric by adding each id to the other's list; both nodes must already be
// in the graph.
void Affiliate(CrfGraph* graph, const std::string& a, const std::string& b) {
  (*graph->GetNodeMutable(a))->add_associated_node_ids(b);
  (*graph->GetNodeMutable(b))->add_associated_node_ids(a);
}

// Three beliefs over two entries give the states entry 0, entry 1 and unidentified. The ids become
// "7", "9" and "-1", replacing "stale". A node whose unidentified state took over entry 1 gets "9"
// in its last slot, and a node without beliefs gets no ids.
TEST(IncorporateObjectCollectionInfoTest, OneObjectIdPerState) {
  const ObjectCollection collection = Collection({"7", "9"});
  CrfNode plain = NodeWith({0.2, 0.3, 0.5}, 2, {"stale"});
  CrfNode took_over = NodeWith({0.2, 0.3, 0.5}, 2);
  took_over.set_unidentified_entry_id(1);
  CrfNode no_beliefs = NodeWith({}, 0, {"stale"});
  std::vector<CrfNode*> nodes = {&plain, &took_over, &no_beliefs};
  ASSERT_TRUE(IncorporateObjectCollectionInfo(collection, &nodes).ok());
  EXPECT_THAT(plain.object_ids(), ElementsAre("7", "9", "-1"));
  EXPECT_THAT(took_over.object_ids(), ElementsAre("7", "9", "9"));
  EXPECT_THAT(no_beliefs.object_ids(), IsEmpty());

  // Four beliefs cannot fit two entries plus the unidentified state, so the call fails rather than
  // writing ids.
  CrfNode too_many = NodeWith({0.1, 0.1, 0.1, 0.7}, 3);
  std::vector<CrfNode*> bad = {&too_many};
  EXPECT_EQ(IncorporateObjectCollectionInfo(collection, &bad).code(),
            absl::StatusCode::kInternal);
}

// Entry 3 was replaced at 200 and now holds "23". Nodes at 100 keep the old "3" in slot 3, while
// nodes at 300 get "23". The taken-over node at 300 also gets "23" in its unidentified slot; the
// one at 100 keeps "-1".
TEST(UpdateObjectIdsTest, NodesOlderThanAReplacementKeepTheirIds) {
  ObjectCollection collection = Collection({"10", "11", "12", "13"});
  collection.mutable_entries(3)->set_last_replaced_timestamp(200);
  collection.mutable_entries(3)->mutable_object_instance()->set_object_id("23");
  CrfGraph graph;
  const std::vector<std::string> old_ids = {"0", "1", "2", "3", "-1"};
  CrfNode took_over = NodeWith({0, 0, 0, 0, 1}, 4, old_ids);
  took_over.set_unidentified_entry_id(3);
  const std::string early = Add(&graph, 100, NodeWith({}, 0, old_ids));
  const std::string early_took_over = Add(&graph, 100, took_over);
  const std::string late = Add(&graph, 300, NodeWith({}, 0, old_ids));
  const std::string late_took_over = Add(&graph, 300, took_over);
  ASSERT_TRUE(UpdateObjectIds(collection, &graph).ok());
  EXPECT_THAT(graph.GetNode(early)->object_ids(),
              ElementsAre("10", "11", "12", "3", "-1"));
  EXPECT_THAT(graph.GetNode(early_took_over)->object_ids(),
              ElementsAre("10", "11", "12", "3", "-1"));
  EXPECT_THAT(graph.GetNode(late)->object_ids(),
              ElementsAre("10", "11", "12", "23", "-1"));
  EXPECT_THAT(graph.GetNode(late_took_over)->object_ids(),
              ElementsAre("10", "11", "12", "23", "23"));

  // Six ids against four entries fail the check 6 - 1 <= 4, and the status message quotes that
  // check.
  Add(&graph, 400, NodeWith({}, 0, {"a", "b", "c", "d", "e", "f"}));
  const absl::Status status = UpdateObjectIds(collection, &graph);
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  EXPECT_THAT(std::string(status.message()),
              HasSubstr("node->object_ids_size() - 1 <= "
                        "object_collection.entries_size()"));
}

// Each case gives the entries' object ids, the node's beliefs and MAP state, and the expected
// second state and belief. A state is passed over when its entry shares the MAP entry's object id.
// A node with one state has no second (-1, -1), and on equal beliefs the lower state wins: in case
// six state 1 beats state 2.
TEST(GetSecondMapTest, Table) {
  struct Case {
    std::vector<std::string> entries;
    std::vector<float> beliefs;
    int map_state;
    int want_state;
    double want_belief;
  };
  const Case cases[] = {
      {{"a", "b"}, {0.5, 0.3, 0.2}, 0, 1, 0.3},
      // Entry 1 is the MAP identity under another entry.
      {{"a", "a"}, {0.5, 0.3, 0.2}, 0, 2, 0.2},
      {{"a", "a"}, {0.5, 0.3, 0.2}, 2, 0, 0.5},
      {{"a", "a"}, {0.3, 0.3, 0.4}, 1, 2, 0.4},
      {{"a"}, {1.0}, 0, -1, -1},
      {{"a", "b"}, {0.4, 0.3, 0.3}, 0, 1, 0.3},
      {{}, {0.2, 0.8}, 1, 0, 0.2},
      // A node made when the collection had one entry: its state 1 is
      // unidentified, not entry 1.
      {{"1", "1"}, {0.3, 0.7}, 1, 0, 0.3},
      {{"1", "1"}, {0.7, 0.3}, 0, 1, 0.3},
  };
  for (const Case& c : cases) {
    // Sentinels of -5 show that the call wrote both outputs.
    int state = -5;
    double belief = -5;
    ASSERT_TRUE(GetSecondMap(NodeWith(c.beliefs, c.map_state),
                             Collection(c.entries), &state, &belief)
                    .ok());
    EXPECT_EQ(state, c.want_state) << c.map_state;
    EXPECT_NEAR(belief, c.want_belief, 1e-6) << c.map_state;
  }
}

// The three nodes at 70 hold the MAP states entry 0, entry 1 and unidentified. Node b is passed in
// the id list to both calls.
TEST(UpdateObjectCollectionBookkeepingTest, MarksTheMapEntriesSeen) {
  ObjectCollection collection = Collection({"1", "2"});
  collection.mutable_entries(1)->set_last_seen_timestamp(5);
  CrfGraph graph;
  const std::string a = Add(&graph, 70, NodeWith({0.8, 0.1, 0.1}, 0));
  const std::string b = Add(&graph, 70, NodeWith({0.1, 0.8, 0.1}, 1));
  const std::string c = Add(&graph, 70, NodeWith({0.1, 0.1, 0.8}, 2));
  const std::vector<CrfNode> nodes = graph.GetNodesAtTimestamp(70);
  ASSERT_TRUE(
      UpdateObjectCollectionBookkeeping(nodes, true, {b}, graph, &collection)
          .ok());
  ASSERT_TRUE(
      UpdateObjectCollectionBookkeeping(nodes, false, {b}, graph, &collection)
          .ok());
  // After both calls, entry 0 was stamped with 70 and counted once. Entry 1, claimed only by the
  // listed node b, keeps its old stamp 5 and a count of 0.
  EXPECT_EQ(collection.entries(0).last_seen_timestamp(), 70);
  EXPECT_EQ(collection.entries(0).id_occur_count(), 1);
  EXPECT_EQ(collection.entries(1).last_seen_timestamp(), 5);
  EXPECT_EQ(collection.entries(1).id_occur_count(), 0);
}

// A face 50 pixels wide facing the camera has priority (0.5 + 1) / 2.
Detection Face(int x) { return FaceAt(0, Box(x, 0, x + 50, 50)); }

// Expects one candidate per group. Node a is an unidentified face affiliated with the person node
// b, so only a is listed. Copies of a with a created entry or with MAP state 0 are left out. The
// faceless unidentified node e is listed with priority 0, while a's face gives (0.5 + 1) / 2 =
// 0.75.
TEST(FindCandidateUnidentifiedNodesTest, OneCandidatePerGroup) {
  CrfGraph graph;
  CrfNode unidentified = NodeWith({0.2, 0.8}, 1);
  *unidentified.mutable_appearance()->add_detections() = Face(0);
  const std::string a = Add(&graph, 1, unidentified);
  CrfNode person = NodeWith({0.2, 0.8}, 1);
  *person.mutable_appearance()->add_detections() = PersonAt(0, Box(0, 0, 9, 9));
  const std::string b = Add(&graph, 1, person);
  Affiliate(&graph, a, b);
  CrfNode created = unidentified;
  created.set_created_entry_id(0);
  Add(&graph, 1, created);
  CrfNode identified = unidentified;
  identified.set_map_state(0);
  Add(&graph, 1, identified);
  CrfNode faceless = NodeWith({0.2, 0.8}, 1);
  const std::string e = Add(&graph, 1, faceless);

  std::vector<std::string> ids;
  std::vector<double> priorities;
  ASSERT_TRUE(FindCandidateUnidentifiedNodes(
                  graph.GetNodesAtTimestamp(1),
                  EmbeddingConfidence::DISTILLED_NORM, graph, &ids, &priorities)
                  .ok());
  EXPECT_THAT(ids, ElementsAre(a, e));
  EXPECT_THAT(priorities, ElementsAre(DoubleNear(0.75, 1e-12), 0));
}

// b and c form one group, so only b, the higher at 0.9, can be picked. "1-99" names no node in the
// graph and is never selected, despite its priority of 1.0.
TEST(SelectHighestPriorityNodesForEmbeddingTest, Table) {
  CrfGraph graph;
  const std::string a = Add(&graph, 1, CrfNode());
  const std::string b = Add(&graph, 1, CrfNode());
  const std::string c = Add(&graph, 1, CrfNode());
  Affiliate(&graph, b, c);
  const std::vector<std::string> ids = {a, b, c, "1-99"};
  const std::vector<double> priorities = {0.5, 0.9, 0.7, 1.0};
  struct Case {
    int already;
    int maximum;
    std::vector<std::string> want;
  };
  // Cases: no limit (-1) picks b then a; two already embedded against a maximum of 2 leave no
  // room; a maximum of 1 picks b; one already embedded against a maximum of 3 leaves room for the
  // two eligible nodes.
  const Case cases[] = {
      {0, -1, {b, a}},
      {2, 2, {}},
      {0, 1, {b}},
      {1, 3, {b, a}},
  };
  for (const Case& c : cases) {
    // "junk" shows that the output is replaced, not appended to.
    std::vector<std::string> selected = {"junk"};
    ASSERT_TRUE(SelectHighestPriorityNodesForEmbedding(
                    ids, priorities, c.already, c.maximum, graph, &selected)
                    .ok());
    EXPECT_EQ(selected, c.want) << c.already << " " << c.maximum;
  }
}

// Entry 0 ("1") holds axis 0, entry 1 ("2") axis 1. `n` is identified as
// entry 0, `holder` as entry 1, far apart in the image.
class DetectDuplicateObjectsTest : public ::testing::Test {
 protected:
  // A face at x with the embedding of `values`, identified as `map_state`.
  static CrfNode SignedNode(int x, const std::vector<float>& values,
                            int map_state) {
    // The beliefs are fixed and the MAP state is set directly, not taken from them.
    CrfNode node = NodeWith({0.3, 0.3, 0.4}, map_state);
    Detection face = Face(x);
    *face.mutable_face_detection()->mutable_signature() =
        FaceSignatureOf(values);
    *node.mutable_appearance()->add_detections() = face;
    return node;
  }

  std::vector<std::string> Detect(const ObjectCollection& collection,
                                  const CrfGraph& graph) {
    // "junk" shows that the output is replaced. EXPECT_TRUE lets a failed call be reported while
    // the vector is still returned.
    std::vector<std::string> duplicates = {"junk"};
    EXPECT_TRUE(DetectDuplicateObjects(collection, graph.GetNodesAtTimestamp(1),
                                       graph, CrfOperatorConfig(), &duplicates)
                    .ok());
    return duplicates;
  }
};

// Each case builds node n, a face at x 0 identified as entry 0, and a holder face at x 500
// carrying the embedding Direction(1). Only when the holder is identified as entry 1 and no other
// face overlaps n is n expected as a duplicate, in the cases the names describe.
TEST_F(DetectDuplicateObjectsTest, Table) {
  struct Case {
    const char* name;
    std::vector<float> n_values;
    std::vector<std::string> object_ids;
    int holder_map_state;
    int overlapping_x;  // -1: no overlapping face
    bool duplicate;
  };
  const Case cases[] = {
      {"matches the holder's identity", Direction(1), {"1", "2"}, 1, -1, true},
      {"close enough match", Direction(1, 5, 0.7), {"1", "2"}, 1, -1, true},
      {"match below 0.6", Direction(1, 5, 0.4), {"1", "2"}, 1, -1, false},
      {"best match is unidentified", Direction(5), {"1", "2"}, 1, -1, false},
      {"MAP and best entry share an id",
       Direction(1),
       {"2", "2"},
       1,
       -1,
       false},
      {"nobody else holds it", Direction(1), {"1", "2"}, 0, -1, false},
      {"face overlaps another face", Direction(1), {"1", "2"}, 1, 10, false},
  };
  for (const Case& c : cases) {
    CrfGraph graph;
    const std::string n = Add(&graph, 1, SignedNode(0, c.n_values, 0));
    Add(&graph, 1, SignedNode(500, Direction(1), c.holder_map_state));
    // Face boxes are 50 wide, so a face at x 10 spans 10..60 and overlaps n's box 0..50. That
    // face's MAP state is 2, the unidentified state.
    if (c.overlapping_x >= 0) {
      CrfNode other = NodeWith({0.3, 0.3, 0.4}, 2);
      *other.mutable_appearance()->add_detections() = Face(c.overlapping_x);
      Add(&graph, 1, other);
    }
    const std::vector<std::string> duplicates =
        Detect(Collection(c.object_ids), graph);
    if (c.duplicate) {
      EXPECT_THAT(duplicates, ElementsAre(n)) << c.name;
    } else {
      EXPECT_THAT(duplicates, IsEmpty()) << c.name;
    }
  }
}

// n is left out in three ways, each against a holder identified as entry 1: a face embedding with
// a DISTILLED_NORM confidence of 0.1, a node with a created entry, and a node whose MAP state is
// the unidentified state 2.
TEST_F(DetectDuplicateObjectsTest,
       UntrustedEmbeddingsAndUnidentifiedNodesAreSkipped) {
  const ObjectCollection collection = Collection({"1", "2"});
  CrfNode low_confidence = SignedNode(0, Direction(1), 0);
  EmbeddingConfidence* confidence = low_confidence.mutable_appearance()
                                        ->mutable_detections(0)
                                        ->mutable_face_detection()
                                        ->add_embedding_confidences();
  confidence->set_confidence_source_type(EmbeddingConfidence::DISTILLED_NORM);
  confidence->set_confidence(0.1);
  CrfNode created = SignedNode(0, Direction(1), 0);
  created.set_created_entry_id(0);
  for (const CrfNode& node :
       {low_confidence, created, SignedNode(0, Direction(1), 2)}) {
    CrfGraph graph;
    Add(&graph, 1, node);
    Add(&graph, 1, SignedNode(500, Direction(1), 1));
    EXPECT_THAT(Detect(collection, graph), IsEmpty());
  }
}

// Only objects keyed by an entry's object id stay. Entry id "9" has no object and none is added,
// and an empty collection clears the map.
TEST(DeleteOldObjectsTest, KeepsOnlyObjectsOfEntries) {
  ObjectMap objects;
  for (const std::string id : {"1", "2", "3"}) objects[id].set_object_id(id);
  ASSERT_TRUE(DeleteOldObjects(Collection({"2", "9"}), &objects).ok());
  EXPECT_THAT(objects, ElementsAre(Pair("2", ::testing::_)));
  ASSERT_TRUE(DeleteOldObjects(ObjectCollection(), &objects).ok());
  EXPECT_THAT(objects, IsEmpty());

  // A key that differs from its object's id ("4" against "5") makes the call fail.
  objects["4"].set_object_id("5");
  EXPECT_EQ(DeleteOldObjects(Collection({"4"}), &objects).code(),
            absl::StatusCode::kInternal);
}

// Entries 0 and 2 share the object id "4" and merge into one object. Their discovered exemplars
// add up to 2 and entry 2's gallery exemplar is added. The later stamp, 90 over 30, and entry 2's
// enrollment status are kept. "stale" is dropped, leaving two objects.
TEST(InitializeObjectsFromCollectionOfflineTest, OneObjectPerObjectId) {
  ObjectCollection collection = Collection({"4", "6", "4"});
  collection.mutable_entries(0)
      ->mutable_object_instance()
      ->set_last_seen_timestamp_usec(90);
  collection.mutable_entries(2)
      ->mutable_object_instance()
      ->set_last_seen_timestamp_usec(30);
  *collection.mutable_entries(2)
       ->mutable_object_instance()
       ->mutable_exemplars()
       ->add_gallery_objects() = SignedExemplar(7);
  collection.mutable_entries(2)
      ->mutable_object_instance()
      ->set_enrollment_status(ObjectIdentityExemplar::GALLERY_ENROLLED);
  ObjectMap objects;
  objects["stale"].set_object_id("stale");
  ASSERT_TRUE(
      InitializeObjectsFromCollectionOffline(collection, &objects).ok());
  ASSERT_EQ(objects.size(), 2);
  const Object& four = objects.at("4");
  EXPECT_EQ(four.object_id(), "4");
  EXPECT_EQ(four.object_class(), Object::HUMAN);
  EXPECT_EQ(four.last_seen_timestamp(), 90);
  EXPECT_EQ(four.enrollment_status(), ObjectIdentityExemplar::GALLERY_ENROLLED);
  EXPECT_EQ(four.exemplars().discovered_objects_size(), 2);
  EXPECT_EQ(four.exemplars().gallery_objects_size(), 1);
  EXPECT_EQ(objects.at("6").exemplars().discovered_objects_size(), 1);
}

// At time 1, only track 7 updates object "1"; track 8 is unidentified and track 9's object id is
// "-1". At time 2, tracks 10 and 7 claim "1" again, and 7 is not listed twice. The last-seen stamp
// comes from the entry (55), not from the node times.
TEST(UpdateObjectsOnlineTest, IdentifiedNodesUpdateTheirObjects) {
  ObjectCollection collection = Collection({"1", "2"});
  collection.mutable_entries(0)->set_last_seen_timestamp(55);
  CrfGraph graph;
  auto add = [&graph](int64_t t, int map_state,
                      const std::vector<std::string>& object_ids,
                      int track_id) {
    CrfNode node = NodeWith({0.3, 0.3, 0.4}, map_state, object_ids);
    node.mutable_appearance()->set_associated_track_id(track_id);
    return Add(&graph, t, node);
  };
  add(1, 0, {"1", "2", "-1"}, 7);
  add(1, 2, {"1", "2", "-1"}, 8);   // unidentified
  add(1, 1, {"1", "-1", "-1"}, 9);  // object id -1
  add(2, 0, {"1", "2", "-1"}, 10);
  add(2, 0, {"1", "2", "-1"}, 7);
  ObjectMap objects;
  ASSERT_TRUE(UpdateObjectsOnline(1, collection, graph, &objects).ok());
  ASSERT_TRUE(UpdateObjectsOnline(2, collection, graph, &objects).ok());
  ASSERT_EQ(objects.size(), 1);
  const Object& one = objects.at("1");
  EXPECT_EQ(one.object_id(), "1");
  EXPECT_THAT(one.associated_track_ids(), ElementsAre(7, 10));
  EXPECT_EQ(one.last_seen_timestamp(), 55);
  EXPECT_EQ(one.exemplars().discovered_objects_size(), 1);

  // The node's id "7" for MAP state 1 differs from entry 1's "2", so the call fails with the
  // quoted check.
  add(3, 1, {"1", "7", "-1"}, 11);
  const absl::Status status =
      UpdateObjectsOnline(3, collection, graph, &objects);
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  EXPECT_THAT(std::string(status.message()),
              HasSubstr("object_id == entry.object_instance().object_id()"));
}

}  // namespace
}  // namespace quillon
