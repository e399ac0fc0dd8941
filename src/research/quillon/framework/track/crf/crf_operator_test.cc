/*
 * Exercises a CRF operator that keeps a time-indexed graph of detection nodes, grows it frame by
 * frame, scores each node against an object collection, runs belief propagation, and then groups,
 * tracks and writes out the nodes. A node has one state per collection entry plus a last
 * unidentified state, so CollectionOf(3) gives four potentials and an empty collection gives one.
 * Most tests follow the per-frame order GrowCrfStructure, UpdateUnaryPotentials,
 * UpdatePairwisePotentials, ForwardBeliefPropagation, then the post-inference steps. Others build
 * an inferred field by hand in a CrfTestField and load it with MoveGraphToCrf. Edits to a graph
 * copied from Graph() reach the operator only once it is moved back in.
 */
#include "research/quillon/framework/track/crf/crf_operator.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/logging.h"
#include "absl/strings/str_cat.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "research/quillon/framework/identify/common_parameters.h"
#include "research/quillon/framework/identify/object_collection_utils.h"
#include "research/quillon/framework/identify/testing/collection_builders.h"
#include "research/quillon/framework/track/crf/crf_test_field.h"
#include "research/quillon/framework/track/testing/detection_builders.h"
#include "research/quillon/framework/track/testing/synthetic_video.h"
#include "research/quillon/util/detection_utils.h"

namespace quillon {
namespace {

// Builds an operator from text-format config. A parse or Create failure aborts through CHECK, so
// only configs expected to be valid go through here. The online flag defaults to true; the pruning
// test shows an online operator drops old frames while an offline one keeps every frame.
std::unique_ptr<CrfOperator> MakeOperator(const std::string& config_text = "",
                                          bool online = true) {
  CrfOperatorConfig config;
  // An empty string parses to the default config.
  CHECK(google::protobuf::TextFormat::ParseFromString(config_text, &config));
  absl::StatusOr<std::unique_ptr<CrfOperator>> op =
      CrfOperator::Create(config, online);
  CHECK_OK(op.status());
  // Moves the unique_ptr out of the StatusOr, which CHECK_OK has just shown to hold a value.
  return *std::move(op);
}

// Maxima are inclusive: Box(0, 100, 40) spans x 0 to 39 and y 100 to 139, so size is the pixel
// count per side.
std::string Box(int x, int y, int size) {
  return absl::StrCat("bounding_box { x_min: ", x, " x_max: ", x + size - 1,
                      " y_min: ", y, " y_max: ", y + size - 1, " }");
}

// An appearance of one face, or of a person with its face.
Appearance Face(int x, int y = 100) {
  Appearance appearance;
  CHECK(google::protobuf::TextFormat::ParseFromString(
      absl::StrCat("detections { face_detection { ", Box(x, y, 40), " } }"),
      &appearance));
  return appearance;
}
// The body box is 100 wide, starts 30 pixels left of the face and shares its top row. Person(400)
// puts the body at x 370 to 469 and the face at 400 to 439, so the face sits inside the body,
// which the spatial pairing tests rely on. The person detection comes first in the appearance.
Appearance Person(int x, int y = 100) {
  Appearance appearance;
  CHECK(google::protobuf::TextFormat::ParseFromString(
      absl::StrCat("detections { person_detection { ", Box(x - 30, y, 100),
                   " } } detections { face_detection { ", Box(x, y, 40),
                   " } }"),
      &appearance));
  return appearance;
}

// Entries carry only entry ids 0 to n-1, with no object instance or exemplar; the unary tests show
// that nodes scored against them stay neutral unless they created an entry.
ObjectCollection CollectionOf(int entries) {
  ObjectCollection collection;
  for (int i = 0; i < entries; ++i) collection.add_entries()->set_entry_id(i);
  return collection;
}

// Timestamps are in microseconds; kSecond is one second of them.
constexpr int64_t kSecond = 1000000;

// Full dotted paths of the two face thumbnail fields, for the tests that need the cleaner to
// remove them while person thumbnails stay.
constexpr char kEraseBoth[] = R"pb(
  proto_cleaner_config {
    fields_to_erase {
      names: "detections.face_detection.thumbnail"
      names: "detections.face_detection.thumbnail_array"
    }
  }
)pb";

// Two inferred frames: a face and a person at t=1, a face at t=2, with
// thumbnails, potentials, messages and beliefs.
CrfTestField InferredField() {
  CrfTestField field;
  // Each node gets two states with unary log potentials -1 and -2; the ids returned by AddNode are
  // the only handle on the nodes.
  const std::string face = field.AddNode(1, {-1, -2});
  const std::string person = field.AddNode(1, {-1, -2});
  const std::string later = field.AddNode(2, {-1, -2});
  // Each Connect gives both directed edges, which is why the stripped segment later counts four
  // edges for two calls.
  field.Connect(face, person, CrfTestField::Agreement(2, 0, -1), 0.7);
  field.Connect(face, later, CrfTestField::Agreement(2, 0, -1), 0.9);
  for (const std::string& id : {face, person, later}) {
    // Sets every inference result the strip must keep: MAP state, two object ids (the second one
    // empty), the node itself as its only association, and the trust flag.
    field.SetMapState(id, 0);
    field.node(id).add_object_ids("4");
    field.node(id).add_object_ids("");
    field.node(id).add_associated_node_ids(id);
    field.node(id).set_is_trustworthy(true);
    // Faces carry both thumbnail fields and the person only the bytes, so one erase config can
    // show the face fields going while the person's stays.
    Detection* d = field.node(id).mutable_appearance()->add_detections();
    if (id == person) {
      d->mutable_person_detection()->set_thumbnail("person");
    } else {
      d->mutable_face_detection()->set_thumbnail("jpeg");
      d->mutable_face_detection()->mutable_thumbnail_array()->set_width(3);
    }
  }
  // Messages on all four directed edges give ExtractAndClearGraph something to clear.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {face, person}, {person, face}, {face, later}, {later, face}}) {
    field.edge(from, to).add_log_message_values(-0.5);
    field.edge(from, to).add_log_message_values(-1.5);
  }
  return field;
}

// ExtractAndClearGraph hands over the whole field, stripped, and empties the operator without
// resetting its node id counter.
TEST(CrfOperatorTest, ExtractStripsClearsAndKeepsCounting) {
  CrfTestField field = InferredField();
  std::unique_ptr<CrfOperator> op = MakeOperator(kEraseBoth);
  ASSERT_TRUE(op->MoveGraphToCrf(&field.graph()).ok());
  CrfGraph segment;
  ASSERT_TRUE(op->ExtractAndClearGraph(&segment).ok());

  // The operator keeps its counter of 3, so ids made after the extraction cannot repeat those in
  // the segment; LatestTimestamp reports -1 for an empty graph.
  const CrfGraph left = op->Graph();
  EXPECT_EQ(left.NumNodes(), 0);
  EXPECT_EQ(left.LatestTimestamp(), -1);
  EXPECT_EQ(left.node_id_counter(), 3);

  EXPECT_EQ(segment.NumNodes(), 3);
  EXPECT_EQ(segment.NumEdges(), 4);
  EXPECT_EQ(segment.node_id_counter(), 3);
  for (int64_t t : segment.Timestamps()) {
    for (const CrfNode& node : segment.GetNodesAtTimestamp(t)) {
      // Stripping drops unary and pairwise potentials and log messages but keeps beliefs, MAP
      // state, object ids, associations, trust and association scores.
      EXPECT_EQ(node.unary_potentials_size(), 0);
      EXPECT_EQ(node.beliefs_size(), 2);
      EXPECT_EQ(node.map_state(), 0);
      EXPECT_EQ(node.object_ids_size(), 2);
      EXPECT_EQ(node.associated_node_ids_size(), 1);
      EXPECT_TRUE(node.is_trustworthy());
      const Detection& d = node.appearance().detections(0);
      if (d.has_face_detection()) {
        // The face thumbnail fields are erased per kEraseBoth; the person thumbnail lies outside
        // those paths and survives.
        EXPECT_FALSE(d.face_detection().has_thumbnail());
        EXPECT_FALSE(d.face_detection().has_thumbnail_array());
      } else {
        EXPECT_EQ(d.person_detection().thumbnail(), "person");
      }
      for (const auto& [key, message] : segment.GetEdgesFrom(node.node_id())) {
        EXPECT_TRUE(message->pairwise_potentials().empty());
        EXPECT_TRUE(message->log_message_values().empty());
        EXPECT_TRUE(message->has_association_score());
      }
    }
  }

  // A segment put back continues where it left off.
  ASSERT_TRUE(op->MoveGraphToCrf(&segment).ok());
  EXPECT_EQ(op->Graph().NumNodes(), 3);
  CrfGraph again = op->Graph();
  // New ids join the timestamp and the counter: GenerateNewNodeId(5) gives "5-3" because the
  // segment brought its counter of 3 back in.
  EXPECT_EQ(again.GenerateNewNodeId(5), "5-3");
}

// EraseTimestamp removes a frame's nodes and every edge touching them; a frame that is not there
// gives kNotFound.
TEST(CrfOperatorTest, NodeCountEraseAndClearInPlace) {
  CrfTestField field = InferredField();
  std::unique_ptr<CrfOperator> op = MakeOperator();
  ASSERT_TRUE(op->MoveGraphToCrf(&field.graph()).ok());
  EXPECT_EQ(op->NumNodes(), 3);

  // Frame 1 holds face and person, and all four edges touch the face, so one node and no edges
  // remain.
  ASSERT_TRUE(op->EraseTimestamp(1).ok());
  EXPECT_EQ(op->NumNodes(), 1);
  const CrfGraph left = op->Graph();
  EXPECT_EQ(left.Timestamps(), std::vector<int64_t>{2});
  EXPECT_EQ(left.NumEdges(), 0);
  EXPECT_EQ(op->EraseTimestamp(1).code(), absl::StatusCode::kNotFound);

  // ClearGraph empties the graph in place but, like extraction, leaves the counter at 3.
  op->ClearGraph();
  EXPECT_EQ(op->NumNodes(), 0);
  CrfGraph cleared = op->Graph();
  EXPECT_EQ(cleared.LatestTimestamp(), -1);
  EXPECT_EQ(cleared.GenerateNewNodeId(5), "5-3");
}

// MoveGraphToCrf copies the given graph, so clearing the source afterwards leaves the operator's
// three nodes; a null graph is kInternal.
TEST(CrfOperatorTest, MoveGraphToCrfCopies) {
  CrfTestField field = InferredField();
  std::unique_ptr<CrfOperator> op = MakeOperator();
  ASSERT_TRUE(op->MoveGraphToCrf(&field.graph()).ok());
  field.graph().Clear();
  EXPECT_EQ(op->Graph().NumNodes(), 3);
  EXPECT_EQ(op->MoveGraphToCrf(nullptr).code(), absl::StatusCode::kInternal);
}

// The default config has no erase names, so StripGraphToBarebones removes potentials but leaves
// thumbnails as they were.
TEST(CrfOperatorTest, StripWithoutEraseNamesKeepsThumbnails) {
  CrfTestField field = InferredField();
  std::unique_ptr<CrfOperator> op = MakeOperator();
  ASSERT_TRUE(op->MoveGraphToCrf(&field.graph()).ok());
  ASSERT_TRUE(op->StripGraphToBarebones().ok());
  const CrfNode node = op->Graph().GetNodesAtTimestamp(2)[0];
  EXPECT_EQ(node.unary_potentials_size(), 0);
  EXPECT_EQ(node.appearance().detections(0).face_detection().thumbnail(),
            "jpeg");
}

// EraseThumbnailFieldsFromAppearance matches whole dotted paths only: a prefix, a bare field name
// or an empty name erases nothing, and an empty list keeps all.
TEST(CrfOperatorTest, EraseThumbnailFields) {
  struct Case {
    std::vector<std::string> names;
    // Expected presence of the thumbnail bytes and, in the same case, of thumbnail_version, which
    // goes with them.
    bool bytes_kept;
    bool array_kept;
  };
  for (const Case& c : {
           Case{{"detections.face_detection.thumbnail"}, false, true},
           Case{{"detections.face_detection.thumbnail_array"}, true, false},
           Case{{"detections.face_detection.thumbnail",
                 "detections.face_detection.thumbnail_array"},
                false, false},
           Case{{"detections.face_detection", "thumbnail", ""}, true, true},
           Case{{}, true, true},
       }) {
    Appearance appearance;
    // Two face detections check that every matching detection is cleared, not just the first.
    for (int i = 0; i < 2; ++i) {
      FaceDetection* face =
          appearance.add_detections()->mutable_face_detection();
      face->set_thumbnail("jpeg");
      face->set_thumbnail_version(
          FaceThumbnailerConfig::UNKNOWN_EXTRACTION_MODE);
      face->mutable_thumbnail_array()->add_values(0.5);
    }
    // A person thumbnail after the faces must survive every case.
    appearance.add_detections()->mutable_person_detection()->set_thumbnail("p");
    EraseThumbnailFieldsFromAppearance(c.names, &appearance);
    for (int i = 0; i < 2; ++i) {
      const FaceDetection& face = appearance.detections(i).face_detection();
      EXPECT_EQ(face.has_thumbnail(), c.bytes_kept) << i;
      EXPECT_EQ(face.has_thumbnail_version(), c.bytes_kept) << i;
      EXPECT_EQ(face.has_thumbnail_array(), c.array_kept) << i;
    }
    EXPECT_EQ(appearance.detections(2).person_detection().thumbnail(), "p");
  }
}

// Segment disk IO is refused for every path tried, including an empty one, with kInvalidArgument
// and a fixed message for each direction.
TEST(CrfOperatorTest, SegmentFilesAreNotSupported) {
  std::unique_ptr<CrfOperator> op = MakeOperator();
  for (const char* path : {"/tmp", "/nonexistent/segment", ""}) {
    const absl::Status write = op->WriteGraphToDisk(path);
    EXPECT_EQ(write.code(), absl::StatusCode::kInvalidArgument);
    EXPECT_EQ(write.message(),
              "Write to file not supported for portable modules.");
    const absl::Status read = op->ReadGraphFromDisk(path);
    EXPECT_EQ(read.code(), absl::StatusCode::kInvalidArgument);
    EXPECT_EQ(read.message(), "Read from file not supported for portable modules.");
  }
}

