/*
 * Checks ComputePersonPoseOverlap against closed-form values on synthetic poses built by Pose.
 * Every call uses tolerance 41, so a coinciding keypoint scores 1/(1+e^-41) and one displaced by
 * exactly 41 pixels scores one half. The cases cover the divisor floor of six, confidence limits,
 * offsets, and repeated types.
 */
#include "research/quillon/framework/track/person_pose_overlap.h"

#include <cmath>

#include "gtest/gtest.h"

namespace quillon {
namespace {

// A pose whose keypoint k (type k + 1) lies at (10 k, 20 k).
PersonDetection Pose(int keypoints, double confidence = 1.0) {
  PersonDetection person;
  for (int k = 0; k < keypoints; ++k) {
    auto* landmark = person.add_landmarks();
    landmark->set_type(
        static_cast<PersonDetection::PersonLandmark::LandmarkType>(k + 1));
    landmark->mutable_center()->set_x(10.0f * k);
    landmark->mutable_center()->set_y(20.0f * k);
    landmark->set_confidence(confidence);
  }
  return person;
}

TEST(PersonPoseOverlapTest, Table) {
  // The score of one keypoint pair at distance 0 with tolerance 41.
  const double coincide = 1.0 / (1.0 + std::exp(-41.0));
  struct Case {
    const char* name;
    PersonDetection a;
    PersonDetection b;
    double keypoint_confidence;
    double want;
  };
  // Case notes. "No landmarks": `a` is empty, so the sum is 0. "Six of ten": six matches over a
  // divisor of 10. "Confidence below the limit": only `a` falls short, and that alone excludes
  // every pair.
  const Case cases[] = {
      {"no landmarks", Pose(0), Pose(6), 0, 0},
      {"identical six", Pose(6), Pose(6), 0, std::sqrt(coincide)},
      {"identical five", Pose(5), Pose(5), 0, std::sqrt(5.0 / 6 * coincide)},
      {"six of ten", Pose(6), Pose(10), 0, std::sqrt(6.0 / 10 * coincide)},
      {"confidence equal to the limit counts", Pose(6, 0.3), Pose(6, 0.3), 0.3,
       std::sqrt(coincide)},
      {"confidence below the limit", Pose(6, 0.29), Pose(6, 0.3), 0.3, 0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(ComputePersonPoseOverlap(c.a, c.b, c.keypoint_confidence, 41),
                c.want, 1e-12)
        << c.name;
  }
}

// Moving every point of `b` 41 pixels in x puts each pair exactly at the tolerance. Six halves
// over six gives sqrt(0.5).
TEST(PersonPoseOverlapTest, DistanceAtToleranceCountsHalf) {
  PersonDetection moved = Pose(6);
  for (auto& landmark : *moved.mutable_landmarks()) {
    landmark.mutable_center()->set_x(landmark.center().x() + 41);
  }
  EXPECT_NEAR(ComputePersonPoseOverlap(Pose(6), moved, 0, 41), std::sqrt(0.5),
              1e-12);
  // The offset moves `b` back onto `a`.
  EXPECT_NEAR(ComputePersonPoseOverlap(Pose(6), moved, 0, 41, -41, 0),
              ComputePersonPoseOverlap(Pose(6), Pose(6), 0, 41), 1e-12);
}

TEST(PersonPoseOverlapTest, LastLandmarkOfATypeWins) {
  PersonDetection a = Pose(6);
  // A repeated type far away, listed last, replaces the coinciding one.
  auto* repeat = a.add_landmarks();
  // Seven landmarks but still six types. The repeated type's point at (1000, 0) is about 1000 from
  // its partner at (0, 0) and scores about 0, while the divisor stays 6.
  repeat->set_type(a.landmarks(0).type());
  repeat->mutable_center()->set_x(1000);
  repeat->set_confidence(1);
  EXPECT_NEAR(ComputePersonPoseOverlap(a, Pose(6), 0, 41),
              std::sqrt(5.0 / 6 / (1.0 + std::exp(-41.0))), 1e-9);
}

}  // namespace
}  // namespace quillon
