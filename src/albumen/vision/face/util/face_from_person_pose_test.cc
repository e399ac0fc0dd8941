/*
 * Tests FaceFromPersonPose and PoseFace on synthetic persons built from a frontal head template.
 * The cases cover landmark types and order with the left/right swap, integer truncation of
 * centres, the box's aspect ratio and near-zero pose angles, and low sides clamped in the clipped
 * box only. They also check that a repeated nose is listed but fitted once, that PoseFace::Fit
 * agrees with FaceFromPersonPose, and the two FAILED_PRECONDITION messages.
 */
#include "albumen/vision/face/util/face_from_person_pose.h"

#include "albumen/vision/face/util/face_geometry.h"
#include "gtest/gtest.h"

namespace quillon {
namespace {

using Person = PersonDetection::PersonLandmark;

// Appends, so the order of the calls is the order the face's landmarks come out in.
void AddLandmark(Person::LandmarkType type, float x, float y, PersonDetection* person) {
  Person* landmark = person->add_landmarks();
  landmark->set_type(type);
  landmark->mutable_center()->set_x(x);
  landmark->mutable_center()->set_y(y);
}

// Head keypoints at the reference face's x and y, scaled by 10 and moved to
// (cx, cy); the person's left eye and ear at the larger x.
PersonDetection FrontalPerson(float cx, float cy) {
  PersonDetection person;
  AddLandmark(Person::NOSE, cx, cy + 1.801f, &person);
  AddLandmark(Person::LEFT_EYE, cx + 10, cy - 9.704f, &person);
  AddLandmark(Person::RIGHT_EYE, cx - 10, cy - 9.704f, &person);
  AddLandmark(Person::LEFT_EAR, cx + 22.336f, cy + 0.892f, &person);
  AddLandmark(Person::RIGHT_EAR, cx - 22.349f, cy + 0.892f, &person);
  // A body keypoint: it makes six landmarks in all but does not reach the face.
  AddLandmark(Person::LEFT_SHOULDER, cx + 40, cy + 60, &person);
  return person;
}

TEST(FaceFromPersonPoseTest, FrontalHeadGivesAnUprightFace) {
  FaceDetection face;
  ASSERT_TRUE(FaceFromPersonPose(FrontalPerson(200, 150), &face).ok());
  ASSERT_EQ(face.landmarks_size(), 5);
  // The person's order (nose, left eye, right eye, left ear, right ear), with left and right
  // swapped.
  EXPECT_EQ(face.landmarks(0).type(), facenet::NOSE_TIP);
  EXPECT_EQ(face.landmarks(1).type(), facenet::RIGHT_EYE);
  EXPECT_EQ(face.landmarks(2).type(), facenet::LEFT_EYE);
  EXPECT_EQ(face.landmarks(3).type(), facenet::RIGHT_EAR_TRAGION);
  EXPECT_EQ(face.landmarks(4).type(), facenet::LEFT_EAR_TRAGION);
  // 200 + 10: the person's left eye, now the face's right.
  EXPECT_EQ(face.landmarks(1).center().x(), 210);
  EXPECT_EQ(face.landmarks(1).center().y(), 140);  // 140.296 truncated
  const Rect& box = face.bounding_box();
  const float width = box.x_max() - box.x_min(), height = box.y_max() - box.y_min();
  // Height over width is (top + bottom) / (left + right) of the box scales, because the fitted
  // size cancels; the tolerance absorbs truncation to int.
  EXPECT_NEAR(height / width, (2.2 + 1.66) / (1.66 + 1.66), 0.03);
  // The head is nearly symmetric, so each angle is near zero.
  EXPECT_NEAR(face.pan_angle(), 0, 0.5);
  EXPECT_NEAR(face.tilt_angle(), 0, 0.5);
  EXPECT_NEAR(face.roll_angle(), 0, 0.5);
  // Nothing here is negative, so the clamp leaves the two boxes equal.
  EXPECT_EQ(face.unclipped_bounding_box().x_min(), box.x_min());
}

TEST(FaceFromPersonPoseTest, LowSidesAreClampedOnlyInTheClippedBox) {
  FaceDetection face;
  // With the centre at (5, 5), the right ear lies near x -17.3 and the eyes near y -4.7, so the
  // fitted box starts below 0.
  ASSERT_TRUE(FaceFromPersonPose(FrontalPerson(5, 5), &face).ok());
  EXPECT_EQ(face.bounding_box().x_min(), 0);
  EXPECT_EQ(face.bounding_box().y_min(), 0);
  EXPECT_LT(face.unclipped_bounding_box().x_min(), 0);
  EXPECT_LT(face.unclipped_bounding_box().y_min(), 0);
  // Clamping touches only the low sides.
  EXPECT_EQ(face.bounding_box().x_max(), face.unclipped_bounding_box().x_max());
}

TEST(FaceFromPersonPoseTest, RepeatedNoseIsListedButFittedOnce) {
  PersonDetection person = FrontalPerson(200, 150);
  // A second nose, appended last at the origin.
  AddLandmark(Person::NOSE, 0, 0, &person);
  FaceDetection face, reference;
  ASSERT_TRUE(FaceFromPersonPose(person, &face).ok());
  ASSERT_TRUE(FaceFromPersonPose(FrontalPerson(200, 150), &reference).ok());
  // It is listed as the sixth landmark, yet the box matches the reference byte for byte, so only
  // the first nose was fitted.
  EXPECT_EQ(face.landmarks_size(), 6);
  EXPECT_EQ(face.landmarks(5).type(), facenet::NOSE_TIP);
  EXPECT_EQ(face.bounding_box().SerializeAsString(),
            reference.bounding_box().SerializeAsString());
}

TEST(PoseFaceTest, BoxIsTheBoxOfTheDerivedFace) {
  // The left eye and ear are moved inward, from 310 and about 322 to 306 and 309.
  PersonDetection turned = FrontalPerson(300, 200);
  turned.mutable_landmarks(1)->mutable_center()->set_x(306);  // left eye
  turned.mutable_landmarks(3)->mutable_center()->set_x(309);  // left ear
  PersonDetection three_on_head;
  AddLandmark(Person::NOSE, 1, 1, &three_on_head);
  AddLandmark(Person::LEFT_EYE, 2, 1, &three_on_head);
  AddLandmark(Person::RIGHT_EYE, 0, 1, &three_on_head);
  AddLandmark(Person::LEFT_KNEE, 2, 50, &three_on_head);
  PersonDetection collinear;  // a degenerate fit
  AddLandmark(Person::NOSE, 10, 10, &collinear);
  AddLandmark(Person::LEFT_EYE, 10, 10, &collinear);
  AddLandmark(Person::RIGHT_EYE, 10, 10, &collinear);
  AddLandmark(Person::LEFT_EAR, 10, 10, &collinear);
  // The loop requires only that Fit and FaceFromPersonPose agree in status code and, on success,
  // in box. It covers ordinary heads, a box past 0, a head wholly at negative x, a failing head
  // count and a degenerate fit, whatever that fit's outcome.
  for (const PersonDetection& person :
       {FrontalPerson(200, 150), FrontalPerson(5, 5), FrontalPerson(-40, 300),
        turned, three_on_head, collinear}) {
    FaceDetection face;
    const absl::Status status = FaceFromPersonPose(person, &face);
    const absl::StatusOr<PoseFace> fit = PoseFace::Fit(person);
    // DebugString names the person that broke agreement.
    ASSERT_EQ(fit.status().code(), status.code()) << person.DebugString();
    if (status.ok()) {
      EXPECT_EQ(fit->box().SerializeAsString(),
                face.bounding_box().SerializeAsString())
          << person.DebugString();
    }
  }
}

// The first case fails the count of all landmarks. The second has thirteen landmarks but only
// three on the head. Messages are compared exactly, so they must change together with Fit's.
TEST(FaceFromPersonPoseTest, TooFewLandmarks) {
  PersonDetection three_in_all;
  AddLandmark(Person::NOSE, 1, 1, &three_in_all);
  AddLandmark(Person::LEFT_EYE, 2, 1, &three_in_all);
  AddLandmark(Person::RIGHT_EYE, 0, 1, &three_in_all);
  PersonDetection three_on_head = three_in_all;
  for (int i = 0; i < 10; ++i) AddLandmark(Person::LEFT_KNEE, i, 50, &three_on_head);
  struct Case { const PersonDetection* person; const char* message; };
  for (const Case& c : {Case{&three_in_all, "Insufficient number of pose landmarks."},
                        Case{&three_on_head,
                             "Insufficient number of recovered pose landmarks on head."}}) {
    FaceDetection face;
    const absl::Status status = FaceFromPersonPose(*c.person, &face);
    EXPECT_EQ(status.code(), absl::StatusCode::kFailedPrecondition);
    EXPECT_EQ(status.message(), c.message);
  }
}

}  // namespace
}  // namespace quillon