TEST(CrfOperatorTest, BeliefPropagationUsesTheConfiguredSettings) {
  std::unique_ptr<CrfOperator> op =
      MakeOperator("belief_propagation_config { log_belief_multiplier: 2 }");
  // Created entry 0 in a one-entry collection gives two states: the created one with log potential
  // 0, the unidentified one with the log of the smallest normal double, about -708.4, as the unary
  // tests show.
  ASSERT_TRUE(op->GrowCrfStructure({Face(0)}, {0}, 10, CollectionOf(1)).ok());
  ASSERT_TRUE(op->UpdateUnaryPotentials(10, CollectionOf(1), false).ok());
  ASSERT_TRUE(op->ForwardBeliefPropagation(10).ok());
  const CrfNode node = op->Graph().GetNodesAtTimestamp(10)[0];
  EXPECT_EQ(node.map_state(), 0);
  ASSERT_EQ(node.beliefs_size(), 2);
  // exp(2 x -708.4) underflows: the created entry takes all belief.
  EXPECT_FLOAT_EQ(node.beliefs(0), 1);
  EXPECT_TRUE(op->BackwardBeliefPropagation().ok());

  // unary_weight 0 passes Create but is rejected once forward propagation runs.
  std::unique_ptr<CrfOperator> bad =
      MakeOperator("belief_propagation_config { unary_weight: 0 }");
  ASSERT_TRUE(bad->GrowCrfStructure({Face(0)}, 10, CollectionOf(1)).ok());
  ASSERT_TRUE(bad->UpdateUnaryPotentials(10, CollectionOf(1), false).ok());
  EXPECT_EQ(bad->ForwardBeliefPropagation(10).code(),
            absl::StatusCode::kInvalidArgument);
}

// Create checks values: each config here parses but gives kInvalidArgument. Both 0 and 1 are
// refused for the neutral embedding confidence, as is a negative value, and an empty detection
// associator config is refused too.
TEST(CrfOperatorTest, CreateRejectsBadConfigurations) {
  for (const char* text : {
           "downweight_neutral_embedding_confidence: 1",
           "downweight_neutral_embedding_confidence: 0",
           "downweight_neutral_embedding_confidence: -0.5",
           "appearance_associator_config { detection_associator_config {} }",
           "collection_matching_config { similarity_increase_limit: 0.31 }",
           "collection_matching_config { neutral_exemplar_similarity: 1 }",
       }) {
    CrfOperatorConfig config;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &config));
    EXPECT_EQ(CrfOperator::Create(config, true).status().code(),
              absl::StatusCode::kInvalidArgument)
        << text;
  }
}

// An empty frame still registers its timestamp, and a second empty call there is kAlreadyExists. A
// non-empty call may still fill a timestamp that has no nodes, but not one that already has nodes.
TEST(GrowCrfStructureTest, EmptyFramesAndRepeatedTimestamps) {
  std::unique_ptr<CrfOperator> op = MakeOperator();
  const ObjectCollection none;
  ASSERT_TRUE(op->GrowCrfStructure({}, 100, none).ok());
  EXPECT_EQ(op->Graph().Timestamps(), std::vector<int64_t>{100});
  EXPECT_EQ(op->GrowCrfStructure({}, 100, none).code(),
            absl::StatusCode::kAlreadyExists);
  ASSERT_TRUE(op->GrowCrfStructure({Face(0)}, 100, none).ok());
  EXPECT_EQ(op->Graph().NumNodes(), 1);

  // The kInternal messages carry the text of the failed condition, which the test searches for.
  const absl::Status again = op->GrowCrfStructure({Face(0)}, 100, none);
  EXPECT_EQ(again.code(), absl::StatusCode::kInternal);
  EXPECT_NE(again.message().find("graph_.NumNodesAtTimestamp(timestamp) == 0"),
            std::string::npos);
  // Two created ids for one appearance fail the size check.
  const absl::Status mismatch =
      op->GrowCrfStructure({Face(0)}, {-1, -1}, 200, none);
  EXPECT_NE(mismatch.message().find(
                "appearances.size() == created_entry_ids.size()"),
            std::string::npos);
}

// Three nodes of one frame are fully connected both ways: 3 x 2 = 6 edges, two leaving each node,
// each keyed by (from, to) matching its message.
TEST(GrowCrfStructureTest, NewNodesAndTheirIntraFrameEdges) {
  std::unique_ptr<CrfOperator> op = MakeOperator();
  ASSERT_TRUE(op->GrowCrfStructure({Face(0), Face(200), Person(400)},
                                   {-1, 2, -1}, 7, ObjectCollection())
                  .ok());
  const CrfGraph graph = op->Graph();
  EXPECT_EQ(graph.NumEdges(), 6);
  const std::vector<CrfNode> nodes = graph.GetNodesAtTimestamp(7);
  ASSERT_EQ(nodes.size(), 3u);
  // A new node is associated only with itself and has no potentials or MAP state until the update
  // steps run.
  for (const CrfNode& node : nodes) {
    EXPECT_FALSE(node.node_id().empty());
    ASSERT_EQ(node.associated_node_ids_size(), 1);
    EXPECT_EQ(node.associated_node_ids(0), node.node_id());
    EXPECT_EQ(node.unary_potentials_size(), 0);
    EXPECT_FALSE(node.has_map_state());
    EXPECT_EQ(graph.GetEdgesFrom(node.node_id()).size(), 2u);
    for (const auto& [key, message] : graph.GetEdgesFrom(node.node_id())) {
      EXPECT_EQ(message->node_from_id(), key.first);
      EXPECT_EQ(message->node_to_id(), key.second);
    }
  }
  // -1 in created_entry_ids leaves the field unset; nodes keep input order, as nodes[1] holding
  // Face(200) shows.
  EXPECT_FALSE(nodes[0].has_created_entry_id());
  EXPECT_EQ(nodes[1].created_entry_id(), 2);
  EXPECT_EQ(nodes[1].appearance().detections(0).face_detection()
                .bounding_box().x_min(),
            200);
  // Person(400) holds a body and a face, so its node has both detections.
  EXPECT_EQ(nodes[2].appearance().detections_size(), 2);
}

// The window to earlier frames includes its end: by default a gap of exactly kSecond links and one
// microsecond more does not. A history of 5 s still stops at 2 s, and a 9 s temporal gap does not
// stretch a 0.5 s history.
TEST(GrowCrfStructureTest, WindowToEarlierFramesIsInclusive) {
  struct Case {
    const char* config;
    int64_t gap;
    bool linked;
  };
  for (const Case& c : {
           Case{"", kSecond, true},
           Case{"", kSecond + 1, false},
           Case{"history_length_secs: 5", 2 * kSecond, true},
           Case{"history_length_secs: 5", 2 * kSecond + 1, false},
           Case{"history_length_secs: 0.5 max_temporal_gap_secs: 9",
                kSecond / 2 + 1, false},
       }) {
    // Offline, the operator keeps every earlier frame, as the pruning test shows.
    std::unique_ptr<CrfOperator> op = MakeOperator(c.config, false);
    ASSERT_TRUE(op->GrowCrfStructure({Face(0)}, 10, ObjectCollection()).ok());
    // A frame without nodes in between does not end the walk.
    ASSERT_TRUE(op->GrowCrfStructure({}, 11, ObjectCollection()).ok());
    ASSERT_TRUE(
        op->GrowCrfStructure({Face(0)}, 10 + c.gap, ObjectCollection()).ok());
    // A link is one edge each way, hence 2.
    EXPECT_EQ(op->Graph().NumEdges(), c.linked ? 2 : 0)
        << c.config << " gap " << c.gap;
  }
}

// Face(20) lies 20 pixels from Face(0) and 980 from Face(1000); only the near one gets edges,
// again in both directions.
TEST(GrowCrfStructureTest, OnlyCloseNodesAreLinked) {
  std::unique_ptr<CrfOperator> op = MakeOperator();
  ASSERT_TRUE(
      op->GrowCrfStructure({Face(0), Face(1000)}, 0, ObjectCollection()).ok());
  ASSERT_TRUE(op->GrowCrfStructure({Face(20)}, 100, ObjectCollection()).ok());
  const CrfGraph graph = op->Graph();
  const std::string later = graph.GetNodeIdsAtTimestamp(100)[0];
  const std::string near = graph.GetNodeIdsAtTimestamp(0)[0];
  EXPECT_EQ(graph.GetEdgesFrom(later).size(), 1u);
  EXPECT_TRUE(graph.HasEdge(later, near));
  EXPECT_TRUE(graph.HasEdge(near, later));
}

// One earlier node with the given inference results, then a new close node.
struct EarlierNode {
  // Printed with a failing expectation.
  const char* label;
  int map_state;  // -1: none
  // Whether the earlier node is marked excluded.
  bool excluded;
  int64_t replaced_at;  // of entry 0
  // Whether the new node at t=80 should link to the earlier one.
  bool linked;
};

// Each case edits the earlier node in a copy of the graph and moves it back before growing the
// next frame. With two entries, state 2 is unidentified. A node believed unidentified, or
// excluded, gets no edges. Neither does one whose entry was replaced after its timestamp 50; a
// replacement at exactly 50 still links.
TEST(GrowCrfStructureTest, EarlierNodesThatGetNoEdges) {
  for (const EarlierNode& c : {
           EarlierNode{"no MAP state", -1, false, 0, true},
           EarlierNode{"identified", 0, false, 0, true},
           EarlierNode{"unidentified", 2, false, 0, false},
           EarlierNode{"excluded", 0, true, 0, false},
           EarlierNode{"excluded without MAP", -1, true, 0, false},
           EarlierNode{"entry replaced after it was seen", 0, false, 51, false},
           EarlierNode{"entry replaced when it was seen", 0, false, 50, true},
       }) {
    std::unique_ptr<CrfOperator> op = MakeOperator();
    ObjectCollection collection = CollectionOf(2);
    collection.mutable_entries(0)->set_last_replaced_timestamp(c.replaced_at);
    ASSERT_TRUE(op->GrowCrfStructure({Face(0)}, 50, collection).ok());
    CrfGraph graph = op->Graph();
    CrfNode* earlier = graph.GetNodesMutableAtTimestamp(50)[0];
    // Three object ids, one per state of a two-entry collection.
    for (const char* id : {"1", "2", ""}) earlier->add_object_ids(id);
    if (c.map_state >= 0) earlier->set_map_state(c.map_state);
    earlier->set_is_excluded(c.excluded);
    ASSERT_TRUE(op->MoveGraphToCrf(&graph).ok());
    ASSERT_TRUE(op->GrowCrfStructure({Face(0)}, 80, collection).ok());
    EXPECT_EQ(op->Graph().NumEdges(), c.linked ? 2 : 0) << c.label;
  }
}

// Caps the earlier nodes linked per MAP state. Of nine frames whose first node believes state 1,
// the default links 6; max_num_messages_per_state 1 and 0 link 2 and 1, one more than the setting
// in both.
TEST(GrowCrfStructureTest, EdgesPerEarlierMapStateAreCapped) {
  struct Case {
    const char* config;
    int edges_to_state;
  };
  for (const Case& c : {
           Case{"", 6},
           Case{"belief_propagation_config { max_num_messages_per_state: 1 }",
                2},
           Case{"belief_propagation_config { max_num_messages_per_state: 0 }",
                1},
       }) {
    std::unique_ptr<CrfOperator> op = MakeOperator(c.config);
    // Frames are 0.1 s apart, so all nine fall within one second of the new frame at kSecond.
    for (int f = 0; f < 9; ++f) {
      ASSERT_TRUE(op->GrowCrfStructure({Face(0), Face(0)}, f * 100000,
                                       ObjectCollection())
                      .ok());
    }
    // The first node of each frame believes entry 1; the second has no MAP
    // state and is never counted.
    CrfGraph graph = op->Graph();
    for (int f = 0; f < 9; ++f) {
      std::vector<CrfNode*> frame = graph.GetNodesMutableAtTimestamp(f * 100000);
      frame[0]->set_map_state(1);
      for (const char* id : {"1", "2", ""}) frame[0]->add_object_ids(id);
    }
    ASSERT_TRUE(op->MoveGraphToCrf(&graph).ok());
    ASSERT_TRUE(op->GrowCrfStructure({Face(0)}, kSecond, ObjectCollection()).ok());
    graph = op->Graph();
    const std::string id = graph.GetNodeIdsAtTimestamp(kSecond)[0];
    int to_state = 0;
    int64_t earliest_to_state = kSecond;
    int unmapped = 0;
    for (const auto& [key, message] : graph.GetEdgesFrom(id)) {
      const CrfNode& other = *graph.FindNode(key.second);
      if (other.has_map_state()) {
        ++to_state;
        earliest_to_state =
            std::min(earliest_to_state, graph.TimestampOfNode(key.second));
      } else {
        ++unmapped;
      }
    }
    // Nearest frames are kept first: with 6 kept the links reach frames 3 to 8, so the earliest is
    // 300000.
    EXPECT_EQ(to_state, c.edges_to_state) << c.config;
    // Nearest frames first.
    EXPECT_EQ(earliest_to_state, (9 - c.edges_to_state) * 100000) << c.config;
    // Nodes without a MAP state are not capped: all nine are linked.
    EXPECT_EQ(unmapped, 9) << c.config;
  }
}

// An online operator prunes frames that fall out of its window, while an offline one keeps all
// 600.
TEST(GrowCrfStructureTest, OnlineFieldStaysBoundedOnAContinuousVideo) {
  // Two people at 30 frames per second for 20 seconds, no gap.
  std::unique_ptr<CrfOperator> online = MakeOperator();
  std::unique_ptr<CrfOperator> offline = MakeOperator("", false);
  // Integer division makes a frame 33333 us. 90 steps (2999970 us) fit within 3 s but 91 steps
  // (3033303 us) do not, so at most 91 frames and 182 nodes remain.
  constexpr int64_t kFrame = kSecond / 30;
  for (int f = 0; f < 600; ++f) {
    const int64_t t = f * kFrame;
    for (CrfOperator* op : {online.get(), offline.get()}) {
      ASSERT_TRUE(
          op->GrowCrfStructure({Face(0), Face(500)}, t, ObjectCollection())
              .ok());
    }
    // Checks only every tenth frame.
    if (f % 10 != 0) continue;
    // Kept: the frames of the last 3 seconds (the larger of the largest gap
    // and three history lengths).
    const CrfGraph graph = online->Graph();
    EXPECT_LE(t - graph.EarliestTimestamp(), 3 * kSecond) << t;
    EXPECT_LE(graph.Timestamps().size(), 91u) << t;
  }
  EXPECT_EQ(online->Graph().NumNodes(), 2 * 91);
  EXPECT_EQ(offline->Graph().NumNodes(), 2 * 600);
}

// Turns on the face spatial associator, for tests where pairing and grouping should also see how
// detections lie.
constexpr char kFaceSpatial[] = R"pb(
  appearance_associator_config {
    detection_associator_config { face_spatial_associator_config {} }
  }
)pb";

// AssociateAppearancesIntraFrame returns one group index per input, -1 for appearances without a
// face or person. The cases show persons numbered first, in input order, and unpaired faces after
// them, so a face listed first still takes group 1.
TEST(AssociateAppearancesIntraFrameTest, PairsPersonsWithTheirFaces) {
  std::unique_ptr<CrfOperator> op = MakeOperator(kFaceSpatial);
  Appearance general;
  general.add_detections()->mutable_general_detection();
  struct Case {
    const char* label;
    std::vector<Appearance> appearances;
    std::vector<int> groups;
  };
  for (const Case& c : {
           Case{"face of the second person",
                {Person(0), Person(600), Face(600)},
                {0, 1, 1}},
           Case{"face of nobody", {Person(0), Person(600), Face(1200)},
                {0, 1, 2}},
           Case{"faces first in the input", {Face(1200), Face(0), Person(0)},
                {1, 0, 0}},
           Case{"other kinds take no part",
                {general, Appearance(), Person(0), Face(0)},
                {-1, -1, 0, 0}},
           Case{"nothing", {}, {}},
       }) {
    // Pointers into c.appearances, which lives for the whole loop body.
    std::vector<const Appearance*> pointers;
    for (const Appearance& a : c.appearances) pointers.push_back(&a);
    const absl::StatusOr<std::vector<int>> groups =
        op->AssociateAppearancesIntraFrame(pointers);
    ASSERT_TRUE(groups.ok()) << c.label;
    EXPECT_EQ(*groups, c.groups) << c.label;
  }
}

