/*
 * Runs DetectionScalerCalculator in a one-node test graph and checks the rescaled detections.
 * Integer boxes are multiplied by the frame size over the detection image size and truncated
 * toward zero, while float landmark centres are scaled exactly. Other fields are kept, and an
 * empty vector still yields an output at the input timestamp. Products that overflow saturate to
 * int32, and a shared input is left intact. Bad image sizes and unknown detection cases produce
 * errors. Each test builds detections, wraps them in a unique_ptr packet and reads the single
 * output packet.
 */
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "korvel/framework/packet.h"
#include "research/quillon/auto_framing/calculators/testing/test_graph.h"
#include "research/quillon/auto_framing/calculators/testing/test_records.h"
#include "research/quillon/proto/detection.pb.h"
#include "research/quillon/proto/primitives.pb.h"

namespace lumo {
namespace {

using ::korvel::MakePacket;
using ::korvel::Timestamp;
using ::quillon::Detection;
using ::quillon::Rect;
using ::testing::HasSubstr;
using ::quillon::testing::R;
using ::quillon::testing::Str;

using Detections = std::vector<Detection>;

// The graph side packets image_width and image_height feed the IMAGE_WIDTH and IMAGE_HEIGHT tags,
// and the node reads and writes the graph's own streams.
constexpr char kConfig[] = R"pb(
  input_side_packet: "image_width"
  input_side_packet: "image_height"
  input_stream: "detections"
  output_stream: "scaled"
  node {
    calculator: "lumo.DetectionScalerCalculator"
    input_side_packet: "IMAGE_WIDTH:image_width"
    input_side_packet: "IMAGE_HEIGHT:image_height"
    input_stream: "detections"
    output_stream: "scaled"
  }
)pb";

// Builds a face detection recorded at width x height with the given box. The fixed confidence of
// 0.75 lets tests check that non-geometry fields survive unchanged.
Detection Face(int width, int height, const Rect& box) {
  Detection detection;
  detection.mutable_image_params()->set_image_width(width);
  detection.mutable_image_params()->set_image_height(height);
  detection.mutable_face_detection()->set_detection_confidence(0.75f);
  *detection.mutable_face_detection()->mutable_bounding_box() = box;
  return detection;
}

// The calculator's input type is a unique_ptr to a vector, so the detections are copied into a new
// vector that the packet adopts.
korvel::Packet Input(const Detections& detections, int64_t t) {
  return korvel::AdoptAsUniquePtr(new Detections(detections)).At(Timestamp(t));
}

// Runs one packet through a scaler to `width` x `height`; the output, or the
// run's error. The graph gets the caller's packet, or a copy of it when the
// caller keeps one.
absl::StatusOr<korvel::Packet> Scale(korvel::Packet input, int width = 1920,
                                     int height = 1080) {
  quillon::testing::TestGraph graph;
  absl::Status status =
      graph.Start(kConfig, {{"image_width", MakePacket<int>(width)},
                            {"image_height", MakePacket<int>(height)}});
  // Add runs only after a successful Start, so the first failure is the one returned; both the
  // range checks and the per-detection errors reach the caller this way.
  if (status.ok()) status = graph.Add("detections", std::move(input));
  if (!status.ok()) return status;
  const auto out = graph.Output("scaled");
  // One input packet should give exactly one output packet; any other count is treated as an
  // error.
  if (out.size() != 1) return absl::InternalError("expected one packet");
  return out[0];
}

// Scales 569x320 up to the default 1920x1080, so x is multiplied by 1920/569 and y by 1080/320 =
// 3.375. For example, y 50 becomes 168.75 and truncates to 168, and 150 becomes 506.25 and
// truncates to 506.
TEST(DetectionScalerCalculatorTest, RescalesBoxesAndLandmarks) {
  Detection face = Face(569, 320, R(100, 200, 50, 150));
  *face.mutable_face_detection()->mutable_unclipped_bounding_box() =
      R(-3, 200, 50, 150);
  auto* landmark = face.mutable_face_detection()->add_landmarks();
  landmark->mutable_center()->set_x(100.5f);
  landmark->mutable_center()->set_y(50.25f);
  landmark->mutable_center()->set_z(7.0f);
  auto* mesh = face.mutable_face_detection()->add_face_landmarks();
  mesh->mutable_center()->set_x(569.0f);
  mesh->mutable_center()->set_y(320.0f);
  Detection person;
  person.mutable_image_params()->set_image_width(569);
  person.mutable_image_params()->set_image_height(320);
  *person.mutable_person_detection()->mutable_bounding_box() = R(0, 568, 0, 319);
  person.mutable_person_detection()->add_landmarks()->mutable_center()->set_x(
      284.5f);
  *person.mutable_person_detection()->mutable_predicted_bounding_box() =
      R(1, 2, 3, 4);

  auto out = Scale(Input({face, person}, 33));
  ASSERT_TRUE(out.ok()) << out.status();
  EXPECT_EQ(out->Timestamp(), Timestamp(33));
  const Detections& scaled = out->Get<Detections>();
  ASSERT_EQ(scaled.size(), 2u);
  const quillon::FaceDetection& f = scaled[0].face_detection();
  // 100 * 1920 / 569 = 337.4, truncated; -3 gives -10 (toward zero).
  EXPECT_EQ(Str(f.bounding_box()), "{337, 674, 168, 506}");
  EXPECT_EQ(Str(f.unclipped_bounding_box()), "{-10, 674, 168, 506}");
  // Landmarks are floats and are not truncated: 100.5 * 1920 / 569 = 339.121... and 50.25 * 3.375
  // = 169.59375, while z is copied as is.
  EXPECT_FLOAT_EQ(f.landmarks(0).center().x(), 339.12128f);
  EXPECT_FLOAT_EQ(f.landmarks(0).center().y(), 169.59375f);
  EXPECT_FLOAT_EQ(f.landmarks(0).center().z(), 7.0f);
  // A mesh point at the detection image's corner (569, 320) lands exactly on the frame's corner
  // (1920, 1080).
  EXPECT_FLOAT_EQ(f.face_landmarks(0).center().x(), 1920.0f);
  EXPECT_FLOAT_EQ(f.face_landmarks(0).center().y(), 1080.0f);
  EXPECT_FLOAT_EQ(f.detection_confidence(), 0.75f);
  EXPECT_EQ(scaled[0].image_params().image_width(), 1920);
  EXPECT_EQ(scaled[0].image_params().image_height(), 1080);

  const quillon::PersonDetection& p = scaled[1].person_detection();
  // 568 * 1920 / 569 = 1916.6 becomes 1916, and 319 * 3.375 = 1076.6 becomes 1076.
  EXPECT_EQ(Str(p.bounding_box()), "{0, 1916, 0, 1076}");
  // Absent before: now present, all zeros.
  EXPECT_TRUE(p.has_unclipped_bounding_box());
  EXPECT_EQ(Str(p.unclipped_bounding_box()), "{0, 0, 0, 0}");
  EXPECT_TRUE(p.unclipped_bounding_box().has_x_min());
  // 284.5 * 1920 / 569 is exactly 960. The y and z fields were never set, but the point's setters
  // now mark them present.
  EXPECT_FLOAT_EQ(p.landmarks(0).center().x(), 960.0f);
  EXPECT_TRUE(p.landmarks(0).center().has_y());
  EXPECT_TRUE(p.landmarks(0).center().has_z());
  // Fields other than the boxes and landmarks keep detection-image values.
  EXPECT_EQ(Str(p.predicted_bounding_box()), "{1, 2, 3, 4}");
}

// With equal sizes every value maps to itself. Even so, the setters mark unset coordinates present
// as zeros, and the absent unclipped box becomes present.
TEST(DetectionScalerCalculatorTest, EqualSizesChangeNothingButMarkFieldsSet) {
  Detection face;
  face.mutable_image_params()->set_image_width(640);
  face.mutable_image_params()->set_image_height(360);
  face.mutable_face_detection()->mutable_bounding_box()->set_x_max(50);
  auto out = Scale(Input({face}, 1), 640, 360);
  ASSERT_TRUE(out.ok()) << out.status();
  const quillon::FaceDetection& f = out->Get<Detections>()[0].face_detection();
  EXPECT_EQ(Str(f.bounding_box()), "{0, 50, 0, 0}");
  EXPECT_TRUE(f.bounding_box().has_x_min());
  EXPECT_TRUE(f.bounding_box().has_y_max());
  EXPECT_TRUE(f.has_unclipped_bounding_box());
}

// An empty vector still produces an output packet, stamped with the input timestamp.
TEST(DetectionScalerCalculatorTest, EmptyVectorGivesEmptyVector) {
  auto out = Scale(Input({}, 9));
  ASSERT_TRUE(out.ok()) << out.status();
  EXPECT_EQ(out->Timestamp(), Timestamp(9));
  EXPECT_TRUE(out->Get<Detections>().empty());
}

// The test keeps its own handle on the input packet, so the payload is shared and must be copied.
// The serialized bytes confirm the held detections are unchanged.
TEST(DetectionScalerCalculatorTest, InputPayloadIsNotChanged) {
  const Detections original = {Face(569, 320, R(100, 200, 50, 150))};
  const korvel::Packet input = Input(original, 1);
  ASSERT_TRUE(Scale(input).ok());
  const auto& kept = input.Get<std::unique_ptr<Detections>>();
  ASSERT_NE(kept, nullptr);
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ((*kept)[0].SerializeAsString(), original[0].SerializeAsString());
}

// Without a kept handle, the graph holds the only reference, so the vector is moved out and the
// output reuses its storage. With a kept handle, the output is a fresh copy. The second box covers
// the whole 569x320 image and maps to the whole 1920x1080 frame.
TEST(DetectionScalerCalculatorTest, UnsharedInputIsTakenOverSharedIsCopied) {
  for (const bool keep_input : {false, true}) {
    auto owned = std::make_unique<Detections>(
        Detections{Face(569, 320, R(100, 200, 50, 150)),
                   Face(569, 320, R(0, 569, 0, 320))});
    // Records the address of the first detection so a move can be told apart from a copy after the
    // run.
    const Detection* input_storage = owned->data();
    korvel::Packet input =
        korvel::AdoptAsUniquePtr(owned.release()).At(Timestamp(1));
    korvel::Packet kept;
    if (keep_input) kept = input;
    auto out = Scale(std::move(input));
    ASSERT_TRUE(out.ok()) << out.status();
    const Detections& scaled = out->Get<Detections>();
    ASSERT_EQ(scaled.size(), 2u) << keep_input;
    EXPECT_EQ(Str(scaled[0].face_detection().bounding_box()),
              "{337, 674, 168, 506}");
    EXPECT_EQ(Str(scaled[1].face_detection().bounding_box()),
              "{0, 1920, 0, 1080}");
    // Taken over, the output holds the input's detections; a shared input
    // stays as it was (InputPayloadIsNotChanged), so they are copied.
    EXPECT_EQ(scaled.data() == input_storage, !keep_input);
  }
}

// 200000000 * 1920 needs int64, and dividing by 569 gives 674868189.8, which truncates to
// 674868189. Height 1 maps to 1080, so y_max 1 becomes 1080.
TEST(DetectionScalerCalculatorTest, HugeCoordinatesSaturate) {
  // The product overflows 32 bits; the quotient does not.
  auto out = Scale(Input({Face(569, 1, R(-200000000, 200000000, 0, 1))}, 1));
  ASSERT_TRUE(out.ok()) << out.status();
  const Rect& box = out->Get<Detections>()[0].face_detection().bounding_box();
  EXPECT_EQ(box.x_min(), -674868189);
  EXPECT_EQ(box.x_max(), 674868189);
  EXPECT_EQ(box.y_max(), 1080);
  // 2000000000 * 1920 / 1 is beyond int32, so the result is clamped to INT32_MAX.
  auto saturated = Scale(Input({Face(1, 1, R(0, 2000000000, 0, 0))}, 1));
  ASSERT_TRUE(saturated.ok()) << saturated.status();
  EXPECT_EQ(saturated->Get<Detections>()[0].face_detection().bounding_box().x_max(),
            2147483647);
}

// The cases cover errors from the per-detection checks in Process and from the side-packet range
// checks in Open. Only substrings are compared, since the errors arrive through the graph run.
TEST(DetectionScalerCalculatorTest, Errors) {
  struct Case {
    const char* name;
    Detection detection;
    int width, height;
    const char* message;
  };
  Detection general = Face(569, 320, R(0, 1, 0, 1));
  // Switching the oneof to a general detection keeps the image params, so the size check passes
  // and the case switch rejects the detection with its case number.
  general.mutable_general_detection();
  Detection no_params = Face(569, 320, R(0, 1, 0, 1));
  no_params.clear_image_params();
  // A zero height fails the positive-size check. A default Detection fails the same check, because
  // it has no image params and reads as 0x0.
  Detection zero_height = Face(569, 0, R(0, 1, 0, 1));
  const Detection ok = Face(569, 320, R(0, 1, 0, 1));
  for (const Case& c : {
           Case{"other case", general, 1920, 1080, "Unknown detection case: 11"},
           Case{"no case", Detection(), 1920, 1080, "image size"},
           Case{"no image params", no_params, 1920, 1080, "image size"},
           Case{"zero height", zero_height, 1920, 1080, "image size"},
           Case{"width too small", ok, 99, 1080, "IMAGE_WIDTH must be in [100, 10000], got 99"},
           Case{"height too large", ok, 1920, 10001, "IMAGE_HEIGHT must be in"},
       }) {
    auto out = Scale(Input({c.detection}, 1), c.width, c.height);
    EXPECT_THAT(out.status().message(), HasSubstr(c.message)) << c.name;
  }
}

}  // namespace
}  // namespace lumo
