/*
 * Tests the node helpers on hand-built nodes and a small CrfGraph: the anchor-kind check, mutual
 * association, the unidentified test, closeness in both modes and with both baselines, and the
 * rebuilding of appearances from a frame's nodes. NodeOf, Add, Associate and Identify build the
 * inputs. Add writes the id assigned by the graph back into the stored node, and Associate makes
 * every member of a group list itself first and then the others.
 */
#include "research/quillon/framework/track/crf/node_utils.h"

#include <functional>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "research/quillon/framework/track/testing/detection_builders.h"

namespace quillon {
namespace {

using ::quillon::testing::Box;
using ::quillon::testing::FaceAt;
using ::quillon::testing::PersonAt;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

CrfNode NodeOf(const std::vector<Detection>& detections, int anchor = 0) {
  CrfNode node;
  for (const Detection& d : detections) {
    *node.mutable_appearance()->add_detections() = d;
  }
  // The anchor is not checked against the detections, so tests can pass an out-of-range index on
  // purpose.
  node.mutable_appearance()->set_anchor_detection_index(anchor);
  return node;
}

// Adds `node` at `timestamp` and writes its id into the stored record.
std::string Add(CrfGraph* graph, int64_t timestamp, CrfNode node) {
  // AddNode's result is dereferenced without a check; the tests assume adding succeeds.
  const std::string id = *graph->AddNode(timestamp, node);
  (*graph->GetNodeMutable(id))->set_node_id(id);
  return id;
}

void Associate(CrfGraph* graph, const std::vector<std::string>& group) {
  for (const std::string& id : group) {
    CrfNode* node = *graph->GetNodeMutable(id);
    // Self first, so the group's list order starts with the node itself.
    node->add_associated_node_ids(id);
    for (const std::string& other : group) {
      if (other != id) node->add_associated_node_ids(other);
    }
  }
}

// Identified as entry `map_state` of the object ids; beliefs peak there.
void Identify(CrfNode* node, const std::vector<std::string>& object_ids,
              const std::vector<float>& beliefs, int map_state) {
  for (const std::string& id : object_ids) node->add_object_ids(id);
  for (float b : beliefs) node->add_beliefs(b);
  node->set_map_state(map_state);
}

TEST(CheckNodesSameDetectionTypeTest, ComparesTheAnchorDetections) {
  const Detection face = FaceAt(0, Box(0, 0, 9, 9));
  const Detection person = PersonAt(0, Box(0, 0, 9, 19));
  struct Case {
    CrfNode a;
    CrfNode b;
    bool want;
  };
  // In row three anchor 1 is the person, which matches b. In row five anchor 3 lies outside a's
  // single face, so the result is false even though both are faces.
  const Case cases[] = {
      {NodeOf({face}), NodeOf({face}), true},
      {NodeOf({face}), NodeOf({person}), false},
      {NodeOf({face, person}, 1), NodeOf({person}), true},
      {NodeOf({}), NodeOf({face}), false},
      {NodeOf({face}, 3), NodeOf({face}), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckNodesSameDetectionType(c.a, c.b), c.want);
  }
}

TEST(AreNodesAffiliatedTest, ListingMustBeMutual) {
  CrfNode a;
  a.set_node_id("1-0");
  a.add_associated_node_ids("1-0");
  CrfNode b;
  b.set_node_id("1-1");
  b.add_associated_node_ids("1-1");
  // Each node lists only itself, so the answer is false without an error.
  EXPECT_FALSE(*AreNodesAffiliated(a, b));
  a.add_associated_node_ids("1-1");
  const absl::StatusOr<bool> one_sided = AreNodesAffiliated(a, b);
  EXPECT_EQ(one_sided.status().code(), absl::StatusCode::kInternal);
  EXPECT_THAT(std::string(one_sided.status().message()),
              HasSubstr("result1 == result2"));
  b.add_associated_node_ids("1-0");
  EXPECT_TRUE(*AreNodesAffiliated(a, b));
}

TEST(IsNodeUnidentifiedTest, Table) {
  struct Case {
    int beliefs;
    int object_ids;
    int map_state;
    int unidentified_entry_id;  // -2: not set
    bool want;
  };
  // {3, 0, 2} and {0, 3, 2} show that either count alone marks state 2 as last. Entry 2 counts as
  // a takeover but -1 does not. With both counts 0 the last index is -1, which does not equal 0.
  const Case cases[] = {
      {3, 3, 2, -2, true},  {3, 3, 1, -2, false}, {3, 0, 2, -2, true},
      {0, 3, 2, -2, true},  {3, 3, 2, 2, false},  {3, 3, 2, -1, true},
      {0, 0, 0, -2, false},
  };
  for (const Case& c : cases) {
    CrfNode node;
    for (int i = 0; i < c.beliefs; ++i) node.add_beliefs(0.1);
    for (int i = 0; i < c.object_ids; ++i) node.add_object_ids("1");
    node.set_map_state(c.map_state);
    if (c.unidentified_entry_id != -2) {
      node.set_unidentified_entry_id(c.unidentified_entry_id);
    }
    EXPECT_EQ(IsNodeUnidentified(node), c.want) << node.DebugString();
  }
}

TEST(AreNodesCloseByTest, Table) {
  // Faces 20 wide; `far_face` is 5 widths right of `face`.
  const Detection face = FaceAt(1'000'000, Box(100, 0, 119, 19));
  const Detection near_face = FaceAt(0, Box(80, 0, 99, 19));
  const Detection far_face = FaceAt(0, Box(0, 0, 19, 19));
  Detection moving_face = far_face;
  moving_face.mutable_speed()->set_x(100);
  const Detection person = PersonAt(1'000'000, Box(100, 0, 139, 79));
  const Detection near_person = PersonAt(0, Box(100, 0, 139, 79));
  const Detection far_person = PersonAt(0, Box(500, 0, 539, 79));
  const Detection inverted = FaceAt(0, Box(20, 0, 0, 19));
  // 60 wide, 60 pixels right of a 20-wide face: 3 minimum widths, 1.5 mean.
  const Detection wide_face = FaceAt(1'000'000, Box(120, 0, 179, 19));
  struct Case {
    const char* name;
    CrfNode a;
    CrfNode b;
    bool use_minimum;
    bool any_close;
    bool all_close;
  };
  // The cutoff is 2 widths. In "face near, person far" the person centres are 400 px apart against
  // a 40 px width, which is 10 widths. In "only the first face of a counts", a's first face
  // coincides with b's, giving distance 0. In "baseline fails first", the inverted face box ends
  // the comparison before the coinciding persons are reached.
  const Case cases[] = {
      {"near", NodeOf({face}), NodeOf({near_face}), true, true, true},
      {"far", NodeOf({face}), NodeOf({far_face}), true, false, false},
      {"moving onto a", NodeOf({face}), NodeOf({moving_face}), true, true,
       true},
      {"no detection", NodeOf({}), NodeOf({near_face}), true, false, false},
      {"no common kind", NodeOf({face}), NodeOf({near_person}), true, false,
       false},
      {"face near, person far", NodeOf({face, person}),
       NodeOf({near_face, far_person}), true, true, false},
      {"only the first face of a counts", NodeOf({far_face, face}),
       NodeOf({far_face}), true, true, true},
      {"minimum baseline", NodeOf({wide_face}), NodeOf({near_face}), true,
       false, false},
      {"mean baseline", NodeOf({wide_face}), NodeOf({near_face}), false, true,
       true},
      {"baseline fails first", NodeOf({face, person}),
       NodeOf({inverted, near_person}), true, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AreNodesCloseBy(c.a, c.b, 2, c.use_minimum, /*any_kind=*/true),
              c.any_close)
        << c.name;
    EXPECT_EQ(AreNodesCloseBy(c.a, c.b, 2, c.use_minimum, /*any_kind=*/false),
              c.all_close)
        << c.name;
  }
}

// At t = 5: a face and a person of one human (object 3) and a lone face
// (object 5); one node at t = 6.
class CrfToAppearancesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    face_ = Add(&graph_, 5, NodeOf({FaceAt(5, Box(0, 0, 9, 9))}));
    person_ = Add(&graph_, 5, NodeOf({PersonAt(5, Box(0, 0, 19, 39))}));
    lone_ = Add(&graph_, 5, NodeOf({FaceAt(5, Box(50, 0, 59, 9))}));
    later_ = Add(&graph_, 6, NodeOf({FaceAt(6, Box(0, 0, 9, 9))}));
    // Person is listed first, so the person node's list is {person, face} and the face node's list
    // is {face, person}.
    Associate(&graph_, {person_, face_});
    Associate(&graph_, {lone_});
    Associate(&graph_, {later_});
    for (const std::string& id : {face_, person_}) {
      CrfNode* node = *graph_.GetNodeMutable(id);
      // MAP state 0 selects object "3"; lone below uses state 1, which is "5".
      Identify(node, {"3", "5", "-1"}, {0.7, 0.2, 0.1}, 0);
      node->mutable_appearance()->set_associated_track_id(11);
    }
    CrfNode* lone = *graph_.GetNodeMutable(lone_);
    Identify(lone, {"3", "5", "-1"}, {0.3, 0.6, 0.1}, 1);
    lone->mutable_appearance()->set_associated_track_id(12);
  }