TEST(AssociateAppearancesIntraFrameTest, ScoresAtTheThresholdDoNotPair) {
  // Without associators every score is the neutral 0.5.
  std::unique_ptr<CrfOperator> op = MakeOperator();
  const Appearance person = Person(0);
  const Appearance face = Face(0);
  EXPECT_EQ(*op->AssociateAppearancesIntraFrame({&person, &face}),
            (std::vector<int>{0, 1}));
  // With every score at 0.5 the default threshold keeps person and face apart, while a threshold
  // of 0.4 pairs them: a score has to exceed the threshold.
  std::unique_ptr<CrfOperator> lenient =
      MakeOperator("unidentified_similarity_threshold: 0.4");
  EXPECT_EQ(*lenient->AssociateAppearancesIntraFrame({&person, &face}),
            (std::vector<int>{0, 0}));
}

// A lone face and a lone person have no detections of one kind for the
// associator to compare; the face pairs with the person whose box holds it.
TEST(AssociateAppearancesIntraFrameTest, LoneFacePairsWithItsPerson) {
  using testing::Box;
  using testing::FaceAt;
  using testing::PersonAt;
  // Persons are 200 by 500 pixels. The faces are 60 by 60: near the top of a box, low in it,
  // between the two boxes, or low and crossing the left box's right edge at 299.
  const Detection left = PersonAt(0, Box(100, 100, 299, 599));
  const Detection right = PersonAt(0, Box(500, 100, 699, 599));
  const Detection left_face = FaceAt(0, Box(170, 110, 229, 169));
  const Detection right_face = FaceAt(0, Box(570, 110, 629, 169));
  const Detection low_face = FaceAt(0, Box(170, 480, 229, 539));
  const Detection outside = FaceAt(0, Box(400, 110, 459, 169));
  const Detection low_half_out = FaceAt(0, Box(270, 500, 329, 559));
  struct Case {
    const char* label;
    std::vector<std::vector<Detection>> appearances;
    std::vector<int> groups;
  };
  for (const Case& c : {
           // When two faces fall in one box the higher one pairs and the low one becomes its own
           // group; a face low and half outside pairs with nobody.
           Case{"face in its person's head", {{left}, {left_face}}, {0, 0}},
           Case{"two people, faces crossed",
                {{left}, {right}, {right_face}, {left_face}},
                {0, 1, 1, 0}},
           Case{"face of the second person", {{left}, {right}, {right_face}},
                {0, 1, 1}},
           Case{"face of nobody", {{left}, {right}, {outside}}, {0, 1, 2}},
           Case{"face low and half outside", {{left}, {low_half_out}},
                {0, 1}},
           Case{"of two faces in one box the higher pairs",
                {{left}, {low_face}, {left_face}},
                {0, 1, 0}},
           // The associator compares the two faces and finds no likeness.
           Case{"person holding its face", {{left, left_face}, {low_face}},
                {0, 1}},
       }) {
    std::vector<Appearance> appearances;
    for (const std::vector<Detection>& d : c.appearances) {
      appearances.push_back(testing::AppearanceOf(d));
    }
    std::vector<const Appearance*> pointers;
    for (const Appearance& a : appearances) pointers.push_back(&a);
    // Each case runs with and without the face spatial associator and must give the same groups.
    for (const char* config : {"", kFaceSpatial}) {
      const absl::StatusOr<std::vector<int>> groups =
          MakeOperator(config)->AssociateAppearancesIntraFrame(pointers);
      ASSERT_TRUE(groups.ok()) << c.label;
      EXPECT_EQ(*groups, c.groups) << c.label << ", config: " << config;
    }
  }
}

const double kLogHalf = std::log(0.5);
// Log of the smallest normal double, about -708.4, found where a probability of 0 is expected.
const double kLogSmallest = std::log(2.2250738585072014e-308);

// Copies a node's unary potentials so they can be compared by value.
std::vector<double> Potentials(const CrfNode& node) {
  return {node.unary_potentials().begin(), node.unary_potentials().end()};
}

// A collection of 3 gives 4 states. The first node created entry 1, so its potentials put all the
// weight there.
TEST(UpdateUnaryPotentialsTest, CreatedEntriesAndNeutralNodes) {
  std::unique_ptr<CrfOperator> op = MakeOperator();
  Appearance face_with_embedding = Face(0);
  face_with_embedding.mutable_detections(0)
      ->mutable_face_detection()
      ->mutable_signature()
      ->set_signature("x");
  ASSERT_TRUE(op->GrowCrfStructure(
                    {Face(0), Person(300), Face(600), face_with_embedding},
                    {1, -1, 5, -1}, 10, CollectionOf(3))
                  .ok());
  ASSERT_TRUE(op->UpdateUnaryPotentials(10, CollectionOf(3), false).ok());
  const std::vector<CrfNode> nodes = op->Graph().GetNodesAtTimestamp(10);
  // Entry 1 was created by the first node.
  const std::vector<double> created = Potentials(nodes[0]);
  ASSERT_EQ(created.size(), 4u);
  // The created entry gets log(1); every other state gets the floor kLogSmallest rather than minus
  // infinity.
  EXPECT_NEAR(created[1], 0, 1e-12);
  for (int i : {0, 2, 3}) EXPECT_NEAR(created[i], kLogSmallest, 1e-3) << i;
  // A person, a created entry outside the collection, and (without
  // embeddings) a face with one: neutral.
  for (int n : {1, 2, 3}) {
    for (double v : Potentials(nodes[n])) EXPECT_FLOAT_EQ(v, kLogHalf) << n;
  }

  // With an empty collection there is only the unidentified state.
  ASSERT_TRUE(op->UpdateUnaryPotentials(10, ObjectCollection(), true).ok());
  // Rescoring with an empty collection leaves a single state per node.
  EXPECT_EQ(op->Graph().GetNodesAtTimestamp(10)[1].unary_potentials_size(), 1);
}

// A DISTILLED_NORM confidence of 0.1 leaves the embedding without weight, so every state stays at
// log 0.5.
TEST(UpdateUnaryPotentialsTest, LowEmbeddingConfidenceIsNeutral) {
  std::unique_ptr<CrfOperator> op = MakeOperator();
  Appearance face = Face(0);
  FaceDetection* detection =
      face.mutable_detections(0)->mutable_face_detection();
  detection->mutable_signature()->set_signature("x");
  EmbeddingConfidence* confidence = detection->add_embedding_confidences();
  confidence->set_confidence_source_type(EmbeddingConfidence::DISTILLED_NORM);
  confidence->set_confidence(0.1);
  ASSERT_TRUE(op->GrowCrfStructure({face}, 10, CollectionOf(2)).ok());
  ASSERT_TRUE(op->UpdateUnaryPotentials(10, CollectionOf(2), true).ok());
  for (double v : Potentials(op->Graph().GetNodesAtTimestamp(10)[0])) {
    EXPECT_FLOAT_EQ(v, kLogHalf);
  }
}

TEST(UpdateUnaryPotentialsTest, FaceWithEmbeddingIsMatchedAndWeighted) {
  ObjectCollection collection = CollectionOf(2);
  for (int e = 0; e < 2; ++e) {
    *collection.mutable_entries(e)
         ->mutable_object_instance()
         ->mutable_exemplars()
         ->add_discovered_objects() = testing::SignedExemplar(e);
  }
  struct Case {
    double confidence;  // -1: none recorded
    double weight;
  };
  // The default neutral confidence 0.5 makes the weight the confidence;
  // without one it is 0.5.
  for (const Case& c : {Case{0.9, 0.9}, Case{0.15, 0.15}, Case{-1, 0.5}}) {
    Detection face =
        testing::SignedFace(testing::FaceSignatureOf(testing::Direction(0)));
    if (c.confidence >= 0) {
      EmbeddingConfidence* confidence =
          face.mutable_face_detection()->add_embedding_confidences();
      confidence->set_confidence_source_type(
          EmbeddingConfidence::DISTILLED_NORM);
      confidence->set_confidence(c.confidence);
    }
    const Appearance appearance = testing::AppearanceOf({face});
    std::unique_ptr<CrfOperator> op = MakeOperator();
    ASSERT_TRUE(op->GrowCrfStructure({appearance}, 10, collection).ok());
    ASSERT_TRUE(op->UpdateUnaryPotentials(10, collection, true).ok());

    std::vector<double> p;
    // Computes reference probabilities with ObjectCollectionMatching: two entries plus
    // unidentified give three.
    ASSERT_TRUE(ObjectCollectionMatching(collection, appearance, 0.7, 0, 10, &p)
                    .ok());
    ASSERT_EQ(p.size(), 3u);
    // Entry 0 must match the face better than entry 1, so the weighting is tested on uneven
    // probabilities.
    EXPECT_GT(p[0], p[1]);
    const std::vector<double> got =
        Potentials(op->Graph().GetNodesAtTimestamp(10)[0]);
    ASSERT_EQ(got.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(got[i], std::log((p[i] - 0.5) * c.weight + 0.5), 1e-6)
          << c.confidence << " state " << i;
    }
  }
}

// Two frames of nodes with `states_before` and `states_after` states, the
// edges between them scored `score` (none when negative).
class PairwiseTest : public ::testing::Test {
 protected:
  // Grows one face at t=100 and one at t=200, each scored against its own number of entries, so
  // the two nodes can differ in state count. The collection used for growing and pairwise scoring
  // has enough entries for the larger count, and entry 0 was last replaced at replaced_at.
  void Grow(int states_before, int states_after, double score,
            int64_t replaced_at = 0) {
    collection_ = CollectionOf(std::max(states_before, states_after) - 1);
    collection_.mutable_entries(0)->set_last_replaced_timestamp(replaced_at);
    ASSERT_TRUE(op_->GrowCrfStructure({Face(0)}, 100, collection_).ok());
    // CollectionOf(states_before - 1) fixes the earlier node's state count: its entries plus the
    // unidentified state.
    ASSERT_TRUE(op_->UpdateUnaryPotentials(100, CollectionOf(states_before - 1),
                                           false)
                    .ok());
    ASSERT_TRUE(op_->GrowCrfStructure({Face(0)}, 200, collection_).ok());
    ASSERT_TRUE(op_->UpdateUnaryPotentials(200, CollectionOf(states_after - 1),
                                           false)
                    .ok());
    // Only edges leaving the t=200 node get the score; the tables below show both directions
    // scored from it.
    if (score >= 0) {
      CrfGraph graph = op_->Graph();
      for (const auto& [key, message] : graph.GetEdgesFrom(Id(200))) {
        message->set_association_score(score);
      }
      ASSERT_TRUE(op_->MoveGraphToCrf(&graph).ok());
    }
    ASSERT_TRUE(op_->UpdatePairwisePotentials(200, collection_, false).ok());
  }
  // The first node at t; each frame here holds one.
  std::string Id(int64_t t) { return op_->Graph().GetNodeIdsAtTimestamp(t)[0]; }
  CrfMessage Message(int64_t from, int64_t to) {
    return *op_->Graph().GetEdge(Id(from), Id(to));
  }
  // Table of the message from -> to as rows of target states.
  std::vector<std::vector<double>> Table(int64_t from, int64_t to) {
    // A row closes after as many values as the source node has states, so each row lists all
    // source states for one target state. With 4 source and 3 target states the table is 3 rows of
    // 4.
    const CrfMessage m = Message(from, to);
    const int sources = op_->Graph().GetNode(Id(from))->unary_potentials_size();
    std::vector<std::vector<double>> rows;
    for (int k = 0; k < m.pairwise_potentials_size(); ++k) {
      if (k % sources == 0) rows.emplace_back();
      rows.back().push_back(m.pairwise_potentials(k));
    }
    return rows;
  }

  // Tests that need a fresh operator reassign op_ before calling Grow again.
  std::unique_ptr<CrfOperator> op_ = MakeOperator();
  ObjectCollection collection_;
};

// With score 0.8 a matching state pair scores log 0.8 and any other pair log 0.2, including the
// pair of unidentified states.
TEST_F(PairwiseTest, SharedIdentitiesUnidentifiedAndNewerEntries) {
  const double s = std::log(0.8);
  const double d = std::log(0.2);
  Grow(3, 3, 0.8);
  using Rows = std::vector<std::vector<double>>;
  auto expect_table = [](const Rows& got, const Rows& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(got[i].size(), want[i].size());
      for (size_t j = 0; j < want[i].size(); ++j) {
        EXPECT_NEAR(got[i][j], want[i][j], 1e-6) << i << "," << j;
      }
    }
  };
  expect_table(Table(200, 100), {{s, d, d}, {d, s, d}, {d, d, s}});
  expect_table(Table(100, 200), {{s, d, d}, {d, s, d}, {d, d, s}});

  // The later frame knows a third entry: 3 x 4 one way, 4 x 3 the other.
  op_ = MakeOperator();
  // In Table(200, 100) the earlier node's unidentified row agrees with both entry 2 and the
  // unidentified state of the later node: an entry the earlier frame did not know may be the
  // person it called unidentified.
  Grow(3, 4, 0.8);
  expect_table(Table(200, 100),
               {{s, d, d, d}, {d, s, d, d}, {d, d, s, s}});
  // In the other direction, the later node's entry 2 row and its unidentified row both agree only
  // with the earlier unidentified state.
  expect_table(Table(100, 200), {{s, d, d}, {d, s, d}, {d, d, s}, {d, d, s}});
}

// t[0][0] is one entry on both sides, t[0][1] two different entries, t[2][2] both unidentified.
// The last fits the larger of score and 1 - score: 0.3 gives log 0.7, and both 1 and an unscored
// edge give 0.
TEST_F(PairwiseTest, ScoreTable) {
  struct Case {
    double score;
    double same;
    double different;
    double flat;
  };
  for (const Case& c : {
           Case{0.5, kLogHalf, kLogHalf, kLogHalf},
           // Never scored: 0.
           Case{-1, kLogSmallest, 0, 0},
           Case{1, 0, kLogSmallest, 0},
           Case{0.3, std::log(0.3), std::log(0.7), std::log(0.7)},
       }) {
    op_ = MakeOperator();
    Grow(3, 3, c.score);
    const std::vector<std::vector<double>> t = Table(200, 100);
    EXPECT_NEAR(t[0][0], c.same, 1e-3) << c.score;
    EXPECT_NEAR(t[0][1], c.different, 1e-3) << c.score;
    EXPECT_NEAR(t[2][2], c.flat, 1e-3) << c.score;
  }
}

