/*
 * Tests the attachment flow on hand-built images: the overlap score's formula, how the Hungarian
 * and only-nonconflicting modes pair faces with persons, the association and person-confidence
 * thresholds, cluster identities, and that an attachment's declared ReadParts lets the detection
 * conversion keep what its score needs. A nose-keypoint subclass shows a new attachment built on
 * the base class, and a second block checks the pose score against a person with head keypoints.
 */
#include "vision/face/tessary/whole_person/person_face_associator.h"

#include <tuple>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "albumen/vision/face/util/face_from_person_pose.h"
#include "vision/face/tessary/core/rect_utils.h"
#include "vision/face/tessary/whole_person/detection_conversions.h"
#include "vision/face/tessary/whole_person/person_face_overlap_associator.h"
#include "vision/face/tessary/whole_person/pose_face_associator.h"

namespace vision_face_tessary::whole_person {
namespace {

using ::testing::ElementsAre;

// Builds a rect from its corners; the expected overlap values here count x_max and y_max as
// inside, so a 30..69 face is 40 wide and 390..410 is 21 rows.
vision_face_tessary_core::Rect Box(int x_min, int y_min, int x_max,
                                   int y_max) {
  vision_face_tessary_core::Rect r;
  r.set_x_min(x_min);
  r.set_y_min(y_min);
  r.set_x_max(x_max);
  r.set_y_max(y_max);
  return r;
}

FaceBoxInfo Face(const vision_face_tessary_core::Rect& box, int box_id) {
  FaceBoxInfo face;
  *face.mutable_bounding_box() = box;
  face.set_box_id(box_id);
  return face;
}

PersonBoxInfo Person(const vision_face_tessary_core::Rect& box, int box_id) {
  PersonBoxInfo person;
  *person.mutable_bounding_box() = box;
  person.set_box_id(box_id);
  return person;
}

// Only the mode is set, so the thresholds and the vertical preference weight keep their proto
// defaults; the (1 + v) / 2 expectations below correspond to a weight of 1.
AssociationConfig Mode(AssociationMode mode) {
  AssociationConfig config;
  config.set_association_mode(mode);
  return config;
}

TEST(PersonFaceOverlapAssociatorTest, Score) {
  const PersonFaceOverlapAssociator associator(Mode(LINK_HUNGARIAN));
  const PersonBoxInfo person = Person(Box(0, 0, 100, 400), 0);
  struct Case {
    const char* name;
    vision_face_tessary_core::Rect face;
    double want;
  };
  // Case 1: c = 1, so (1 + 0.95) / 2 = 0.975. Case 2: centre (390 + 410) / 2 = 400 gives v = 0,
  // and rows 390..400 are 11 of 21, so c = 11/21. Case 3: no overlap, c = 0.
  const Case cases[] = {
      // Centre y 20: v = 380 / 400.
      {"inside, near the top", Box(30, 10, 69, 30), (1 + 380.0 / 400) / 2},
      // Half the face below the person, centre on the bottom edge.
      {"centre on the bottom edge", Box(30, 390, 69, 410), 11.0 / 21 / 2},
      {"outside", Box(200, 10, 240, 30), 0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(associator.ComputeAssociation(Face(c.face, 0), person), c.want,
                1e-9)
        << c.name;
  }
  // A person from y 5 to 5 has zero height, which hits the early return and scores 0 whatever the
  // overlap.
  EXPECT_EQ(associator.ComputeAssociation(Face(Box(0, 0, 9, 9), 0),
                                          Person(Box(0, 5, 100, 5), 0)),
            0);
}

// Faces 0 and 1 both inside person 0 (face 0 higher), face 2 alone; person 1
// has no face.
ImageMetadata TwoFacesInOnePerson() {
  // Face 0's centre 19.5 scores (1 + 380.5/400) / 2 ≈ 0.976, face 1's centre 109.5 scores ≈ 0.863;
  // face 2 and person 4 overlap nothing, so they score 0 with everything.
  ImageMetadata image;
  *image.add_original_faces() = Face(Box(40, 10, 59, 29), 0);
  *image.add_original_faces() = Face(Box(40, 100, 59, 119), 1);
  *image.add_original_faces() = Face(Box(500, 10, 519, 29), 2);
  *image.add_original_persons() = Person(Box(0, 0, 100, 400), 3);
  *image.add_original_persons() = Person(Box(800, 0, 900, 400), 4);
  return image;
}

// Reduces the written groups to (face box id, person box id) pairs in output order, -1 for a
// missing side, so expectations read as box ids rather than indexes.
std::vector<std::pair<int, int>> Groups(const ImageMetadata& image) {
  std::vector<std::pair<int, int>> groups;
  for (const PersonWithParts& group : image.persons_with_parts()) {
    groups.emplace_back(group.has_face() ? group.face().box_id() : -1,
                        group.has_person() ? group.person().box_id() : -1);
  }
  return groups;
}

TEST(PersonFaceAssociatorTest, HungarianLinksTheBetterFace) {
  ImageMetadata image = TwoFacesInOnePerson();
  ASSERT_TRUE(PersonFaceOverlapAssociator(Mode(LINK_HUNGARIAN))
                  .AssociateToImageMetadata(&image)
                  .ok());
  // Face 0 outscores face 1 for person 3 and takes it; faces 1 and 2 stay alone, and person 4
  // comes last as a person-only group.
  EXPECT_THAT(Groups(image), ElementsAre(std::pair(0, 3), std::pair(1, -1),
                                         std::pair(2, -1), std::pair(-1, 4)));
  // About 0.976, the score traced for face 0, stored on its group.
  EXPECT_GT(image.persons_with_parts(0).face_person_attachment_score(), 0.9);
}

TEST(PersonFaceAssociatorTest, NonconflictingLinksOnlyUnambiguousPairs) {
  ImageMetadata image = TwoFacesInOnePerson();
  ASSERT_TRUE(PersonFaceOverlapAssociator(Mode(LINK_ONLY_NONCONFLICTING))
                  .AssociateToImageMetadata(&image)
                  .ok());
  // Person 3 is contested by faces 0 and 1, so this mode links neither, and both persons become
  // person-only groups after the three faces.
  EXPECT_THAT(Groups(image), ElementsAre(std::pair(0, -1), std::pair(1, -1),
                                         std::pair(2, -1), std::pair(-1, 3),
                                         std::pair(-1, 4)));
}

TEST(PersonFaceAssociatorTest, ThresholdKeepsEqualScores) {
  // Containment 1 at the very bottom: c (1 + v) / 2 with v = 0 is 0.5.
  ImageMetadata image;
  *image.add_original_faces() = Face(Box(40, 380, 59, 420), 0);
  *image.add_original_persons() = Person(Box(0, 0, 100, 400), 1);
  // The face is reshaped to the single row y = 400, the person's bottom edge, which still counts
  // as inside it.
  image.mutable_original_faces(0)->mutable_bounding_box()->set_y_max(400);
  image.mutable_original_faces(0)->mutable_bounding_box()->set_y_min(400);
  ASSERT_TRUE(PersonFaceOverlapAssociator(Mode(LINK_HUNGARIAN))
                  .AssociateToImageMetadata(&image)
                  .ok());
  // With the default threshold the 0.5 score still links.
  EXPECT_THAT(Groups(image), ElementsAre(std::pair(0, 1)));

  AssociationConfig stricter = Mode(LINK_HUNGARIAN);
  stricter.set_association_threshold(0.5001);
  // Reusing the image works because AssociateToImageMetadata clears persons_with_parts first; at
  // 0.5001 the pair is dropped and each side gets its own group.
  ASSERT_TRUE(
      PersonFaceOverlapAssociator(stricter).AssociateToImageMetadata(&image).ok());
  EXPECT_THAT(Groups(image), ElementsAre(std::pair(0, -1), std::pair(-1, 1)));
}

TEST(PersonFaceAssociatorTest, PersonsBelowTheConfidenceTakeNoPart) {
  ImageMetadata image = TwoFacesInOnePerson();
  // 0.2 is below the 0.5 threshold set next, so person 3 takes no part; person 4 has no confidence
  // and still does.
  image.mutable_original_persons(0)->set_confidence(0.2);
  AssociationConfig config = Mode(LINK_HUNGARIAN);
  config.set_person_confidence_threshold(0.5);
  ASSERT_TRUE(
      PersonFaceOverlapAssociator(config).AssociateToImageMetadata(&image).ok());
  // Person 3 appears in no group at all, not even a person-only one, since Attach filters it out
  // before association.
  EXPECT_THAT(Groups(image), ElementsAre(std::pair(0, -1), std::pair(1, -1),
                                         std::pair(2, -1), std::pair(-1, 4)));
}

TEST(PersonFaceAssociatorTest, ClusterIdsGiveIdentities) {
  ImageMetadata image;
  // Distinct ids let each identity field be traced to its source: image 42, box 5, cluster 9,
  // kernel 11.
  image.set_id(42);
  *image.add_original_faces() = Face(Box(40, 10, 59, 29), 5);
  image.mutable_original_faces(0)->set_original_face_cluster_id(9);
  image.mutable_original_faces(0)->set_original_face_kernel_id(11);
  ASSERT_TRUE(PersonFaceOverlapAssociator(Mode(LINK_HUNGARIAN))
                  .AssociateToImageMetadata(&image)
                  .ok());
  // With no persons, the only group is the face alone, and its identity comes from the face's
  // cluster and kernel ids.
  const PersonIdentity& identity = image.persons_with_parts(0).identity();
  EXPECT_EQ(identity.person_id_source(), PersonIdentity::FACENET);
  EXPECT_EQ(identity.source_image_id(), 42);
  EXPECT_EQ(identity.source_box_id(), 5);
  EXPECT_EQ(identity.associated_person_id(), 9);
  EXPECT_EQ(identity.associated_kernel_id(), 11);
}

// A new attachment that reads the persons' keypoints: a face goes with the
// person whose nose lies in it.
class NoseInFaceAssociator : public PersonFaceAssociator {
 public:
  using PersonFaceAssociator::PersonFaceAssociator;
  // Scores 1 when any NOSE keypoint lies in the face box, edges included, else 0; ReadParts is not
  // overridden, so it inherits kAll.
  double ComputeAssociation(const FaceBoxInfo& face,
                            const PersonBoxInfo& person) const override {
    const vision_face_tessary_core::Rect& box = face.bounding_box();
    for (const PersonLandmark& landmark : person.person_landmarks()) {
      if (landmark.type() == PersonLandmark::NOSE &&
          box.x_min() <= landmark.center_x() &&
          landmark.center_x() <= box.x_max() &&
          box.y_min() <= landmark.center_y() &&
          landmark.center_y() <= box.y_max()) {
        return 1;
      }
    }
    return 0;
  }
};

TEST(PersonFaceAssociatorTest, AttachmentsDeclareWhatTheyRead) {
  const PersonFaceOverlapAssociator overlap(Mode(LINK_HUNGARIAN));
  const PoseFaceAssociator pose(Mode(LINK_HUNGARIAN));
  const NoseInFaceAssociator nose(Mode(LINK_HUNGARIAN));
  // The overlap associator needs boxes only; pose and the nose subclass read keypoints, so they
  // declare everything.
  EXPECT_EQ(overlap.ReadParts(), quillon::ConvertedParts::kBoxes);
  EXPECT_EQ(pose.ReadParts(), quillon::ConvertedParts::kAll);
  EXPECT_EQ(nose.ReadParts(), quillon::ConvertedParts::kAll);
}

TEST(PersonFaceAssociatorTest, NewAttachmentGetsWhatItReads) {
  // The face lies outside the person box; only the nose keypoint links them.
  std::vector<quillon::Detection> detections(2);
  quillon::Rect* face_box =
      detections[0].mutable_face_detection()->mutable_bounding_box();
  // The face spans 500..539 by 100..139, right of the person box that ends at x 299, so an overlap
  // score would be 0; the nose at (520, 120) lies inside the face.
  face_box->set_x_min(500);
  face_box->set_y_min(100);
  face_box->set_x_max(539);
  face_box->set_y_max(139);
  // Only the maxima are set, so the person box runs from the default minima to (299, 599).
  quillon::PersonDetection* person = detections[1].mutable_person_detection();
  person->mutable_bounding_box()->set_x_max(299);
  person->mutable_bounding_box()->set_y_max(599);
  quillon::PersonDetection::PersonLandmark* nose = person->add_landmarks();
  nose->set_type(quillon::PersonDetection::PersonLandmark::NOSE);
  nose->mutable_center()->set_x(520);
  nose->mutable_center()->set_y(120);

  const NoseInFaceAssociator attachment(Mode(LINK_HUNGARIAN));
  absl::btree_map<int, ImageMetadata> images;
  // The conversion is given the attachment's ReadParts, so the person's nose keypoint reaches the
  // ImageMetadata that the score reads.
  ASSERT_TRUE(quillon::DetectionsToImageMetadata(detections, {}, &images,
                                                 attachment.ReadParts())
                  .ok());
  const absl::StatusOr<std::vector<PersonFaceAssociator::Group>> groups =
      attachment.Attach(images[0]);
  ASSERT_TRUE(groups.ok()) << groups.status();
  // One group means face 0 and person 0 were linked, instead of a face-only and a person-only
  // group.
  ASSERT_EQ(groups->size(), 1);
  EXPECT_EQ((*groups)[0].face, 0);
  EXPECT_EQ((*groups)[0].person, 0);
}

TEST(AssociatorTest, AssignmentChecksItsArguments) {
  using Base = Associator<FaceBoxInfo, PersonBoxInfo>;
  std::vector<int> rows;
  std::vector<int> cols;
  std::vector<double> scores;
  // An empty score matrix and a null output vector are each rejected with kInternal.
  EXPECT_EQ(Base::AssignIndexesHungarian({}, &rows, &cols, &scores).code(),
            absl::StatusCode::kInternal);
  EXPECT_EQ(Base::AssignIndexesUnique({{1}}, nullptr, &cols, &scores).code(),
            absl::StatusCode::kInternal);
}

}  // namespace
}  // namespace vision_face_tessary::whole_person

namespace vision_face_tessary::whole_person {
namespace {

// A person at (100..299, 100..599) with head keypoints of a face seen from
// the front, about 40 pixels wide, centred at (200, 140).
PersonBoxInfo PosedPerson() {
  // The head keypoints fall inside the plain face box (180..219 by 120..159) used below; the hip
  // lies far below the head.
  PersonBoxInfo person = Person(Box(100, 100, 299, 599), 1);
  const std::tuple<PersonLandmark::LandmarkType, int, int> points[] = {
      {PersonLandmark::NOSE, 200, 145},     {PersonLandmark::LEFT_EYE, 210, 135},
      {PersonLandmark::RIGHT_EYE, 190, 135}, {PersonLandmark::LEFT_EAR, 222, 140},
      {PersonLandmark::RIGHT_EAR, 178, 140}, {PersonLandmark::LEFT_HIP, 230, 350},
  };
  for (const auto& [type, x, y] : points) {
    PersonLandmark* landmark = person.add_person_landmarks();
    landmark->set_type(type);
    landmark->set_center_x(x);
    landmark->set_center_y(y);
    landmark->set_score(0.9f);
  }
  return person;
}

// Appends one face-params landmark at (x, y); repeated calls add points rather than replacing
// them.
void AddLandmark(FaceBoxInfo* face,
                 albumen_vision_service_face::FaceParams::LandmarkPosition::
                     Landmark type,
                 int x, int y) {
  auto* position = face->mutable_face_params()->add_landmark_positions();
  position->set_landmark(type);
  position->set_x(x);
  position->set_y(y);
}

TEST(PoseFaceAssociatorTest, Score) {
  using Position = albumen_vision_service_face::FaceParams::LandmarkPosition;
  const PoseFaceAssociator pose(Mode(LINK_HUNGARIAN));
  const PersonFaceOverlapAssociator overlap(Mode(LINK_HUNGARIAN));
  const FaceBoxInfo plain = Face(Box(180, 120, 219, 159), 0);

  // A person without keypoints: 0.6 of the overlap score.
  const PersonBoxInfo poseless = Person(Box(100, 100, 299, 599), 1);
  // The face lies inside the poseless person with centre y 139.5 in a box 499 tall, so with weight
  // 1 the overlap score is (1 + 459.5/499) / 2 ≈ 0.960 and the pose score ≈ 0.576.
  EXPECT_DOUBLE_EQ(pose.ComputeAssociation(plain, poseless),
                   0.6 * overlap.ComputeAssociation(plain, poseless));

  // Face landmarks on the person's head keypoints (the face's left eye is
  // the person's right eye): 1.
  FaceBoxInfo landmarked = plain;
  // All three points coincide with PosedPerson's keypoints, so the mean distance is 0, well under
  // the fifth-of-the-face knee.
  AddLandmark(&landmarked, Position::LEFT_EYE, 190, 135);
  AddLandmark(&landmarked, Position::RIGHT_EYE, 210, 135);
  AddLandmark(&landmarked, Position::NOSE_TIP, 200, 145);
  EXPECT_DOUBLE_EQ(pose.ComputeAssociation(landmarked, PosedPerson()), 1);

  // Mean distance of 40 pixels, the face's full size: 0.
  FaceBoxInfo shifted = plain;
  // Only the nose tip, 40 pixels right of the person's nose at (200, 145); 40 over the face size
  // is at least 1, which the score clamps to 0.
  AddLandmark(&shifted, Position::NOSE_TIP, 240, 145);
  EXPECT_DOUBLE_EQ(pose.ComputeAssociation(shifted, PosedPerson()), 0);

  // Landmarks none of which is a head keypoint: distance 0, score 1.
  FaceBoxInfo mouth_only = plain;
  // A mouth point matches no head keypoint, so nothing is compared.
  AddLandmark(&mouth_only, Position::MOUTH_CENTER, 500, 500);
  EXPECT_DOUBLE_EQ(pose.ComputeAssociation(mouth_only, PosedPerson()), 1);

  // No face landmarks: 0.99 of the overlap ratio with the derived face box.
  quillon::PersonDetection person;
  // The expected value is rebuilt through the same conversion and FaceFromPersonPose the
  // associator calls, so the test checks the 0.99 factor and not the derived box's coordinates.
  quillon::PersonBoxInfoToPersonDetection(PosedPerson(), &person);
  quillon::FaceDetection derived;
  ASSERT_TRUE(quillon::FaceFromPersonPose(person, &derived).ok());
  const double want =
      0.99 * vision_face_tessary_core::rect_utils::ComputeOverlapRatio(
                 plain.bounding_box(),
                 quillon::QuillonRectToTessaryRect(derived.bounding_box()));
  // Ensures the derived box really overlaps the face, so a score of 0 would fail the next check.
  EXPECT_GT(want, 0.1);
  EXPECT_DOUBLE_EQ(pose.ComputeAssociation(plain, PosedPerson()), want);
}

}  // namespace
}  // namespace vision_face_tessary::whole_person