  CrfGraph graph_;
  std::string face_, person_, lone_, later_;
};

TEST_F(CrfToAppearancesTest, OneAppearancePerGroupOfAffiliatedNodes) {
  std::vector<Appearance> appearances;
  ASSERT_TRUE(CrfToAppearances(5, graph_, &appearances).ok());
  // Only the two groups at t = 5 appear; `later` at t = 6 is left out.
  ASSERT_EQ(appearances.size(), 2);
  const Appearance& human = appearances[0];
  EXPECT_EQ(human.timestamp(), 5);
  ASSERT_EQ(human.detections_size(), 2);
  // The group starts at its smallest id (the face) and follows its list.
  EXPECT_TRUE(human.detections(0).has_face_detection());
  EXPECT_TRUE(human.detections(1).has_person_detection());
  EXPECT_EQ(human.associated_track_id(), 11);
  EXPECT_EQ(human.associated_object_id(), "3");
  EXPECT_EQ(human.associated_human_id(), 3);
  const Appearance& lone = appearances[1];
  EXPECT_EQ(lone.associated_track_id(), 12);
  EXPECT_EQ(lone.associated_object_id(), "5");
  EXPECT_EQ(lone.associated_human_id(), 5);
  ASSERT_EQ(lone.potential_human_associations_size(), 2);
  EXPECT_EQ(lone.potential_human_associations(1).human_id(), 5);
  EXPECT_NEAR(lone.potential_human_associations(1).association_score(), 0.6,
              1e-6);

  // A timestamp with no nodes still clears the vector left by the previous call.
  ASSERT_TRUE(CrfToAppearances(7, graph_, &appearances).ok());
  EXPECT_TRUE(appearances.empty());
}