// An entry replaced after the earlier frame and up to the later one, at 150 or 200, no longer ties
// its two nodes. The same-entry cell drops to log 0.2, entry 0 agrees instead with the other
// node's unidentified state, and entry 1 is untouched. A replacement at 100 or 201 lies outside
// that span and changes nothing.
TEST_F(PairwiseTest, EntryReplacedBetweenTheFramesNamesNobody) {
  const double d = std::log(0.2);
  const double f = std::log(0.8);
  for (int64_t replaced_at : {150, 200}) {
    op_ = MakeOperator();
    Grow(3, 3, 0.8, replaced_at);
    const std::vector<std::vector<double>> t = Table(200, 100);
    EXPECT_NEAR(t[0][0], d, 1e-6) << replaced_at;
    EXPECT_NEAR(t[0][2], f, 1e-6) << replaced_at;
    EXPECT_NEAR(t[2][0], f, 1e-6) << replaced_at;
    EXPECT_NEAR(t[1][1], f, 1e-6) << replaced_at;
  }
  for (int64_t replaced_at : {100, 201}) {
    op_ = MakeOperator();
    Grow(3, 3, 0.8, replaced_at);
    EXPECT_NEAR(Table(200, 100)[0][0], f, 1e-6) << replaced_at;
  }
}

// Two faces in one frame are marked exclusive, scored 0 and given no table, both ways. A face and
// a person in that frame get an ordinary 3 x 3 table and one score shared by both directions.
TEST(UpdatePairwisePotentialsTest, SameFrameAndSameKindIsExclusive) {
  std::unique_ptr<CrfOperator> op = MakeOperator(kFaceSpatial);
  ASSERT_TRUE(op->GrowCrfStructure({Face(0), Face(600), Person(1200)}, 5,
                                   CollectionOf(2))
                  .ok());
  ASSERT_TRUE(op->UpdateUnaryPotentials(5, CollectionOf(2), false).ok());
  ASSERT_TRUE(op->UpdatePairwisePotentials(5, CollectionOf(2), true).ok());
  const CrfGraph graph = op->Graph();
  const std::vector<std::string> ids = graph.GetNodeIdsAtTimestamp(5);
  for (const auto& [a, b] : std::vector<std::pair<int, int>>{{0, 1}, {1, 0}}) {
    const CrfMessage m = *graph.GetEdge(ids[a], ids[b]);
    EXPECT_TRUE(m.is_exclusive());
    EXPECT_EQ(m.association_score(), 0);
    EXPECT_TRUE(m.pairwise_potentials().empty());
  }
  // A face and a person of one frame are scored like any pair.
  const CrfMessage face_person = *graph.GetEdge(ids[0], ids[2]);
  const CrfMessage person_face = *graph.GetEdge(ids[2], ids[0]);
  EXPECT_FALSE(face_person.is_exclusive());
  EXPECT_EQ(face_person.pairwise_potentials_size(), 9);
  EXPECT_EQ(face_person.association_score(), person_face.association_score());
}

// The faces are at 100 + 5f and 900 - 5f and reach 295 and 705 at the last frame, so x < 500 tells
// which entry, created at frame 0, each node must keep.
TEST(CrfOperatorTest, TwoPeopleKeepTheirIdentitiesOverTime) {
  std::unique_ptr<CrfOperator> op = MakeOperator(kFaceSpatial);
  const ObjectCollection collection = CollectionOf(2);
  constexpr int64_t kFrame = kSecond / 10;
  for (int f = 0; f < 40; ++f) {
    const int64_t t = f * kFrame;
    // Two people walking towards each other without meeting.
    std::vector<Appearance> frame = {Face(100 + 5 * f), Face(900 - 5 * f)};
    std::vector<int> created = {-1, -1};
    if (f == 0) created = {0, 1};
    ASSERT_TRUE(op->GrowCrfStructure(frame, created, t, collection).ok());
    ASSERT_TRUE(op->UpdateUnaryPotentials(t, collection, false).ok());
    ASSERT_TRUE(op->UpdatePairwisePotentials(t, collection, true).ok());
    ASSERT_TRUE(op->ForwardBeliefPropagation(t).ok());
    const std::vector<CrfNode> nodes = op->Graph().GetNodesAtTimestamp(t);
    ASSERT_EQ(nodes.size(), 2u) << f;
    for (const CrfNode& node : nodes) {
      const int x =
          node.appearance().detections(0).face_detection().bounding_box().x_min();
      EXPECT_EQ(node.map_state(), x < 500 ? 0 : 1) << "frame " << f;
    }
  }
  ASSERT_TRUE(op->BackwardBeliefPropagation().ok());
}


// Post-inference operations.

// A collection whose entry i carries object id ids[i].
ObjectCollection CollectionWithIds(const std::vector<std::string>& ids) {
  // Entry i gets object id ids[i]; UpdateObjectIds later copies these ids into the nodes.
  ObjectCollection collection = CollectionOf(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    collection.mutable_entries(i)->mutable_object_instance()->set_object_id(
        ids[i]);
  }
  return collection;
}

// A node at `t` showing `appearance` as inference leaves it: unary
// potentials and beliefs from `beliefs`, the MAP state at the first largest
// belief, only itself associated.
std::string InferredNode(CrfTestField& field, int64_t t,
                         const Appearance& appearance,
                         const std::vector<double>& beliefs) {
  // Unary potentials are the logs of the beliefs. max_element returns the first largest, so a tie
  // picks the lower state, and the appearance takes the node's timestamp.
  std::vector<double> unary;
  for (double b : beliefs) unary.push_back(std::log(b));
  const std::string id = field.AddNode(t, unary);
  CrfNode& node = field.node(id);
  *node.mutable_appearance() = appearance;
  node.mutable_appearance()->set_timestamp(t);
  for (double b : beliefs) node.add_beliefs(b);
  node.set_map_state(std::max_element(beliefs.begin(), beliefs.end()) -
                     beliefs.begin());
  node.add_associated_node_ids(id);
  return id;
}

// Lists the node's associations in stored order; an unknown id aborts through CHECK.
std::vector<std::string> Associated(const CrfGraph& graph,
                                    const std::string& id) {
  const CrfNode* node = graph.FindNode(id);
  CHECK(node != nullptr) << id;
  return {node->associated_node_ids().begin(),
          node->associated_node_ids().end()};
}

// Identified nodes group by MAP entry and by the object id at that state, wherever they lie: the
// face at 0 and the person at 600 join. other, on the same entry with object id 9, stays alone,
// and so does second, on entry 1. Each list starts with the node itself, then its partners.
TEST(AssociateNodesTest, IdentifiedNodesGroupByEntryAndObjectId) {
  CrfTestField field;
  const std::vector<double> first = {0.8, 0.1, 0.1};
  const std::string face = InferredNode(field, 10, Face(0), first);
  const std::string person = InferredNode(field, 10, Person(600), first);
  const std::string other = InferredNode(field, 10, Face(1200), first);
  const std::string second =
      InferredNode(field, 10, Face(1800), {0.1, 0.8, 0.1});
  for (const std::string& id : {face, person, second}) {
    for (const char* object_id : {"7", "8", "-1"}) {
      field.node(id).add_object_ids(object_id);
    }
  }
  // The same entry with another object id: another person.
  for (const char* object_id : {"9", "8", "-1"}) {
    field.node(other).add_object_ids(object_id);
  }
  // A stale association is dropped.
  field.node(second).add_associated_node_ids(other);

  std::unique_ptr<CrfOperator> op = MakeOperator(kFaceSpatial);
  ASSERT_TRUE(op->MoveGraphToCrf(&field.graph()).ok());
  // The collection's object ids are 7 and 8, as on face, person and second.
  ASSERT_TRUE(op->AssociateNodes(10, CollectionWithIds({"7", "8"})).ok());
  const CrfGraph graph = op->Graph();
  using Ids = std::vector<std::string>;
  EXPECT_EQ(Associated(graph, face), (Ids{face, person}));
  EXPECT_EQ(Associated(graph, person), (Ids{person, face}));
  EXPECT_EQ(Associated(graph, other), (Ids{other}));
  EXPECT_EQ(Associated(graph, second), (Ids{second}));
}

// Each case puts a person and a face at one place (Person(600), Face(600)) plus a lone
// unidentified face far away. An excluded half lends its entry to an unidentified half, which
// keeps MAP state 5 but records the entry and becomes excluded. When both halves are excluded with
// different entries the larger belief margin wins, 0.85 against 0.1, and the person moves to state
// 2.
TEST(AssociateNodesTest, UnidentifiedHalfTakesTheExcludedHalfsIdentity) {
  // Six states: entries 0 to 4, then unidentified (5).
  auto peak = [](int state, double belief, double second_belief) {
    // All six states start at 0.001, then the peak and a runner-up on state 1, or on state 0 when
    // the peak is 0.
    std::vector<double> beliefs(6, 0.001);
    beliefs[state] = belief;
    beliefs[state == 0 ? 1 : 0] = second_belief;
    return beliefs;
  };
  struct Half {
    std::vector<double> beliefs;
    bool excluded;
  };
  struct Case {
    const char* label;
    Half person;
    Half face;
    int person_state;
    int face_state;
    int face_entry;  // -1: none
    bool face_excluded;
  };
  for (const Case& c : {
           Case{"unidentified face, excluded person",
                {peak(4, 0.9, 0.05), true},
                {peak(5, 0.9, 0.05), false},
                4,
                5,
                4,
                true},
           Case{"the larger margin wins",
                {peak(4, 0.5, 0.4), true},
                {peak(2, 0.9, 0.05), true},
                2,
                2,
                -1,
                true},
           Case{"nobody excluded",
                {peak(5, 0.9, 0.05), false},
                {peak(5, 0.9, 0.05), false},
                5,
                5,
                -1,
                false},
       }) {
    CrfTestField field;
    const std::string person =
        InferredNode(field, 10, Person(600), c.person.beliefs);
    const std::string face = InferredNode(field, 10, Face(600), c.face.beliefs);
    const std::string alone =
        InferredNode(field, 10, Face(1800), peak(5, 0.9, 0.05));
    field.node(person).set_is_excluded(c.person.excluded);
    field.node(face).set_is_excluded(c.face.excluded);

    std::unique_ptr<CrfOperator> op = MakeOperator(kFaceSpatial);
    ASSERT_TRUE(op->MoveGraphToCrf(&field.graph()).ok());
    ASSERT_TRUE(
        op->AssociateNodes(10, CollectionWithIds({"1", "2", "3", "4", "5"}))
            .ok())
        << c.label;
    const CrfGraph graph = op->Graph();
    EXPECT_EQ(Associated(graph, person),
              (std::vector<std::string>{person, face}))
        << c.label;
    EXPECT_EQ(Associated(graph, face), (std::vector<std::string>{face, person}))
        << c.label;
    EXPECT_EQ(Associated(graph, alone), std::vector<std::string>{alone})
        << c.label;
    const CrfNode& p = *graph.FindNode(person);
    const CrfNode& f = *graph.FindNode(face);
    EXPECT_EQ(p.map_state(), c.person_state) << c.label;
    EXPECT_EQ(f.map_state(), c.face_state) << c.label;
    EXPECT_EQ(f.has_unidentified_entry_id() ? f.unidentified_entry_id() : -1,
              c.face_entry)
        << c.label;
    EXPECT_EQ(f.is_excluded(), c.face_excluded) << c.label;
    EXPECT_FALSE(graph.FindNode(alone)->has_unidentified_entry_id());
  }
}

// Strangers as the detector reports them, a lone face and a lone body each:
// the face groups with the body that holds it, so the two found one entry.
TEST(AssociateNodesTest, UnidentifiedFaceGroupsWithTheBodyHoldingIt) {
  using testing::AppearanceOf;
  using testing::Box;
  using testing::FaceAt;
  using testing::PersonAt;
  // No associator is configured, yet the grouping follows the boxes: the face at 170 to 229 lies
  // in the body at 100 to 299, and the one at 400 to 459 does not.
  CrfTestField field;
  const std::vector<double> unidentified = {0.1, 0.9};
  const std::string person = InferredNode(
      field, 10, AppearanceOf({PersonAt(10, Box(100, 100, 299, 599))}),
      unidentified);
  const std::string face = InferredNode(
      field, 10, AppearanceOf({FaceAt(10, Box(170, 110, 229, 169))}),
      unidentified);
  const std::string elsewhere = InferredNode(
      field, 10, AppearanceOf({FaceAt(10, Box(400, 110, 459, 169))}),
      unidentified);
  std::unique_ptr<CrfOperator> op = MakeOperator();
  ASSERT_TRUE(op->MoveGraphToCrf(&field.graph()).ok());
  ASSERT_TRUE(op->AssociateNodes(10, CollectionWithIds({"7"})).ok());
  const CrfGraph graph = op->Graph();
  using Ids = std::vector<std::string>;
  EXPECT_EQ(Associated(graph, person), (Ids{person, face}));
  EXPECT_EQ(Associated(graph, face), (Ids{face, person}));
  EXPECT_EQ(Associated(graph, elsewhere), (Ids{elsewhere}));
}

// MAP state 1 needs at least two object ids; with one, AssociateNodes fails with the check text.
TEST(AssociateNodesTest, MapStateWithoutItsObjectIdIsAnError) {
  CrfTestField field;
  const std::string id = InferredNode(field, 10, Face(0), {0.1, 0.8, 0.1});
  field.node(id).add_object_ids("7");
  std::unique_ptr<CrfOperator> op = MakeOperator();
  ASSERT_TRUE(op->MoveGraphToCrf(&field.graph()).ok());
  const absl::Status status = op->AssociateNodes(10, CollectionOf(2));
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  EXPECT_NE(
      status.message().find("node->object_ids_size() > node->map_state()"),
      absl::string_view::npos)
      << status;
}

// UpdateAssociatedNodes takes no timestamp and regroups each frame of the field, here 10 and 20.
TEST(AssociateNodesTest, UpdateAssociatedNodesRegroupsEveryFrame) {
  CrfTestField field;
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int64_t t : {10, 20}) {
    pairs.emplace_back(InferredNode(field, t, Face(0), {0.8, 0.2}),
                       InferredNode(field, t, Person(600), {0.8, 0.2}));
  }
  std::unique_ptr<CrfOperator> op = MakeOperator();
  ASSERT_TRUE(op->MoveGraphToCrf(&field.graph()).ok());
  ASSERT_TRUE(op->UpdateAssociatedNodes(CollectionWithIds({"7"})).ok());
  for (const auto& [face, person] : pairs) {
    EXPECT_EQ(Associated(op->Graph(), face),
              (std::vector<std::string>{face, person}));
  }
}

