/*
 * Tests HeadPoseAssociator with faces that differ only in roll, pan and tilt, or in time and
 * provenance, using the default config. Expected scores follow a curve whose neutral difference is
 * 20 degrees, and the score is the minimum over the three angles. The weight tests check the time
 * decay and the hallucination down-weight. The last test confirms that only the roll angle is
 * required.
 */
#include "research/quillon/framework/track/associate/head_pose_associator.h"

#include <cmath>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "research/quillon/framework/track/testing/detection_builders.h"

namespace quillon {
namespace {

using ::quillon::testing::Box;
using ::quillon::testing::FaceAt;
using ::testing::HasSubstr;

Detection PosedFace(float roll, float pan, float tilt, int64_t time_us = 0) {
  Detection detection = FaceAt(time_us, Box(0, 0, 19, 19));
  FaceDetection* face = detection.mutable_face_detection();
  face->set_roll_angle(roll);
  face->set_pan_angle(pan);
  face->set_tilt_angle(tilt);
  return detection;
}

std::unique_ptr<DetectionAssociator> MakeAssociator() {
  DetectionAssociatorConfig entry;
  entry.mutable_head_pose_associator_config();
  return *HeadPoseAssociator::Create(entry);
}

TEST(HeadPoseAssociatorTest, TheLeastLikelyAngleDifferenceScores) {
  const auto associator = MakeAssociator();
  const Detection face = PosedFace(0, 0, 0);
  struct Case {
    Detection other;
    double score;
  };
  // With neutral difference 20, 10 degrees gives 1 - 0.5(10/20)^3 = 0.9375, and 30 gives
  // 0.5e^{-5(1.5-1)}. In the last case tilt 40 gives 0.5e^-5, the lowest of the three.
  const Case cases[] = {
      {PosedFace(0, 0, 0), 1},
      {PosedFace(10, 0, 0), 0.9375},
      {PosedFace(0, -30, 0), 0.5 * std::exp(-2.5)},
      {PosedFace(10, 30, 40), 0.5 * std::exp(-5)},  // 0.0034
  };
  for (const Case& c : cases) {
    const auto answer = associator->Associate(face, c.other);
    ASSERT_TRUE(answer.ok()) << answer.status();
    EXPECT_NEAR(answer->first, 0.1, 1e-12);
    EXPECT_NEAR(answer->second, 0.1 * c.score, 1e-12)
        << c.other.face_detection().DebugString();
  }
}

TEST(HeadPoseAssociatorTest, WeightDecaysAndIsDownWeightedForHallucinations) {
  const auto associator = MakeAssociator();
  // 10'000 us is 0.01 s; the expected e^-0.8 means a default decay of 80 per second.
  Detection hallucinated = PosedFace(0, 0, 0, 10'000);
  EXPECT_NEAR(associator->Associate(PosedFace(0, 0, 0), hallucinated)->first,
              0.1 * std::exp(-0.8), 1e-12);
  hallucinated.mutable_provenance()->set_detection_source_type(
      Detection::Provenance::HALLUCINATED_FROM_PERSON_POSE);
  // 0.01 is the 0.1 association weight times the 0.1 hallucination down-weight.
  EXPECT_NEAR(associator->Associate(PosedFace(0, 0, 0), hallucinated)->first,
              0.01 * std::exp(-0.8), 1e-12);
}

TEST(HeadPoseAssociatorTest, RollAngleIsRequiredPanAndTiltAreNot) {
  const auto associator = MakeAssociator();
  Detection no_pan = PosedFace(0, 0, 0);
  no_pan.mutable_face_detection()->clear_pan_angle();
  no_pan.mutable_face_detection()->clear_tilt_angle();
  EXPECT_TRUE(associator->Associate(PosedFace(0, 0, 0), no_pan).ok());

  // FaceAt sets no angles, so the roll check fails with INTERNAL.
  const absl::StatusOr<std::pair<double, double>> answer =
      associator->Associate(PosedFace(0, 0, 0), FaceAt(0, Box(0, 0, 9, 9)));
  EXPECT_EQ(answer.status().code(), absl::StatusCode::kInternal);
  EXPECT_THAT(answer.status().message(),
              HasSubstr("HeadPoseAssociator requires FaceDetections to have "
                        "roll_angle, pitch_angle, and yaw_angle."));
}

}  // namespace
}  // namespace quillon
