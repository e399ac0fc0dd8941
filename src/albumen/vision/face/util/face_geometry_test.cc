/*
 * Tests the face box and pose fitting against landmarks made from rows of kRefFaceShape, which are
 * turned, projected, scaled and shifted. Project builds every synthetic LandmarkMap, and one test
 * adds a point by hand. The tests check the box's width, proportions and centre, how it grows with
 * the image scale, refusal when too few landmarks match, angles recovered over several pans, rolls
 * and scales, and the angles given for two degenerate matrices.
 */
#include "albumen/vision/face/util/face_geometry.h"

#include <cmath>

#include "gtest/gtest.h"

namespace albumen_vision_face_util {
namespace {

// The reference rows `ids`, turned by `pan` about the vertical axis, then by
// `roll` in the image plane, projected orthographically, scaled and shifted.
LandmarkMap Project(std::initializer_list<int> ids, double pan, double roll,
                    float scale, float dx, float dy) {
  LandmarkMap map;
  // Ids with no reference row add nothing, so the map can hold fewer points than `ids`.
  for (int id : ids) {
    for (int r = 0; r < kRefFaceShape.num_landmarks; ++r) {
      if (kRefFaceShape.landmarks[r].id != id) continue;
      const Eigen::Vector3f p = kRefFaceShape.landmarks[r].position;
      // A turn about the vertical axis mixes depth into x and leaves y alone; dropping z
      // afterwards is the orthographic projection.
      const float x = std::cos(pan) * p.x() + std::sin(pan) * p.z();
      const float y = p.y();
      const float xr = std::cos(roll) * x - std::sin(roll) * y;
      const float yr = std::sin(roll) * x + std::cos(roll) * y;
      // z is set to 0 because the fit reads only x and y.
      map[id] = Eigen::Vector3f(scale * xr + dx, scale * yr + dy, 0);
    }
  }
  return map;
}

// Six ids, more than the four the box fit needs and the three the rotation needs.
constexpr std::initializer_list<int> kSixPoints = {0, 1, 9, 45, 240, 241};

TEST(ComputeFaceBoundingBoxTest, FrontalFaceBoxFollowsTheScales) {
  R2BoundingBox box;
  ASSERT_TRUE(ComputeFaceBoundingBox(Project(kSixPoints, 0, 0, 10, 100, 200),
                                     kFaceTopScale, kFaceBottomScale, kFaceLeftScale,
                                     kFaceRightScale, &box));
  // Eye distance 20 px, the face size; centre at the model centre's image.
  const double width = box.max_x - box.min_x, height = box.max_y - box.min_y;
  // The left and right scales each multiply the face size: 2 × 1.66 × 20 = 66.4.
  EXPECT_NEAR(width, 2 * 1.66 * 20, 1e-3);
  // (2.2 + 1.66) / (1.66 + 1.66) = 3.86 / 3.32 ≈ 1.163, whatever the face size.
  EXPECT_NEAR(height / width, (2.2 + 1.66) / (1.66 + 1.66), 1e-5);
  // With no pan or roll, the horizontal centre lands on the shift dx = 100.
  EXPECT_NEAR((box.min_x + box.max_x) / 2, 100, 1e-3);
}

TEST(ComputeFaceBoundingBoxTest, ScalingTheImageScalesTheBox) {
  R2BoundingBox small, large;
  ASSERT_TRUE(ComputeFaceBoundingBox(Project(kSixPoints, 0.3, 0.2, 5, 0, 0), 2.2f, 1.66f,
                                     1.66f, 1.66f, &small));
  ASSERT_TRUE(ComputeFaceBoundingBox(Project(kSixPoints, 0.3, 0.2, 15, 0, 0), 2.2f, 1.66f,
                                     1.66f, 1.66f, &large));
  // Tripling the scale from 5 to 15 must triple the width, also off the frontal pose with pan 0.3
  // and roll 0.2.
  EXPECT_NEAR(large.max_x - large.min_x, 3 * (small.max_x - small.min_x), 1e-3);
}

TEST(ComputeFaceBoundingBoxTest, NeedsFourMatchingLandmarks) {
  // Set beforehand, so unchanged values show that a failed call leaves `box` unwritten.
  R2BoundingBox box{1, 2, 3, 4};
  LandmarkMap three = Project({0, 1, 9}, 0, 0, 10, 0, 0);
  three[777] = Eigen::Vector3f(1, 1, 0);  // names no reference row
  // Four landmarks but only three match reference rows, so the box fit refuses.
  EXPECT_FALSE(ComputeFaceBoundingBox(three, 2.2f, 1.66f, 1.66f, 1.66f, &box));
  EXPECT_EQ(box.min_x, 1);
  // Three landmarks are enough for the rotation's determinant test.
  Eigen::Vector3f model = Eigen::Vector3f::Zero(), image = Eigen::Vector3f::Zero();
  Eigen::Matrix3f transform, rotation;
  // The centres start at zero because the call adds into them before averaging.
  EXPECT_TRUE(ComputeFaceRotationMatrix(kRefFaceShape, three, &model, &image, &transform,
                                        &rotation));
}

TEST(ComputeFacePoseTest, RecoversRollAndPan) {
  struct Case { double pan, roll; };
  for (const Case& c : {Case{0, 0}, Case{0, 0.5}, Case{0, -0.3}, Case{0.4, 0},
                        Case{-0.4, 0}, Case{0.3, 0.2}}) {
    for (float scale : {4.0f, 40.0f}) {
      // Starting at 9, outside any angle range, makes an unwritten result fail the checks.
      double pan = 9, tilt = 9, roll = 9;
      ASSERT_TRUE(ComputeFacePose(Project(kSixPoints, c.pan, c.roll, scale, 50, 60), &pan,
                                  &tilt, &roll));
      EXPECT_NEAR(roll, c.roll, 0.02) << c.pan << " " << c.roll << " " << scale;
      // Pan comes back negated, so Project turns the face in the opposite sense to the pose's pan.
      EXPECT_NEAR(pan, -c.pan, 0.02) << c.pan << " " << c.roll << " " << scale;
      // No tilt is applied, so tilt must stay near zero. Passing at scales 4 and 40 shows the
      // angles don't depend on size.
      EXPECT_NEAR(tilt, 0, 0.02) << c.pan << " " << c.roll << " " << scale;
    }
  }
}

// Both matrices have a zero bottom-right entry, and the expected values fix the angles
// ComputePoseAngles returns for them.
TEST(ComputePoseAnglesTest, DegenerateRows) {
  Eigen::Matrix3f sideways;
  sideways << 1, 0, 0, 0, 1, 0, 1, 0, 0;  // R22 = 0, n > 0
  Eigen::Matrix3f vertical;
  vertical << 0, 0, 1, 0, 0, 1, 0, -1, 0;  // R22 = 0, n = 0
  double pan, tilt, roll;
  ComputePoseAngles(sideways, &pan, &tilt, &roll);
  EXPECT_DOUBLE_EQ(pan, M_PI);
  EXPECT_DOUBLE_EQ(tilt, 0);
  ComputePoseAngles(vertical, &pan, &tilt, &roll);
  EXPECT_DOUBLE_EQ(pan, 0);
  EXPECT_DOUBLE_EQ(tilt, M_PI);
  EXPECT_DOUBLE_EQ(roll, std::atan2(-1.0, -1.0));
}

}  // namespace
}  // namespace albumen_vision_face_util