// The excluded person believes entry 1 and its face is unidentified, so post-inference grouping
// hands entry 1 to the face. The face's last object id becomes 8, while the person's unidentified
// state keeps -1.
TEST(PostBeliefPropagationOperationsTest, ObjectIdsFollowTheGroups) {
  CrfTestField field;
  const std::string person =
      InferredNode(field, 10, Person(600), {0.1, 0.8, 0.1});
  const std::string face = InferredNode(field, 10, Face(600), {0.1, 0.1, 0.8});
  field.node(person).set_is_excluded(true);
  std::unique_ptr<CrfOperator> op = MakeOperator(kFaceSpatial);
  ASSERT_TRUE(op->MoveGraphToCrf(&field.graph()).ok());
  ASSERT_TRUE(
      op->PostBeliefPropagationOperations(10, CollectionWithIds({"7", "8"}))
          .ok());
  const CrfGraph graph = op->Graph();
  const CrfNode& f = *graph.FindNode(face);
  // The face's unidentified state now stands for the person's entry.
  EXPECT_EQ(
      std::vector<std::string>(f.object_ids().begin(), f.object_ids().end()),
      (std::vector<std::string>{"7", "8", "8"}));
  EXPECT_EQ(f.unidentified_entry_id(), 1);
  const CrfNode& p = *graph.FindNode(person);
  EXPECT_EQ(
      std::vector<std::string>(p.object_ids().begin(), p.object_ids().end()),
      (std::vector<std::string>{"7", "8", "-1"}));
  EXPECT_EQ(Associated(graph, face), (std::vector<std::string>{face, person}));

  // A node with more states than the collection has entries.
  EXPECT_EQ(
      op->PostBeliefPropagationOperations(10, CollectionWithIds({"7"})).code(),
      absl::StatusCode::kInternal);
}

// A node becomes untrustworthy when a state naming a different object comes close to its MAP
// belief. 0.496 against 0.5 fails, 0.4 against 0.5 passes, also when the MAP state is the
// unidentified one. A second state with the same object id, or no second state at all, leaves the
// node trustworthy.
TEST(MarkUntrustworthyNodesTest, SecondBeliefAgainstTheMapBelief) {
  struct Case {
    std::vector<double> beliefs;
    std::vector<std::string> object_ids;
    bool trustworthy;
  };
  for (const Case& c : {
           Case{{0.5, 0.496, 0.004}, {"7", "8"}, false},
           Case{{0.5, 0.4, 0.1}, {"7", "8"}, true},
           Case{{0.4, 0.1, 0.5}, {"7", "8"}, true},
           // Both entries name one object: no second identity.
           Case{{0.5, 0.496, 0.004}, {"7", "7"}, true},
           // No second state.
           Case{{1.0}, {}, true},
       }) {
    CrfTestField field;
    const std::string id = InferredNode(field, 10, Face(0), c.beliefs);
    std::unique_ptr<CrfOperator> op = MakeOperator();
    ASSERT_TRUE(op->MoveGraphToCrf(&field.graph()).ok());
    ASSERT_TRUE(
        op->MarkUntrustworthyNodes(10, CollectionWithIds(c.object_ids)).ok());
    EXPECT_EQ(op->Graph().FindNode(id)->is_trustworthy(), c.trustworthy)
        << c.beliefs[0] << " " << c.beliefs.size() << " " << c.object_ids.size();
  }
}

// With beliefs 0, 0.4 and 0, a MAP state of -1, of 0 (belief 0) or of 3 (past the last belief) is
// inconsistent and gives kInternal.
TEST(MarkUntrustworthyNodesTest, InconsistentNodesAreErrors) {
  for (int map_state : {-1, 0, 3}) {
    CrfTestField field;
    const std::string id = InferredNode(field, 10, Face(0), {0.6, 0.4, 0.0});
    field.node(id).set_beliefs(0, 0.0);
    field.node(id).set_map_state(map_state);
    std::unique_ptr<CrfOperator> op = MakeOperator();
    ASSERT_TRUE(op->MoveGraphToCrf(&field.graph()).ok());
    EXPECT_EQ(op->MarkUntrustworthyNodes(10, ObjectCollection()).code(),
              absl::StatusCode::kInternal)
        << map_state;
  }
}

// Id and entry lists must match in length. An id not in the field is skipped without an error or a
// new node, and the known one gets its entry.
TEST(MarkNodesCreatingEntryTest, KnownNodesOnly) {
  CrfTestField field;
  const std::string id = InferredNode(field, 10, Face(0), {0.5, 0.5});
  std::unique_ptr<CrfOperator> op = MakeOperator();
  ASSERT_TRUE(op->MoveGraphToCrf(&field.graph()).ok());
  EXPECT_EQ(op->MarkNodesCreatingEntry({id}, {}).code(),
            absl::StatusCode::kInternal);
  ASSERT_TRUE(op->MarkNodesCreatingEntry({"99-1", id}, {4, 3}).ok());
  EXPECT_EQ(op->Graph().FindNode(id)->created_entry_id(), 3);
  EXPECT_EQ(op->Graph().NumNodes(), 1);
}

// Beliefs are rebuilt from the node's own unaries: log 0.2 and log 0.8 give 0.2 and 0.8, so the
// MAP state moves from 0 to 1 and the node is excluded.
TEST(ProcessRejectedDuplicatesTest, BeliefsFromTheNodesOwnEvidence) {
  CrfTestField field;
  const std::string id = field.AddNode(10, {std::log(0.2), std::log(0.8)});
  field.SetMapState(id, 0);
  const std::string empty = field.AddNode(10, {});
  const std::string short_beliefs =
      field.AddNode(10, {std::log(0.2), std::log(0.8)});
  std::unique_ptr<CrfOperator> op = MakeOperator();
  ASSERT_TRUE(op->MoveGraphToCrf(&field.graph()).ok());
  ASSERT_TRUE(op->ProcessRejectedDuplicates({id}).ok());
  const CrfNode node = *op->Graph().GetNode(id);
  ASSERT_EQ(node.beliefs_size(), 2);
  EXPECT_NEAR(node.beliefs(0), 0.2, 1e-6);
  EXPECT_NEAR(node.beliefs(1), 0.8, 1e-6);
  EXPECT_EQ(node.map_state(), 1);
  EXPECT_TRUE(node.is_excluded());

  // The unknown id and the two nodes added without SetMapState all give kInternal.
  for (const std::string& bad : {std::string("99-1"), empty, short_beliefs}) {
    EXPECT_EQ(op->ProcessRejectedDuplicates({bad}).code(),
              absl::StatusCode::kInternal)
        << bad;
  }
}

class ComputeSpeedsTest : public ::testing::Test {
 protected:
  // A trustworthy face node at `t` whose box starts at x and has `speed`.
  std::string FaceNode(int64_t t, int x, double speed_x, int map_state = 0) {
    // Belief 0.8 on map_state and 0.1 elsewhere, trustworthy, with a chosen starting speed on its
    // face.
    std::vector<double> beliefs = {0.1, 0.1, 0.1};
    beliefs[map_state] = 0.8;
    const std::string id = InferredNode(field_, t, Face(x), beliefs);
    field_.node(id).set_is_trustworthy(true);
    Point3D* speed = field_.node(id)
                         .mutable_appearance()
                         ->mutable_detections(0)
                         ->mutable_speed();
    speed->set_x(speed_x);
    speed->set_y(0);
    return id;
  }
  // The speeds of the node's detections after ComputeSpeeds(t, max_gap).
  void Run(int64_t t, double max_gap) {
    // A new operator per run reads field_ as it stands; max_gap is in seconds, as the limits 2 and
    // 3 around a 2.5 s gap show.
    op_ = MakeOperator();
    ASSERT_TRUE(op_->MoveGraphToCrf(&field_.graph()).ok());
    ASSERT_TRUE(op_->ComputeSpeeds(t, max_gap).ok());
  }
  double SpeedX(const std::string& id, int detection = 0) {
    return op_->Graph()
        .FindNode(id)
        ->appearance()
        .detections(detection)
        .speed()
        .x();
  }

  CrfTestField field_;
  std::unique_ptr<CrfOperator> op_;
};

// The box moves 10 pixels in 0.1 s, 100 pixels per second. The cases fit 0.8 of that plus 0.2 of
// the earlier speed: 80 from 0, 90 from 50.
TEST_F(ComputeSpeedsTest, BlendsTheBoxMotionWithTheEarlierSpeed) {
  struct Case {
    double earlier_speed;
    bool trustworthy;
    double want;
  };
  for (const Case& c : {
           // 10 pixels in 0.1 s.
           Case{0, true, 80},
           Case{50, true, 90},
           // Untrustworthy: the earlier speed carries over.
           Case{50, false, 50},
       }) {
    field_ = CrfTestField();
    FaceNode(0, 100, c.earlier_speed);
    const std::string now = FaceNode(kSecond / 10, 110, 0);
    field_.node(now).set_is_trustworthy(c.trustworthy);
    Run(kSecond / 10, 2);
    EXPECT_NEAR(SpeedX(now), c.want, 1e-4) << c.earlier_speed;
  }
}

// The only earlier node believes state 1. With a 2 s limit the 2.5 s gap leaves the speed
// untouched at 7; with 3 s the frame is reached, holds no node of state 0, and the speed is set to
// 0.
TEST_F(ComputeSpeedsTest, OnlyNodesOfTheSameStateWithinTheGap) {
  FaceNode(0, 100, 30, /*map_state=*/1);
  const std::string now = FaceNode(2500000, 110, 7);
  Run(2500000, 2);
  EXPECT_EQ(SpeedX(now), 7);
  // Within the gap the other state gives nothing.
  Run(2500000, 3);
  EXPECT_EQ(SpeedX(now), 0);
}

// A node that created an entry takes the speed of a grouped partner for each of its detections;
// created without a partner, it gets 0.
TEST_F(ComputeSpeedsTest, NodesThatCreatedAnEntryTakeTheirGroupsSpeed) {
  FaceNode(0, 100, 0);
  const std::string face = FaceNode(kSecond / 10, 110, 0);
  std::vector<double> beliefs = {0.8, 0.1, 0.1};
  const std::string person =
      InferredNode(field_, kSecond / 10, Person(800), beliefs);
  const std::string alone =
      InferredNode(field_, kSecond / 10, Person(1600), beliefs);
  for (const std::string& id : {person, alone}) {
    field_.node(id).set_created_entry_id(0);
    field_.node(id)
        .mutable_appearance()
        ->mutable_detections(0)
        ->mutable_speed()
        ->set_x(5);
  }
  // Groups face and person by hand, both ways.
  field_.node(face).add_associated_node_ids(person);
  field_.node(person).add_associated_node_ids(face);
  Run(kSecond / 10, 2);
  EXPECT_NEAR(SpeedX(face), 80, 1e-4);
  EXPECT_NEAR(SpeedX(person, 0), 80, 1e-4);
  EXPECT_NEAR(SpeedX(person, 1), 80, 1e-4);
  EXPECT_EQ(SpeedX(alone, 0), 0);
}

// An added empty detection has no bounding box, and ComputeSpeeds refuses it with
// kInvalidArgument.
TEST_F(ComputeSpeedsTest, DetectionWithoutABoxIsAnError) {
  const std::string before = FaceNode(0, 100, 0);
  const std::string now = FaceNode(kSecond / 10, 110, 0);
  for (const std::string& id : {before, now}) {
    field_.node(id).mutable_appearance()->add_detections();
  }
  op_ = MakeOperator();
  ASSERT_TRUE(op_->MoveGraphToCrf(&field_.graph()).ok());
  EXPECT_EQ(op_->ComputeSpeeds(kSecond / 10, 2).code(),
            absl::StatusCode::kInvalidArgument);
}

// Bookkeeping at 10 counts entry 0 as seen through seen, skipping skipped, so entry 1 stays
// unseen. UpdateObjectIds then replaces the nodes' placeholder ids with the collection's 7 and 8.
// DetectDuplicateObjects clears its output and finds none.
TEST(CrfOperatorTest, IdentityUtilitiesActOnTheField) {
  CrfTestField field;
  const std::string seen = InferredNode(field, 10, Face(0), {0.8, 0.1, 0.1});
  const std::string skipped =
      InferredNode(field, 10, Face(600), {0.1, 0.8, 0.1});
  for (const std::string& id : {seen, skipped}) {
    for (const char* object_id : {"old", "old", "-1"}) {
      field.node(id).add_object_ids(object_id);
    }
  }
  std::unique_ptr<CrfOperator> op = MakeOperator();
  ASSERT_TRUE(op->MoveGraphToCrf(&field.graph()).ok());
  ObjectCollection collection = CollectionWithIds({"7", "8"});
  ASSERT_TRUE(
      op->UpdateObjectCollectionBookkeeping(10, true, {skipped}, &collection)
          .ok());
  EXPECT_EQ(collection.entries(0).last_seen_timestamp(), 10);
  EXPECT_EQ(collection.entries(0).id_occur_count(), 1);
  EXPECT_FALSE(collection.entries(1).has_last_seen_timestamp());

  ASSERT_TRUE(op->UpdateObjectIds(collection).ok());
  const CrfNode node = *op->Graph().GetNode(seen);
  EXPECT_EQ(node.object_ids(0), "7");
  EXPECT_EQ(node.object_ids(1), "8");

  std::vector<std::string> duplicates = {"stale"};
  ASSERT_TRUE(op->DetectDuplicateObjects(10, collection, &duplicates).ok());
  EXPECT_TRUE(duplicates.empty());
}

// Track ids and output.

constexpr int64_t kNow = 10 * kSecond;

class TrackIdTest : public ::testing::Test {
 protected:
  // A face at `t` and x identified as `state` of the entries "7", "8"
  // (state 2: unidentified), on a track when `track` is not the dummy.
  std::string FaceNode(int64_t t, int x, int state,
                       int track = GetDummyTrackId()) {
    return NodeOf(t, Face(x), state, track);
  }
  std::string NodeOf(int64_t t, const Appearance& appearance, int state,
                     int track = GetDummyTrackId()) {
    // Belief 0.8 on state, object ids 7, 8 and -1 for the unidentified state, and the given track
    // on the appearance.
    std::vector<double> beliefs = {0.1, 0.1, 0.1};
    beliefs[state] = 0.8;
    const std::string id = InferredNode(field_, t, appearance, beliefs);
    for (const char* object_id : {"7", "8", "-1"}) {
      field_.node(id).add_object_ids(object_id);
    }
    field_.node(id).mutable_appearance()->set_associated_track_id(track);
    return id;
  }
  void Group(const std::string& a, const std::string& b) {
    field_.node(a).add_associated_node_ids(b);
    field_.node(b).add_associated_node_ids(a);
  }
  // Builds a new face-spatial operator from field_ on each call, so tests can edit field_ between
  // calls; new track ids continue from max_track_id_, which starts at 5.
  absl::Status Assign(int64_t t) {
    op_ = MakeOperator(kFaceSpatial);
    RETURN_IF_ERROR(op_->MoveGraphToCrf(&field_.graph()));
    return op_->AssignTrackIds(t, &max_track_id_);
  }
  int Track(const std::string& id) {
    return op_->Graph().FindNode(id)->appearance().associated_track_id();
  }

  CrfTestField field_;
  std::unique_ptr<CrfOperator> op_;
  int max_track_id_ = 5;
};

// With no earlier frame inside the gap, each identified group opens a new track: face and person
// share 6, the other face gets 7, and the unidentified face stays on the dummy track.
TEST_F(TrackIdTest, FirstFrameOpensATrackPerIdentifiedGroup) {
  const std::string face = FaceNode(kNow, 100, 0);
  const std::string person = NodeOf(kNow, Person(100), 0);
  Group(face, person);
  const std::string unidentified = FaceNode(kNow, 700, 2);
  const std::string other = FaceNode(kNow, 1300, 1);
  // Nothing within the gap counts as no earlier frame.
  FaceNode(kNow - 2100000, 100, 0, 3);
  ASSERT_TRUE(Assign(kNow).ok());
  EXPECT_EQ(Track(face), 6);
  EXPECT_EQ(Track(person), 6);
  EXPECT_EQ(Track(unidentified), GetDummyTrackId());
  EXPECT_EQ(Track(other), 7);
  EXPECT_EQ(max_track_id_, 7);
}

