#include "research/quillon/framework/track/crf/crf_operator.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "base/logging.h"
#include "absl/strings/str_cat.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "research/quillon/framework/identify/object_collection_utils.h"
#include "research/quillon/framework/identify/testing/collection_builders.h"
#include "research/quillon/framework/track/crf/crf_test_field.h"

namespace quillon {
namespace {

std::unique_ptr<CrfOperator> MakeOperator(const std::string& config_text = "",
                                          bool online = true) {
  CrfOperatorConfig config;
  CHECK(google::protobuf::TextFormat::ParseFromString(config_text, &config));
  absl::StatusOr<std::unique_ptr<CrfOperator>> op =
      CrfOperator::Create(config, online);
  CHECK_OK(op.status());
  return *std::move(op);
}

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
Appearance Person(int x, int y = 100) {
  Appearance appearance;
  CHECK(google::protobuf::TextFormat::ParseFromString(
      absl::StrCat("detections { person_detection { ", Box(x - 30, y, 100),
                   " } } detections { face_detection { ", Box(x, y, 40),
                   " } }"),
      &appearance));
  return appearance;
}

ObjectCollection CollectionOf(int entries) {
  ObjectCollection collection;
  for (int i = 0; i < entries; ++i) collection.add_entries()->set_entry_id(i);
  return collection;
}

// Puts nodes of `appearances` at `timestamp` into the operator's field,
// `created[i]` being the entry appearance i created (-1 for none).
void AddNodes(CrfOperator& op, const std::vector<Appearance>& appearances,
              int64_t timestamp, std::vector<int> created = {}) {
  created.resize(appearances.size(), -1);
  CrfGraph graph = op.Graph();
  for (size_t i = 0; i < appearances.size(); ++i) {
    CrfNode node;
    *node.mutable_appearance() = appearances[i];
    if (created[i] >= 0) node.set_created_entry_id(created[i]);
    const std::string id = graph.AddNode(timestamp, node).value();
    graph.FindNodeMutable(id)->set_node_id(id);
  }
  CHECK_OK(op.MoveGraphToCrf(&graph));
}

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
  const std::string face = field.AddNode(1, {-1, -2});
  const std::string person = field.AddNode(1, {-1, -2});
  const std::string later = field.AddNode(2, {-1, -2});
  field.Connect(face, person, CrfTestField::Agreement(2, 0, -1), 0.7);
  field.Connect(face, later, CrfTestField::Agreement(2, 0, -1), 0.9);
  for (const std::string& id : {face, person, later}) {
    field.SetMapState(id, 0);
    field.node(id).add_object_ids("4");
    field.node(id).add_object_ids("");
    field.node(id).add_associated_node_ids(id);
    field.node(id).set_is_trustworthy(true);
    Detection* d = field.node(id).mutable_appearance()->add_detections();
    if (id == person) {
      d->mutable_person_detection()->set_thumbnail("person");
    } else {
      d->mutable_face_detection()->set_thumbnail("jpeg");
      d->mutable_face_detection()->mutable_thumbnail_array()->set_width(3);
    }
  }
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {face, person}, {person, face}, {face, later}, {later, face}}) {
    field.edge(from, to).add_log_message_values(-0.5);
    field.edge(from, to).add_log_message_values(-1.5);
  }
  return field;
}

