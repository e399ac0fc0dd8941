#include "vision/face/tessary/whole_person/person_face_associator.h"

#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "vision/face/tessary/whole_person/person_face_overlap_associator.h"

namespace vision_face_tessary::whole_person {
namespace {

using ::testing::ElementsAre;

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
  EXPECT_EQ(associator.ComputeAssociation(Face(Box(0, 0, 9, 9), 0),
                                          Person(Box(0, 5, 100, 5), 0)),
            0);
}

// Faces 0 and 1 both inside person 0 (face 0 higher), face 2 alone; person 1
// has no face.
ImageMetadata TwoFacesInOnePerson() {
  ImageMetadata image;
  *image.add_original_faces() = Face(Box(40, 10, 59, 29), 0);
  *image.add_original_faces() = Face(Box(40, 100, 59, 119), 1);
  *image.add_original_faces() = Face(Box(500, 10, 519, 29), 2);
  *image.add_original_persons() = Person(Box(0, 0, 100, 400), 3);
  *image.add_original_persons() = Person(Box(800, 0, 900, 400), 4);
  return image;
}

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
  EXPECT_THAT(Groups(image), ElementsAre(std::pair(0, 3), std::pair(1, -1),
                                         std::pair(2, -1), std::pair(-1, 4)));
  EXPECT_GT(image.persons_with_parts(0).face_person_attachment_score(), 0.9);
}

TEST(PersonFaceAssociatorTest, NonconflictingLinksOnlyUnambiguousPairs) {
  ImageMetadata image = TwoFacesInOnePerson();
  ASSERT_TRUE(PersonFaceOverlapAssociator(Mode(LINK_ONLY_NONCONFLICTING))
                  .AssociateToImageMetadata(&image)
                  .ok());
  EXPECT_THAT(Groups(image), ElementsAre(std::pair(0, -1), std::pair(1, -1),
                                         std::pair(2, -1), std::pair(-1, 3),
                                         std::pair(-1, 4)));
}

TEST(PersonFaceAssociatorTest, ThresholdKeepsEqualScores) {
  // Containment 1 at the very bottom: c (1 + v) / 2 with v = 0 is 0.5.
  ImageMetadata image;
  *image.add_original_faces() = Face(Box(40, 380, 59, 420), 0);
  *image.add_original_persons() = Person(Box(0, 0, 100, 400), 1);
  image.mutable_original_faces(0)->mutable_bounding_box()->set_y_max(400);
  image.mutable_original_faces(0)->mutable_bounding_box()->set_y_min(400);
  ASSERT_TRUE(PersonFaceOverlapAssociator(Mode(LINK_HUNGARIAN))
                  .AssociateToImageMetadata(&image)
                  .ok());
  EXPECT_THAT(Groups(image), ElementsAre(std::pair(0, 1)));

  AssociationConfig stricter = Mode(LINK_HUNGARIAN);
  stricter.set_association_threshold(0.5001);
  ASSERT_TRUE(
      PersonFaceOverlapAssociator(stricter).AssociateToImageMetadata(&image).ok());
  EXPECT_THAT(Groups(image), ElementsAre(std::pair(0, -1), std::pair(-1, 1)));
}

TEST(PersonFaceAssociatorTest, PersonsBelowTheConfidenceTakeNoPart) {
  ImageMetadata image = TwoFacesInOnePerson();
  image.mutable_original_persons(0)->set_confidence(0.2);
  AssociationConfig config = Mode(LINK_HUNGARIAN);
  config.set_person_confidence_threshold(0.5);
  ASSERT_TRUE(
      PersonFaceOverlapAssociator(config).AssociateToImageMetadata(&image).ok());
  EXPECT_THAT(Groups(image), ElementsAre(std::pair(0, -1), std::pair(1, -1),
                                         std::pair(2, -1), std::pair(-1, 4)));
}

TEST(PersonFaceAssociatorTest, ClusterIdsGiveIdentities) {
  ImageMetadata image;
  image.set_id(42);
  *image.add_original_faces() = Face(Box(40, 10, 59, 29), 5);
  image.mutable_original_faces(0)->set_original_face_cluster_id(9);
  image.mutable_original_faces(0)->set_original_face_kernel_id(11);
  ASSERT_TRUE(PersonFaceOverlapAssociator(Mode(LINK_HUNGARIAN))
                  .AssociateToImageMetadata(&image)
                  .ok());
  const PersonIdentity& identity = image.persons_with_parts(0).identity();
  EXPECT_EQ(identity.person_id_source(), PersonIdentity::FACENET);
  EXPECT_EQ(identity.source_image_id(), 42);
  EXPECT_EQ(identity.source_box_id(), 5);
  EXPECT_EQ(identity.associated_person_id(), 9);
  EXPECT_EQ(identity.associated_kernel_id(), 11);
}

TEST(AssociatorTest, AssignmentChecksItsArguments) {
  using Base = Associator<FaceBoxInfo, PersonBoxInfo>;
  std::vector<int> rows;
  std::vector<int> cols;
  std::vector<double> scores;
  EXPECT_EQ(Base::AssignIndexesHungarian({}, &rows, &cols, &scores).code(),
            absl::StatusCode::kInternal);
  EXPECT_EQ(Base::AssignIndexesUnique({{1}}, nullptr, &cols, &scores).code(),
            absl::StatusCode::kInternal);
}

}  // namespace
}  // namespace vision_face_tessary::whole_person