// The earlier frame holds state 0 at x 100 on track 3 and state 1 at x 1300 on track 4. Of the two
// state-0 faces now, the one at 110 is more alike and continues track 3, while the one at 400
// opens track 6. The state-1 face continues track 4.
TEST_F(TrackIdTest, TheMostAlikeGroupContinuesAnEarlierTrack) {
  FaceNode(kNow, 100, 0, 3);
  FaceNode(kNow, 1300, 1, 4);
  const std::string far = FaceNode(kNow + 100000, 400, 0);
  const std::string near = FaceNode(kNow + 100000, 110, 0);
  const std::string other = FaceNode(kNow + 100000, 1300, 1);
  const std::string face = FaceNode(kNow + 100000, 2000, 0);
  const std::string person = NodeOf(kNow + 100000, Person(2000), 2);
  Group(face, person);
  ASSERT_TRUE(Assign(kNow + 100000).ok());
  EXPECT_EQ(Track(near), 3);
  EXPECT_EQ(Track(other), 4);
  EXPECT_EQ(Track(far), 6);
  // A group with an unidentified member stays off every track.
  EXPECT_EQ(Track(face), GetDummyTrackId());
  EXPECT_EQ(Track(person), GetDummyTrackId());
  EXPECT_EQ(max_track_id_, 6);
}

// Tracks 1 to 3 sit at x 1000 in the three nearest frames, 0.1 s apart, and track 4 at x 100 one
// frame further back. Only the three nearest groups are compared, so the current face at 100
// continues track 1, not 4.
TEST_F(TrackIdTest, OnlyTheThreeNearestEarlierGroupsAreCompared) {
  const int64_t now = kNow;
  // The most alike group is the fourth one back.
  FaceNode(now - 400000, 100, 0, 4);
  for (int back = 3; back >= 1; --back) {
    FaceNode(now - back * 100000, 1000, 0, back);
  }
  const std::string current = FaceNode(now, 100, 0);
  ASSERT_TRUE(Assign(now).ok());
  EXPECT_EQ(Track(current), 1);
}

// An unidentified earlier node, even one whose unidentified state names 7, offers no track, and a
// node 2.1 s back is outside the gap, so the current face opens track 6.
TEST_F(TrackIdTest, EarlierGroupsThatOfferNoTrack) {
  // Unidentified, though its last state carries the identity.
  const std::string earlier = FaceNode(kNow, 100, 2);
  field_.node(earlier).set_object_ids(2, "7");
  // Too long ago.
  FaceNode(kNow + 100000 - 2100000, 100, 0, 2);
  const std::string current = FaceNode(kNow + 100000, 100, 0);
  ASSERT_TRUE(Assign(kNow + 100000).ok());
  EXPECT_EQ(Track(current), 6);
}

// An earlier group whose members disagree gives kInternal: identified with unidentified, an
// unidentified member on a track, an identified one off every track, or two different tracks.
TEST_F(TrackIdTest, InconsistentEarlierGroupsAreErrors) {
  struct Case {
    const char* label;
    int partner_state;
    int partner_track;
  };
  for (const Case& c : {
           Case{"identified then unidentified", 2, GetDummyTrackId()},
           Case{"unidentified on a track", 2, 3},
           Case{"identified off every track", 0, GetDummyTrackId()},
           Case{"two tracks", 0, 4},
       }) {
    field_ = CrfTestField();
    const std::string earlier = FaceNode(kNow, 100, 0, 3);
    Group(earlier, NodeOf(kNow, Person(100), c.partner_state, c.partner_track));
    FaceNode(kNow + 100000, 100, 0);
    EXPECT_EQ(Assign(kNow + 100000).code(), absl::StatusCode::kInternal)
        << c.label;
  }
}

// An identified node without object ids gives kInternal once an earlier frame makes its group be
// read; an associated id missing from the field also gives kInternal.
TEST_F(TrackIdTest, GroupsThatCannotBeReadAreErrors) {
  // An identified node without object ids, once there is an earlier frame.
  FaceNode(kNow - 100000, 100, 0, 3);
  const std::string bare = FaceNode(kNow, 100, 0);
  field_.node(bare).clear_object_ids();
  field_.node(bare).set_map_state(0);
  EXPECT_EQ(Assign(kNow).code(), absl::StatusCode::kInternal);
  // A group member that is not in the field.
  for (const char* object_id : {"7", "8", "-1"}) {
    field_.node(bare).add_object_ids(object_id);
  }
  ASSERT_TRUE(Assign(kNow).ok());
  field_.node(bare).add_associated_node_ids("99-9");
  EXPECT_EQ(Assign(kNow).code(), absl::StatusCode::kInternal);
}

// UpdateTrackIds relinks the whole field: the three frames' own tracks 40 to 42 are replaced by
// one new track 6.
TEST_F(TrackIdTest, UpdateTrackIdsRelinksTheWholeField) {
  std::vector<std::string> ids;
  for (int f = 0; f < 3; ++f) {
    ids.push_back(FaceNode(kNow + f * 100000, 100 + f, 0, 40 + f));
  }
  op_ = MakeOperator(kFaceSpatial);
  ASSERT_TRUE(op_->MoveGraphToCrf(&field_.graph()).ok());
  ASSERT_TRUE(op_->UpdateTrackIds(&max_track_id_).ok());
  for (const std::string& id : ids) EXPECT_EQ(Track(id), 6) << id;
  EXPECT_EQ(max_track_id_, 6);
}

// Only the identified face, on track 6, yields an object. DeleteOldObjects drops objects whose id
// is not in the collection, and the offline initialiser makes one object per entry.
TEST_F(TrackIdTest, ObjectsFollowTheTrackedNodes) {
  FaceNode(kNow, 100, 0);
  FaceNode(kNow, 700, 2);
  ASSERT_TRUE(Assign(kNow).ok());
  const ObjectCollection collection = CollectionWithIds({"7", "8"});
  ObjectMap objects;
  ASSERT_TRUE(op_->UpdateObjectsOnline(kNow, collection, &objects).ok());
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects["7"].associated_track_ids(0), 6);

  ASSERT_TRUE(op_->DeleteOldObjects(CollectionWithIds({"8"}), &objects).ok());
  EXPECT_TRUE(objects.empty());
  ASSERT_TRUE(
      op_->InitializeObjectsFromCollectionOffline(collection, &objects).ok());
  EXPECT_EQ(objects.size(), 2u);
}

// CrfToAppearances replaces the map's contents (key 99 goes) and keeps the empty timestamp 5 with
// no appearances. It stamps each appearance with its key, takes object id 4 from MAP state 0, and
// strips face thumbnails as configured.
TEST(CrfToAppearancesTest, GroupsPerTimestampWithoutThumbnails) {
  CrfTestField field = InferredField();
  field.graph().AddEmptyTimestamp(5).IgnoreError();
  std::unique_ptr<CrfOperator> op = MakeOperator(kEraseBoth);
  ASSERT_TRUE(op->MoveGraphToCrf(&field.graph()).ok());
  std::map<int64_t, std::vector<Appearance>> all = {{99, {Appearance()}}};
  ASSERT_TRUE(op->CrfToAppearances(&all).ok());
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].size(), 2u);
  EXPECT_EQ(all[2].size(), 1u);
  EXPECT_TRUE(all[5].empty());
  for (const auto& [t, appearances] : all) {
    for (const Appearance& appearance : appearances) {
      EXPECT_EQ(appearance.timestamp(), t);
      EXPECT_EQ(appearance.associated_object_id(), "4");
      for (const Detection& d : appearance.detections()) {
        EXPECT_FALSE(d.has_face_detection() &&
                     d.face_detection().has_thumbnail());
      }
    }
  }
  // Associated nodes become one appearance; their tracks must agree.
  CrfTestField grouped = InferredField();
  // Grouped, the face and person of frame 1 become one appearance with both detections; once their
  // track ids differ, output fails with a message starting "QuillonError: ".
  const std::vector<std::string> ids = grouped.graph().GetNodeIdsAtTimestamp(1);
  grouped.node(ids[0]).add_associated_node_ids(ids[1]);
  grouped.node(ids[1]).add_associated_node_ids(ids[0]);
  ASSERT_TRUE(op->MoveGraphToCrf(&grouped.graph()).ok());
  std::vector<Appearance> frame;
  ASSERT_TRUE(op->CrfToAppearances(1, &frame).ok());
  ASSERT_EQ(frame.size(), 1u);
  EXPECT_EQ(frame[0].detections_size(), 2);
  grouped.node(ids[1]).mutable_appearance()->set_associated_track_id(9);
  ASSERT_TRUE(op->MoveGraphToCrf(&grouped.graph()).ok());
  const absl::Status status = op->CrfToAppearances(1, &frame);
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(status.message().rfind("QuillonError: ", 0), 0u) << status;
}

// SetAppearances needs one appearance per id. With an unknown id in the middle it fails after the
// first id was already replaced, as GetAppearances shows.
TEST(SetAppearancesTest, ReplacesUntilTheFirstUnknownNode) {
  CrfTestField field = InferredField();
  const std::vector<std::string> ids = field.graph().GetNodeIdsAtTimestamp(1);
  std::unique_ptr<CrfOperator> op = MakeOperator();
  ASSERT_TRUE(op->MoveGraphToCrf(&field.graph()).ok());
  Appearance replaced = Face(500);
  replaced.set_associated_track_id(12);
  EXPECT_EQ(op->SetAppearances(ids, {replaced}).code(),
            absl::StatusCode::kInternal);
  EXPECT_EQ(op->SetAppearances({ids[0], "99-9", ids[1]},
                               {replaced, replaced, replaced})
                .code(),
            absl::StatusCode::kInternal);
  std::vector<Appearance> got;
  ASSERT_TRUE(op->GetAppearances(ids, &got).ok());
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].associated_track_id(), 12);
  EXPECT_NE(got[1].associated_track_id(), 12);
}

// Node selections. One frame of hand-set beliefs at kT; entries' exemplars
// and the nodes' faces carry grey 1x1 thumbnails, so that the thumbnail
// associator scores a level difference of 0 as 1, 24 as 0.744, 30 as 0.5.

constexpr int64_t kT = 1000;

// Turns on only the face thumbnail associator, which scores the grey levels described above.
constexpr char kThumbnails[] = R"pb(
  appearance_associator_config {
    detection_associator_config { face_thumbnail_associator_config {} }
  }
)pb";

struct FaceSpec {
  int thumbnail = -1;  // grey level; none when negative
  bool embedded = false;
  double confidence = -1;  // DISTILLED_NORM; none when negative
};

// Every face shares one 41 by 41 box, so position cannot tell faces apart in the selections.
Detection MakeFace(const FaceSpec& spec) {
  Detection detection;
  FaceDetection* face = detection.mutable_face_detection();
  *face->mutable_bounding_box() = testing::Box(100, 100, 140, 140);
  if (spec.thumbnail >= 0) {
    PixelArray* thumbnail = face->mutable_thumbnail_array();
    thumbnail->set_num_channels(1);
    thumbnail->set_width(1);
    thumbnail->set_height(1);
    thumbnail->add_values(spec.thumbnail);
  }
  if (spec.embedded) face->mutable_signature()->set_signature("x");
  if (spec.confidence >= 0) {
    EmbeddingConfidence* confidence = face->add_embedding_confidences();
    confidence->set_confidence_source_type(EmbeddingConfidence::DISTILLED_NORM);
    confidence->set_confidence(spec.confidence);
  }
  return detection;
}

Appearance FaceAppearance(const FaceSpec& spec = {}) {
  return testing::AppearanceOf({MakeFace(spec)});
}

Appearance PersonAppearance() {
  Detection person;
  *person.mutable_person_detection()->mutable_bounding_box() =
      testing::Box(80, 80, 200, 400);
  return testing::AppearanceOf({person});
}

// Entries with these object ids, each with one discovered exemplar whose
// face has an embedding and a thumbnail of level 0.
ObjectCollection EntriesOf(const std::vector<std::string>& object_ids) {
  // Entry ids equal positions, starting at 0.
  ObjectCollection collection;
  for (const std::string& object_id : object_ids) {
    ObjectCollection::Entry* entry = collection.add_entries();
    entry->set_entry_id(collection.entries_size() - 1);
    entry->mutable_object_instance()->set_object_id(object_id);
    *entry->mutable_object_instance()
         ->mutable_exemplars()
         ->add_discovered_objects() =
        testing::ExemplarOf({MakeFace({.thumbnail = 0, .embedded = true})});
  }
  return collection;
}

class SelectionTest : public ::testing::Test {
 protected:
  // A node at kT in a group of its own, its MAP state its largest belief.
  std::string Add(const std::vector<float>& beliefs,
                  const Appearance& appearance) {
    // All-zero unary potentials only fix the state count; the beliefs are stored as given.
    const std::string id =
        field_.AddNode(kT, std::vector<double>(beliefs.size(), 0.0));
    CrfNode& node = field_.node(id);
    for (float b : beliefs) node.add_beliefs(b);
    node.set_map_state(std::max_element(beliefs.begin(), beliefs.end()) -
                       beliefs.begin());
    *node.mutable_appearance() = appearance;
    node.add_associated_node_ids(id);
    return id;
  }
  // Puts the nodes in one group, in this order.
  void Group(const std::vector<std::string>& ids) {
    // Each node lists itself first, then the others in the given order, replacing any earlier
    // group.
    for (const std::string& id : ids) {
      CrfNode& node = field_.node(id);
      node.clear_associated_node_ids();
      node.add_associated_node_ids(id);
      for (const std::string& other : ids) {
        if (other != id) node.add_associated_node_ids(other);
      }
    }
  }
  CrfNode& Node(const std::string& id) { return field_.node(id); }
  // An operator holding the field built so far.
  std::unique_ptr<CrfOperator> Operator(const std::string& config = "") {
    // The thumbnail associator is always on; extra config text is appended to it.
    std::unique_ptr<CrfOperator> op =
        MakeOperator(absl::StrCat(kThumbnails, config));
    CHECK_OK(op->MoveGraphToCrf(&field_.graph()));
    return op;
  }

  CrfTestField field_;
};

using Ids = std::vector<std::string>;