TEST(CrfOperatorTest, ExtractStripsClearsAndKeepsCounting) {
  CrfTestField field = InferredField();
  std::unique_ptr<CrfOperator> op = MakeOperator(kEraseBoth);
  ASSERT_TRUE(op->MoveGraphToCrf(&field.graph()).ok());
  CrfGraph segment;
  ASSERT_TRUE(op->ExtractAndClearGraph(&segment).ok());

  const CrfGraph left = op->Graph();
  EXPECT_EQ(left.NumNodes(), 0);
  EXPECT_EQ(left.LatestTimestamp(), -1);
  EXPECT_EQ(left.node_id_counter(), 3);

  EXPECT_EQ(segment.NumNodes(), 3);
  EXPECT_EQ(segment.NumEdges(), 4);
  EXPECT_EQ(segment.node_id_counter(), 3);
  for (int64_t t : segment.Timestamps()) {
    for (const CrfNode& node : segment.GetNodesAtTimestamp(t)) {
      EXPECT_EQ(node.unary_potentials_size(), 0);
      EXPECT_EQ(node.beliefs_size(), 2);
      EXPECT_EQ(node.map_state(), 0);
      EXPECT_EQ(node.object_ids_size(), 2);
      EXPECT_EQ(node.associated_node_ids_size(), 1);
      EXPECT_TRUE(node.is_trustworthy());
      const Detection& d = node.appearance().detections(0);
      if (d.has_face_detection()) {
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
  EXPECT_EQ(again.GenerateNewNodeId(5), "5-3");
}

TEST(CrfOperatorTest, MoveGraphToCrfCopies) {
  CrfTestField field = InferredField();
  std::unique_ptr<CrfOperator> op = MakeOperator();
  ASSERT_TRUE(op->MoveGraphToCrf(&field.graph()).ok());
  field.graph().Clear();
  EXPECT_EQ(op->Graph().NumNodes(), 3);
  EXPECT_EQ(op->MoveGraphToCrf(nullptr).code(), absl::StatusCode::kInternal);
}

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

TEST(CrfOperatorTest, EraseThumbnailFields) {
  struct Case {
    std::vector<std::string> names;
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
    for (int i = 0; i < 2; ++i) {
      FaceDetection* face =
          appearance.add_detections()->mutable_face_detection();
      face->set_thumbnail("jpeg");
      face->set_thumbnail_version(
          FaceThumbnailerConfig::UNKNOWN_EXTRACTION_MODE);
      face->mutable_thumbnail_array()->add_values(0.5);
    }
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
  AddNodes(*op, {Face(0)}, 10, {0});
  ASSERT_TRUE(op->UpdateUnaryPotentials(10, CollectionOf(1), false).ok());
  ASSERT_TRUE(op->ForwardBeliefPropagation(10).ok());
  const CrfNode node = op->Graph().GetNodesAtTimestamp(10)[0];
  EXPECT_EQ(node.map_state(), 0);
  ASSERT_EQ(node.beliefs_size(), 2);
  // exp(2 x -708.4) underflows: the created entry takes all belief.
  EXPECT_FLOAT_EQ(node.beliefs(0), 1);
  EXPECT_TRUE(op->BackwardBeliefPropagation().ok());

  std::unique_ptr<CrfOperator> bad =
      MakeOperator("belief_propagation_config { unary_weight: 0 }");
  AddNodes(*bad, {Face(0)}, 10);
  ASSERT_TRUE(bad->UpdateUnaryPotentials(10, CollectionOf(1), false).ok());
  EXPECT_EQ(bad->ForwardBeliefPropagation(10).code(),
            absl::StatusCode::kInvalidArgument);
}

TEST(CrfOperatorTest, CreateRejectsBadConfigurations) {
  for (const char* text : {
           "downweight_neutral_embedding_confidence: 1",
           "downweight_neutral_embedding_confidence: 0",
           "downweight_neutral_embedding_confidence: -0.5",
           "appearance_associator_config { detection_associator_config {} }",
       }) {
    CrfOperatorConfig config;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &config));
    EXPECT_EQ(CrfOperator::Create(config, true).status().code(),
              absl::StatusCode::kInvalidArgument)
        << text;
  }
}

constexpr char kFaceSpatial[] = R"pb(
  appearance_associator_config {
    detection_associator_config { face_spatial_associator_config {} }
  }
)pb";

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
  std::unique_ptr<CrfOperator> lenient =
      MakeOperator("unidentified_similarity_threshold: 0.4");
  EXPECT_EQ(*lenient->AssociateAppearancesIntraFrame({&person, &face}),
            (std::vector<int>{0, 0}));
}

const double kLogHalf = std::log(0.5);
const double kLogSmallest = std::log(2.2250738585072014e-308);

std::vector<double> Potentials(const CrfNode& node) {
  return {node.unary_potentials().begin(), node.unary_potentials().end()};
}

TEST(UpdateUnaryPotentialsTest, CreatedEntriesAndNeutralNodes) {
  std::unique_ptr<CrfOperator> op = MakeOperator();
  Appearance face_with_embedding = Face(0);
  face_with_embedding.mutable_detections(0)
      ->mutable_face_detection()
      ->mutable_signature()
      ->set_signature("x");
  AddNodes(*op, {Face(0), Person(300), Face(600), face_with_embedding}, 10,
           {1, -1, 5, -1});
  ASSERT_TRUE(op->UpdateUnaryPotentials(10, CollectionOf(3), false).ok());
  const std::vector<CrfNode> nodes = op->Graph().GetNodesAtTimestamp(10);
  // Entry 1 was created by the first node.
  const std::vector<double> created = Potentials(nodes[0]);
  ASSERT_EQ(created.size(), 4u);
  EXPECT_NEAR(created[1], 0, 1e-12);
  for (int i : {0, 2, 3}) EXPECT_NEAR(created[i], kLogSmallest, 1e-3) << i;
  // A person, a created entry outside the collection, and (without
  // embeddings) a face with one: neutral.
  for (int n : {1, 2, 3}) {
    for (double v : Potentials(nodes[n])) EXPECT_FLOAT_EQ(v, kLogHalf) << n;
  }

  // With an empty collection there is only the unidentified state.
  ASSERT_TRUE(op->UpdateUnaryPotentials(10, ObjectCollection(), true).ok());
  EXPECT_EQ(op->Graph().GetNodesAtTimestamp(10)[1].unary_potentials_size(), 1);
}

TEST(UpdateUnaryPotentialsTest, LowEmbeddingConfidenceIsNeutral) {
  std::unique_ptr<CrfOperator> op = MakeOperator();
  Appearance face = Face(0);
  FaceDetection* detection =
      face.mutable_detections(0)->mutable_face_detection();
  detection->mutable_signature()->set_signature("x");
  EmbeddingConfidence* confidence = detection->add_embedding_confidences();
  confidence->set_confidence_source_type(EmbeddingConfidence::DISTILLED_NORM);
  confidence->set_confidence(0.1);
  AddNodes(*op, {face}, 10);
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
    AddNodes(*op, {appearance}, 10);
    ASSERT_TRUE(op->UpdateUnaryPotentials(10, collection, true).ok());

    std::vector<double> p;
    ASSERT_TRUE(ObjectCollectionMatching(collection, appearance, 0.7, 0, 10, &p)
                    .ok());
    ASSERT_EQ(p.size(), 3u);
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

}  // namespace
}  // namespace quillon
