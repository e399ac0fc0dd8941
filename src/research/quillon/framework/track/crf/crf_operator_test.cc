#include "research/quillon/framework/track/crf/crf_operator.h"

#include <memory>
#include <string>
#include <vector>

#include "base/logging.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "research/quillon/framework/track/crf/crf_test_field.h"

namespace quillon {
namespace {

std::unique_ptr<CrfOperator> MakeOperator(const std::string& config_text = "") {
  CrfOperatorConfig config;
  CHECK(google::protobuf::TextFormat::ParseFromString(config_text, &config));
  absl::StatusOr<std::unique_ptr<CrfOperator>> op =
      CrfOperator::Create(config, /*online=*/true);
  CHECK_OK(op.status());
  return *std::move(op);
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

}  // namespace
}  // namespace quillon