// The similarity is the best thumbnail match among the entry's exemplars that have an embedding,
// gallery or discovered alike and in either order. A look-alike without an embedding is ignored,
// and no usable exemplar gives -1.
TEST(ComputeMaxColorSimilarityForNodeTest, BestThumbnailOfEmbeddedExemplars) {
  struct Exemplar {
    bool gallery;
    bool embedded;
    int thumbnail;
  };
  struct Case {
    std::vector<Exemplar> exemplars;
    double similarity;
  };
  for (const Case& c : {
           Case{{{true, true, 30}}, 0.5},
           Case{{{true, true, 30}, {false, true, 24}}, 0.744},
           Case{{{false, true, 24}, {true, true, 30}}, 0.744},
           // A look-alike without an embedding does not count.
           Case{{{true, false, 0}, {false, true, 30}}, 0.5},
           Case{{{false, false, 0}}, -1},
           Case{{}, -1},
       }) {
    ObjectCollection collection = EntriesOf({"1", "2"});
    ObjectExemplars* exemplars = collection.mutable_entries(1)
                                     ->mutable_object_instance()
                                     ->mutable_exemplars();
    exemplars->Clear();
    for (const Exemplar& e : c.exemplars) {
      *(e.gallery ? exemplars->add_gallery_objects()
                  : exemplars->add_discovered_objects()) =
          testing::ExemplarOf(
              {MakeFace({.thumbnail = e.thumbnail, .embedded = e.embedded})});
    }
    double similarity = 0;
    ASSERT_TRUE(
        MakeOperator(kThumbnails)
            ->ComputeMaxColorSimilarityForNode(FaceAppearance({.thumbnail = 0}),
                                               1, collection, &similarity)
            .ok());
    EXPECT_NEAR(similarity, c.similarity, 1e-3) << c.exemplars.size();
  }
}

// A state below 0 or equal to the entry count gives kInternal naming the failed condition.
TEST(ComputeMaxColorSimilarityForNodeTest, StateThatIsNoEntry) {
  const ObjectCollection collection = EntriesOf({"1", "2"});
  for (const auto& [state, condition] :
       std::vector<std::pair<int, std::string>>{
           {-1, "map_state >= 0"},
           {2, "map_state < object_collection.entries_size()"}}) {
    double similarity = 0;
    const absl::Status status =
        MakeOperator()->ComputeMaxColorSimilarityForNode(
            FaceAppearance(), state, collection, &similarity);
    EXPECT_EQ(status.code(), absl::StatusCode::kInternal) << state;
    EXPECT_NE(status.message().find(condition), std::string::npos) << status;
  }
}

// A face without an embedding is chosen for dynamic embedding when its second belief is a large
// share of its MAP belief, as 0.35 of 0.5 is, or when its thumbnail has drifted from the entry's
// exemplar. An embedded face, a bad confidence, a lone person or an unidentified MAP state keeps a
// node out.
TEST_F(SelectionTest, DynamicEmbeddingCandidates) {
  struct Case {
    const char* label;
    std::vector<float> beliefs;
    Appearance appearance;
    bool selected;
    std::vector<std::string> object_ids = {"1", "2", "3"};
  };
  const std::vector<float> flat = {0.5, 0.35, 0.1, 0.05};       // ratio 0.7
  const std::vector<float> confident = {0.5, 0.3, 0.15, 0.05};  // ratio 0.6
  for (const Case& c : {
           Case{"hesitating face", flat, FaceAppearance(), true},
           Case{"confident face without thumbnail", confident, FaceAppearance(),
                false},
           Case{"colours drifted to 0.5", confident,
                FaceAppearance({.thumbnail = 30}), true},
           Case{"colours drifted to 0.744", confident,
                FaceAppearance({.thumbnail = 24}), true},
           Case{"colours still alike", confident,
                FaceAppearance({.thumbnail = 0}), false},
           Case{"face with an embedding", flat,
                FaceAppearance({.embedded = true}), false},
           Case{"bad embedding confidence", flat,
                FaceAppearance({.confidence = 0.1}), false},
           Case{"usable embedding confidence", flat,
                FaceAppearance({.confidence = 0.5}), true},
           Case{"no face", flat, PersonAppearance(), false},
           Case{"believed unidentified",
                {0.05, 0.1, 0.15, 0.7},
                FaceAppearance({.thumbnail = 30}),
                false},
           // The second state names the MAP identity too: the second
           // belief is 0.1, not 0.35.
           Case{"second state of the same object",
                flat,
                FaceAppearance(),
                false,
                {"1", "1", "3"}},
       }) {
    field_ = CrfTestField();
    const std::string id = Add(c.beliefs, c.appearance);
    // The output is cleared first, so the stale id must not remain.
    std::vector<std::string> selected = {"stale"};
    ASSERT_TRUE(Operator()
                    ->SelectNodesForDynamicEmbedding(
                        kT, EntriesOf(c.object_ids), &selected)
                    .ok())
        << c.label;
    EXPECT_EQ(selected, c.selected ? Ids{id} : Ids{}) << c.label;
  }
}

// Drift ranks first, then the higher ratio: strong at 0.9 before mild at 0.7. The already embedded
// face counts against the per-frame cap, so 3 leaves room for two, 2 for one and 1 for none; -1
// sets no cap.
TEST_F(SelectionTest, DynamicEmbeddingRanksDriftFirstAndCountsEmbeddedFaces) {
  const std::string mild = Add({0.5, 0.35, 0.1, 0.05}, FaceAppearance());
  const std::string strong = Add({0.5, 0.45, 0.03, 0.02}, FaceAppearance());
  const std::string drifted =
      Add({0.8, 0.1, 0.05, 0.05}, FaceAppearance({.thumbnail = 30}));
  Add({0.5, 0.45, 0.03, 0.02}, FaceAppearance({.embedded = true}));
  struct Case {
    int max;
    Ids selected;
  };
  for (const Case& c :
       {Case{-1, {drifted, strong, mild}}, Case{3, {drifted, strong}},
        Case{2, {drifted}}, Case{1, {}}}) {
    std::vector<std::string> selected;
    ASSERT_TRUE(Operator(absl::StrCat("dynamic_embedding_config { "
                                      "max_detections_to_embed_per_frame: ",
                                      c.max, " }"))
                    ->SelectNodesForDynamicEmbedding(
                        kT, EntriesOf({"1", "2", "3"}), &selected)
                    .ok());
    EXPECT_EQ(selected, c.selected) << c.max;
  }
}

// An excluded node that took over entry 1 is compared with entry 1's exemplar although its MAP
// state is unidentified: level 30 has drifted, level 0 has not.
TEST_F(SelectionTest, DynamicEmbeddingComparesATakenOverEntry) {
  // The face's unidentified state stands for entry 1, whose exemplar has
  // level 0.
  for (const auto& [thumbnail, selected] :
       std::vector<std::pair<int, bool>>{{30, true}, {0, false}}) {
    field_ = CrfTestField();
    const std::string id =
        Add({0.1, 0.1, 0.1, 0.7}, FaceAppearance({.thumbnail = thumbnail}));
    Node(id).set_unidentified_entry_id(1);
    Node(id).set_is_excluded(true);
    std::vector<std::string> ids;
    ASSERT_TRUE(Operator()
                    ->SelectNodesForDynamicEmbedding(
                        kT, EntriesOf({"1", "2", "3"}), &ids)
                    .ok());
    EXPECT_EQ(ids, selected ? Ids{id} : Ids{}) << thumbnail;
  }
}

// A MAP belief of 0 makes both selections fail with the check text.
TEST_F(SelectionTest, ZeroMapBeliefIsAnError) {
  Add({0, 0, 0}, FaceAppearance());
  std::unique_ptr<CrfOperator> op = Operator();
  const ObjectCollection collection = EntriesOf({"1", "2"});
  std::vector<std::string> ids;
  std::vector<EntryInfo> info;
  std::vector<std::string> embed;
  for (const absl::Status& status :
       {op->SelectNodesForDynamicEmbedding(kT, collection, &ids),
        op->SelectNodesForExemplarUpdate(kT, collection, &ids, &info,
                                         &embed)}) {
    EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
    EXPECT_NE(status.message().find("map_belief != 0.0"), std::string::npos)
        << status;
  }
}

// A node qualifies for exemplar update when it is confident in an entry: a ratio of 0.55 passes
// and 0.6 fails. A bad confidence, an unidentified, excluded or entry-creating node also fails.
// must_add is set for a face whose entry has no signed exemplar or whose colours drifted; such a
// face is also listed for embedding unless it already has one.
TEST_F(SelectionTest, ExemplarUpdateCandidates) {
  // Entry 0 ("7") has an exemplar with an embedding; entry 1 ("8") has
  // one without.
  ObjectCollection collection = EntriesOf({"7", "8"});
  collection.mutable_entries(1)
      ->mutable_object_instance()
      ->mutable_exemplars()
      ->mutable_discovered_objects(0)
      ->mutable_appearance()
      ->mutable_detections(0)
      ->mutable_face_detection()
      ->clear_signature();
  const std::vector<float> entry0 = {0.9, 0.05, 0.05};
  const std::vector<float> entry1 = {0.05, 0.9, 0.05};
  enum Mark { kNone, kExcluded, kCreated };
  struct Case {
    const char* label;
    std::vector<float> beliefs;
    Appearance appearance;
    bool confident;
    bool must_add = false;
    bool embed = false;
    Mark mark = kNone;
  };
  for (const Case& c : {
           Case{"entry without signature", entry1, FaceAppearance(), true, true,
                true},
           Case{"entry without signature, face embedded", entry1,
                FaceAppearance({.embedded = true}), true, true, false},
           Case{"colours differ", entry0, FaceAppearance({.thumbnail = 30}),
                true, true, true},
           Case{"colours differ, face embedded", entry0,
                FaceAppearance({.thumbnail = 30, .embedded = true}), true, true,
                false},
           Case{"colours alike", entry0, FaceAppearance({.thumbnail = 0}),
                true},
           Case{"no thumbnail", entry0, FaceAppearance(), true},
           Case{"no face", entry1, PersonAppearance(), true},
           Case{"ratio 0.55", {0.5, 0.275, 0.225}, FaceAppearance(), true},
           Case{"ratio 0.6", {0.5, 0.3, 0.2}, FaceAppearance(), false},
           Case{"bad embedding confidence", entry0,
                FaceAppearance({.confidence = 0.1}), false},
           Case{"unidentified", {0.05, 0.05, 0.9}, FaceAppearance(), false},
           Case{"excluded", entry0, FaceAppearance(), false, false, false,
                kExcluded},
           Case{"created an entry", entry0, FaceAppearance(), false, false,
                false, kCreated},
       }) {
    field_ = CrfTestField();
    const std::string id = Add(c.beliefs, c.appearance);
    Node(id).set_is_excluded(c.mark == kExcluded);
    if (c.mark == kCreated) Node(id).set_created_entry_id(0);
    std::vector<std::string> confident;
    // info starts with one element; the call must clear it when nothing qualifies.
    std::vector<EntryInfo> info(1);
    std::vector<std::string> embed;
    ASSERT_TRUE(Operator()
                    ->SelectNodesForExemplarUpdate(kT, collection, &confident,
                                                   &info, &embed)
                    .ok())
        << c.label;
    EXPECT_EQ(embed, c.embed ? Ids{id} : Ids{}) << c.label;
    if (!c.confident) {
      EXPECT_TRUE(confident.empty()) << c.label;
      EXPECT_TRUE(info.empty()) << c.label;
      continue;
    }
    EXPECT_EQ(confident, Ids{id}) << c.label;
    ASSERT_EQ(info.size(), 1u) << c.label;
    // Entry info follows the MAP state: entry 0 is 7, entry 1 is 8.
    const int entry = Node(id).map_state();
    EXPECT_EQ(info[0].entry_id, entry) << c.label;
    EXPECT_EQ(info[0].object_id, entry == 0 ? "7" : "8") << c.label;
    EXPECT_EQ(info[0].node_id, id) << c.label;
    EXPECT_EQ(info[0].must_add, c.must_add) << c.label;
    EXPECT_FALSE(info[0].is_duplicate_object) << c.label;
  }
}

// Confident nodes keep field order, while embedding follows priority: entry 1 without exemplars
// first, then the larger drift. The excluded embedded face still uses one place under the cap, so
// 3 leaves two and 2 leaves one.
TEST_F(SelectionTest, ExemplarUpdateRanksEmbeddingsAndCountsEmbeddedFaces) {
  ObjectCollection collection = EntriesOf({"7", "8"});
  collection.mutable_entries(1)->mutable_object_instance()->clear_exemplars();
  // Priorities: 1 - 0.5, 1 (no signature), 1 - 0.744.
  const std::string drifted =
      Add({0.9, 0.05, 0.05}, FaceAppearance({.thumbnail = 30}));
  const std::string unsigned_entry = Add({0.05, 0.9, 0.05}, FaceAppearance());
  const std::string slightly =
      Add({0.9, 0.05, 0.05}, FaceAppearance({.thumbnail = 24}));
  // Counted although not eligible.
  Node(Add({0.9, 0.05, 0.05}, FaceAppearance({.embedded = true})))
      .set_is_excluded(true);
  struct Case {
    int max;
    Ids embed;
  };
  for (const Case& c : {Case{-1, {unsigned_entry, drifted, slightly}},
                        Case{3, {unsigned_entry, drifted}},
                        Case{2, {unsigned_entry}}, Case{1, {}}}) {
    std::vector<std::string> confident;
    std::vector<EntryInfo> info;
    std::vector<std::string> embed;
    ASSERT_TRUE(Operator(absl::StrCat("dynamic_embedding_config { "
                                      "max_detections_to_embed_per_frame: ",
                                      c.max, " }"))
                    ->SelectNodesForExemplarUpdate(kT, collection, &confident,
                                                   &info, &embed)
                    .ok());
    EXPECT_EQ(confident, (Ids{drifted, unsigned_entry, slightly})) << c.max;
    EXPECT_EQ(embed, c.embed) << c.max;
  }
}

// Unidentified nodes at kT: a person with its face (confidence 0.9) and a
// lone face (confidence 0.3), so the person's group comes first.
class UnidentifiedSelectionTest : public SelectionTest {
 protected:
  // Three nodes believing state 1, the unidentified one of two; person_ and face_ form one group.
  void SetUp() override {
    person_ = Add({0.1, 0.9}, PersonAppearance());
    face_ = Add({0.1, 0.9}, FaceAppearance({.confidence = 0.9}));
    lone_ = Add({0.1, 0.9}, FaceAppearance({.confidence = 0.3}));
    Group({person_, face_});
  }

  std::string person_;
  std::string face_;
  std::string lone_;
};

// `discovered` discovered entries, the first `seen_before` of them last
// seen before kT, the next `never_seen` never, the rest at kT; then
// `gallery` gallery entries.
ObjectCollection DiscoveredEntries(int discovered, int seen_before,
                                   int never_seen, int gallery = 0) {
  // Object ids run from 1 to n. The first seen_before entries were last seen at kT - 1, the next
  // never_seen have no timestamp, and the rest, gallery entries included, were seen at kT.
  ObjectCollection collection;
  for (int i = 0; i < discovered + gallery; ++i) {
    ObjectCollection::Entry* entry = collection.add_entries();
    entry->mutable_object_instance()->set_object_id(absl::StrCat(i + 1));
    entry->mutable_object_instance()->set_enrollment_status(
        i < discovered ? ObjectIdentityExemplar::DISCOVERED
                       : ObjectIdentityExemplar::GALLERY_ENROLLED);
    if (i < seen_before) {
      entry->set_last_seen_timestamp(kT - 1);
    } else if (i >= seen_before + never_seen) {
      entry->set_last_seen_timestamp(kT);
    }
  }
  return collection;
}