TEST_F(CrfToAppearancesTest, MembersOfAGroupMustAgree) {
  struct Case {
    std::function<void(CrfNode*)> change;
    const char* check;
  };
  const Case cases[] = {
      {[](CrfNode* n) { n->mutable_appearance()->set_associated_track_id(99); },
       "appearance.associated_track_id() == "
       "associated_node->appearance().associated_track_id()"},
      {[](CrfNode* n) { n->set_map_state(1); },
       "appearance.associated_object_id() == associated_object_id"},
  };
  for (const Case& c : cases) {
    // Each case edits a copy, so graph_ stays valid for the non-integer check below.
    CrfGraph graph = graph_;
    c.change(*graph.GetNodeMutable(person_));
    std::vector<Appearance> appearances;
    const absl::Status status = CrfToAppearances(5, graph, &appearances);
    EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
    EXPECT_THAT(std::string(status.message()), HasSubstr(c.check));
  }
  CrfNode* lone = *graph_.GetNodeMutable(lone_);
  // The lone node's MAP state points at "abc". Its appearance is a face, so a human id is required
  // and the integer parse fails.
  lone->set_object_ids(1, "abc");
  std::vector<Appearance> appearances;
  const absl::Status status = CrfToAppearances(5, graph_, &appearances);
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  EXPECT_THAT(std::string(status.message()),
              HasSubstr("absl::SimpleAtoi(associated_object_id, &human_id)"));
}

TEST_F(CrfToAppearancesTest, GetAppearancesByPositionWithGroups) {
  std::vector<Appearance> appearances;
  std::vector<int> groups;
  ASSERT_TRUE(GetAppearances({person_, lone_, face_, "9-99"}, graph_,
                             &appearances, &groups)
                  .ok());
  // Person at position 0 claims itself and face at 2, lone claims itself at 1, and the unknown
  // "9-99" stays -1.
  EXPECT_THAT(groups, ElementsAre(0, 1, 0, -1));
  ASSERT_EQ(appearances.size(), 4);
  EXPECT_TRUE(appearances[0].detections(0).has_person_detection());
  EXPECT_TRUE(appearances[2].detections(0).has_face_detection());
  EXPECT_EQ(appearances[3].detections_size(), 0);

  EXPECT_EQ(GetAppearances({face_}, graph_, nullptr).code(),
            absl::StatusCode::kInternal);
  // The three-argument form still resizes the output to the one listed node.
  ASSERT_TRUE(GetAppearances({lone_}, graph_, &appearances).ok());
  EXPECT_EQ(appearances.size(), 1);
}

}  // namespace
}  // namespace quillon