// Each unidentified group needs one slot under the cap of discovered entries; the person and its
// face share one. Slots come from entries below the cap, from replacing entries not seen at kT
// when allowed, or from raising the cap by the shortfall: 15 entries give 17, 14 give 16, 13 need
// none. Over the cap nothing is chosen and the cap is not lowered; gallery entries take no slot.
TEST_F(UnidentifiedSelectionTest, SlotsAndCap) {
  struct Case {
    const char* label;
    ObjectCollection collection;
    bool replace;
    bool raise;
    int groups;
    int cap_after;
  };
  for (const Case& c : {
           Case{"cap reached, all seen now", DiscoveredEntries(15, 0, 0), true,
                false, 0, 15},
           Case{"cap raised for both", DiscoveredEntries(15, 0, 0), true, true,
                2, 17},
           Case{"one seen before", DiscoveredEntries(15, 1, 0), true, false, 1,
                15},
           Case{"one seen before, no replacing", DiscoveredEntries(15, 1, 0),
                false, false, 0, 15},
           Case{"one never seen", DiscoveredEntries(15, 0, 1), true, false, 1,
                15},
           Case{"one free slot", DiscoveredEntries(14, 0, 0), false, false, 1,
                15},
           Case{"cap raised by the shortfall", DiscoveredEntries(14, 0, 0),
                false, true, 2, 16},
           Case{"no raise needed", DiscoveredEntries(13, 0, 0), false, true, 2,
                15},
           Case{"over the cap", DiscoveredEntries(17, 0, 0), false, false, 0,
                15},
           Case{"gallery entries take no slot", DiscoveredEntries(0, 0, 0, 15),
                false, false, 2, 15},
       }) {
    int cap = 15;
    std::vector<std::string> unidentified = {"stale"};
    std::vector<std::string> embed = {"stale"};
    ASSERT_TRUE(Operator()
                    ->SelectUnidentifiedNodes(kT, c.collection, c.replace,
                                              c.raise, &cap, &unidentified,
                                              &embed)
                    .ok())
        << c.label;
    // Selected ids come group by group, the person's group first.
    const std::vector<Ids> groups = {{person_, face_}, {lone_}};
    Ids want;
    for (int g = 0; g < c.groups; ++g) {
      want.insert(want.end(), groups[g].begin(), groups[g].end());
    }
    EXPECT_EQ(unidentified, want) << c.label;
    EXPECT_EQ(cap, c.cap_after) << c.label;
  }
}

// All four unidentified nodes are listed, dim as its own group. Embedding takes faces without an
// embedding within the cap less the one embedded face of the frame: 3 allows face_ and lone_, 2
// only face_.
TEST_F(UnidentifiedSelectionTest, EmbeddingsWithinTheBudget) {
  // Identified, with an embedding: counted against the budget only.
  Add({0.9, 0.1}, FaceAppearance({.embedded = true}));
  const std::string dim = Add({0.1, 0.9}, FaceAppearance({.confidence = 0.1}));
  struct Case {
    int max;
    Ids embed;
  };
  // The dim face's 0.1 never passes the bad-embedding threshold.
  for (const Case& c : {Case{-1, {face_, lone_}}, Case{3, {face_, lone_}},
                        Case{2, {face_}}, Case{1, {}}}) {
    int cap = 10;
    std::vector<std::string> unidentified;
    std::vector<std::string> embed;
    ASSERT_TRUE(Operator(absl::StrCat("dynamic_embedding_config { "
                                      "max_detections_to_embed_per_frame: ",
                                      c.max, " }"))
                    ->SelectUnidentifiedNodes(kT, ObjectCollection(), false,
                                              false, &cap, &unidentified,
                                              &embed)
                    .ok());
    EXPECT_EQ(unidentified, (Ids{person_, face_, lone_, dim})) << c.max;
    EXPECT_EQ(embed, c.embed) << c.max;
  }
}

TEST_F(UnidentifiedSelectionTest, GroupMembersWithEmbeddings) {
  // An embedded member ends the search of its group; an embedded
  // candidate asks for nothing.
  const std::string embedded =
      Add({0.1, 0.9}, FaceAppearance({.embedded = true}));
  Group({person_, embedded, face_});
  // Giving lone_ a signature keeps it selected but removes it from embedding.
  Node(lone_)
      .mutable_appearance()
      ->mutable_detections(0)
      ->mutable_face_detection()
      ->mutable_signature()
      ->set_signature("x");
  int cap = 10;
  std::vector<std::string> unidentified;
  std::vector<std::string> embed;
  ASSERT_TRUE(Operator()
                  ->SelectUnidentifiedNodes(kT, ObjectCollection(), false,
                                            false, &cap, &unidentified, &embed)
                  .ok());
  EXPECT_EQ(unidentified, (Ids{person_, embedded, face_, lone_}));
  EXPECT_TRUE(embed.empty());
}

// The selections on a field grown, scored and inferred frame by frame: two
// people whose entries were created at the first frame, the second looking
// unlike its entry's exemplar, and from the fifth frame a stranger.
TEST(NodeSelectionsTest, OnAnInferredField) {
  // Both face associators are on, and the entries have level-0 exemplars, so the face at 900 with
  // level 30 drifts from its entry while the one at 100 stays alike.
  std::unique_ptr<CrfOperator> op = MakeOperator(R"pb(
    appearance_associator_config {
      detection_associator_config { face_spatial_associator_config {} }
      detection_associator_config { face_thumbnail_associator_config {} }
    }
  )pb");
  ObjectCollection collection = EntriesOf({"1", "2"});
  for (ObjectCollection::Entry& entry : *collection.mutable_entries()) {
    entry.mutable_object_instance()->set_enrollment_status(
        ObjectIdentityExemplar::DISCOVERED);
  }
  // Places the face box at x, 40 pixels wide, with the given thumbnail and confidence.
  auto face = [](int x, int thumbnail, double confidence = -1) {
    Appearance appearance =
        FaceAppearance({.thumbnail = thumbnail, .confidence = confidence});
    *appearance.mutable_detections(0)
         ->mutable_face_detection()
         ->mutable_bounding_box() = testing::Box(x, 100, x + 39, 139);
    return appearance;
  };
  constexpr int64_t kFrame = kSecond / 10;
  int64_t t = 0;
  // Ten frames 0.1 s apart; from frame 5 a stranger at 500 with confidence 0.9 joins without
  // creating an entry.
  for (int f = 0; f < 10; ++f) {
    t = f * kFrame;
    std::vector<Appearance> frame = {face(100, 0), face(900, 30)};
    std::vector<int> created = {0, 1};
    if (f > 0) created = {-1, -1};
    if (f >= 5) {
      frame.push_back(face(500, 0, 0.9));
      created.push_back(-1);
    }
    ASSERT_TRUE(op->GrowCrfStructure(frame, created, t, collection).ok());
    ASSERT_TRUE(op->UpdateUnaryPotentials(t, collection, false).ok());
    ASSERT_TRUE(op->UpdatePairwisePotentials(t, collection, true).ok());
    ASSERT_TRUE(op->ForwardBeliefPropagation(t).ok());
    ASSERT_TRUE(op->PostBeliefPropagationOperations(t, collection).ok());
  }
  const std::vector<std::string> ids = op->Graph().GetNodeIdsAtTimestamp(t);
  ASSERT_EQ(ids.size(), 3u);
  // Nodes keep input order, so the last frame lists known, changed and stranger.
  const std::string& known = ids[0];
  const std::string& changed = ids[1];
  const std::string& stranger = ids[2];
  EXPECT_EQ(op->Graph().GetNode(stranger)->map_state(), 2);

  // Only the drifted node is chosen for dynamic embedding.
  std::vector<std::string> dynamic;
  ASSERT_TRUE(op->SelectNodesForDynamicEmbedding(t, collection, &dynamic).ok());
  EXPECT_EQ(dynamic, Ids{changed});

  std::vector<std::string> confident;
  std::vector<EntryInfo> info;
  std::vector<std::string> embed;
  ASSERT_TRUE(
      op->SelectNodesForExemplarUpdate(t, collection, &confident, &info, &embed)
          .ok());
  // Both identified nodes are confident; only the drifted one must add an exemplar and be
  // embedded.
  EXPECT_EQ(confident, (Ids{known, changed}));
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[0].entry_id, 0);
  EXPECT_EQ(info[0].object_id, "1");
  EXPECT_FALSE(info[0].must_add);
  EXPECT_EQ(info[1].entry_id, 1);
  EXPECT_EQ(info[1].object_id, "2");
  EXPECT_TRUE(info[1].must_add);
  EXPECT_EQ(embed, Ids{changed});

  // Both entries were seen now: no room for the stranger under a cap of 2.
  ASSERT_TRUE(
      op->UpdateObjectCollectionBookkeeping(t, false, {}, &collection).ok());
  // With both entries seen at t, replacing finds no entry to free: a cap of 2 gives no slot, while
  // 3 gives one, and the stranger, lacking an embedding, is also chosen for embedding.
  for (const auto& [cap, selected] :
       std::vector<std::pair<int, Ids>>{{2, {}}, {3, {stranger}}}) {
    int max_entries = cap;
    std::vector<std::string> unidentified;
    ASSERT_TRUE(op->SelectUnidentifiedNodes(t, collection, true, false,
                                            &max_entries, &unidentified, &embed)
                    .ok());
    EXPECT_EQ(unidentified, selected) << cap;
    EXPECT_EQ(embed, selected) << cap;
  }
}

// A whole online run of the operator on a synthetic video of two people: each
// frame grows the field, infers identities, groups, links tracks and writes
// the frame out.
TEST(CrfOperatorTest, TwoPeopleKeepTheirTracksWithTheirFaces) {
  struct Case {
    const char* label;
    std::vector<testing::SyntheticVideoOptions::Gap> gaps;
  };
  for (const Case& c : {
           Case{"in view throughout", {}},
           Case{"second person hidden for half a second", {{1, 40, 15}}},
       }) {
    // Embedding plus face and person spatial associators, so identity and face-body pairing both
    // come from the detections.
    std::unique_ptr<CrfOperator> op = MakeOperator(R"pb(
      appearance_associator_config {
        detection_associator_config { face_embedding_associator_config {} }
        detection_associator_config { face_spatial_associator_config {} }
        detection_associator_config { person_spatial_associator_config {} }
      }
    )pb");
    const testing::SyntheticVideo video(
        {.num_people = 2, .num_frames = 120, .gaps = c.gaps});
    // Entries of the two people, seeded from their first faces and bodies.
    ObjectCollection collection = CollectionWithIds({"1", "2"});
    // Each entry gets one signed exemplar of its synthetic person.
    for (int person = 0; person < 2; ++person) {
      *collection.mutable_entries(person)
           ->mutable_object_instance()
           ->mutable_exemplars()
           ->add_discovered_objects() = testing::SignedExemplar(person);
    }
    // The synthetic person whose face or body holds the detection's box.
    auto person_of = [&video](const Detection& detection, int frame) {
      // Matches the top-left corner of the face or body box and returns -1 when neither person
      // fits; the detection must have a box.
      const Rect box = *GetBoundingBoxFromDetection(detection);
      for (int person = 0; person < 2; ++person) {
        const Rect want = detection.has_face_detection()
                              ? video.FaceBox(person, frame)
                              : video.PersonBox(person, frame);
        if (box.x_min() == want.x_min() && box.y_min() == want.y_min()) {
          return person;
        }
      }
      return -1;
    };

    // Track ids start from 0, so two tracks leave the maximum at 2.
    int max_track_id = 0;
    ObjectMap objects;
    std::vector<int> tracks(2, -1);
    for (int frame = 0; frame < video.num_frames(); ++frame) {
      const int64_t t = video.TimestampUs(frame);
      std::vector<Appearance> appearances;
      std::vector<int> created;
      for (const Detection& detection : video.Detections(frame)) {
        appearances.push_back(testing::AppearanceOf({detection}));
        appearances.back().set_timestamp(t);
        appearances.back().set_anchor_detection_index(0);
        // Only frame 0 creates entries, each detection naming its own person's entry.
        created.push_back(frame == 0 ? person_of(detection, frame) : -1);
      }
      // Runs the operator's full per-frame order; each step reads what the previous ones wrote
      // into the field.
      ASSERT_TRUE(
          op->GrowCrfStructure(appearances, created, t, collection).ok());
      ASSERT_TRUE(op->UpdateUnaryPotentials(t, collection, true).ok());
      ASSERT_TRUE(op->UpdatePairwisePotentials(t, collection, true).ok());
      ASSERT_TRUE(op->ForwardBeliefPropagation(t).ok());
      ASSERT_TRUE(op->PostBeliefPropagationOperations(t, collection).ok());
      ASSERT_TRUE(op->MarkUntrustworthyNodes(t, collection).ok());
      ASSERT_TRUE(op->ComputeSpeeds(t, 2).ok());
      ASSERT_TRUE(
          op->UpdateObjectCollectionBookkeeping(t, true, {}, &collection).ok());
      ASSERT_TRUE(op->UpdateObjectIds(collection).ok());
      ASSERT_TRUE(op->AssignTrackIds(t, &max_track_id).ok());
      std::vector<Appearance> output;
      ASSERT_TRUE(op->CrfToAppearances(t, &output).ok());
      ASSERT_TRUE(op->UpdateObjectsOnline(t, collection, &objects).ok());

      // One appearance per person in view: its face and its body, its
      // identity, and the track it had from the first frame.
      const size_t in_view =
          video.IsVisible(0, frame) + video.IsVisible(1, frame);
      // The face and body of each visible person must come out as one appearance.
      ASSERT_EQ(output.size(), in_view) << c.label << ", frame " << frame;
      for (const Appearance& appearance : output) {
        ASSERT_EQ(appearance.detections_size(), 2)
            << c.label << ", frame " << frame;
        const int person = person_of(appearance.detections(0), frame);
        ASSERT_NE(person, -1) << c.label << ", frame " << frame;
        EXPECT_EQ(person_of(appearance.detections(1), frame), person)
            << c.label << ", frame " << frame;
        EXPECT_EQ(appearance.associated_object_id(),
                  collection.entries(person).object_instance().object_id())
            << c.label << ", frame " << frame;
        // The first track a person gets must hold for the rest of the video, also after the gap.
        if (tracks[person] == -1) {
          tracks[person] = appearance.associated_track_id();
        }
        EXPECT_EQ(appearance.associated_track_id(), tracks[person])
            << c.label << ", frame " << frame << ", person " << person;
      }
    }
    // Distinct tracks and a single track id per object show that the hidden person resumed its
    // track rather than opening a new one.
    EXPECT_NE(tracks[0], tracks[1]) << c.label;
    EXPECT_EQ(max_track_id, 2) << c.label;
    ASSERT_EQ(objects.size(), 2u) << c.label;
    EXPECT_EQ(objects["1"].associated_track_ids_size(), 1) << c.label;
    EXPECT_EQ(objects["2"].associated_track_ids_size(), 1) << c.label;
  }
}

}  // namespace
}  // namespace quillon
