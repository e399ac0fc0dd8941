/*
 * Pins AppearanceAssociator's arithmetic with hand-worked cases on a configuration of one
 * face-embedding and one head-pose associator. The cases cover the neutral exits, the last
 * embedding answer winning, filtering by kind, dropped answers and Create's failure. It then
 * checks the common refusals that each of the seven detection associators must give. Faces are
 * built with a chosen roll and a four-component embedding so the expected values stay simple.
 */
#include "research/quillon/framework/track/associate/appearance_associator.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "research/quillon/framework/track/associate/face_embedding_associator.h"
#include "research/quillon/framework/track/associate/face_spatial_associator.h"
#include "research/quillon/framework/track/associate/face_thumbnail_associator.h"
#include "research/quillon/framework/track/associate/head_pose_associator.h"
#include "research/quillon/framework/track/associate/person_spatial_associator.h"
#include "research/quillon/framework/track/associate/person_torso_histogram_associator.h"
#include "research/quillon/framework/track/associate/pose_landmark_associator.h"
#include "research/quillon/framework/track/testing/detection_builders.h"

namespace quillon {
namespace {

using ::quillon::testing::Box;
using ::quillon::testing::FaceAt;
using ::quillon::testing::PersonAt;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using Kind = AppearanceAssociator::Kind;

// A face with roll, pan and tilt and an embedding of four int8 components
// after a 20-byte header.
Detection Face(const Rect& box, float roll, const std::vector<int>& body) {
  Detection detection = FaceAt(0, box);
  FaceDetection* face = detection.mutable_face_detection();
  face->set_roll_angle(roll);
  // Pan and tilt stay 0, so roll is the only pose angle that differs between test faces.
  face->set_pan_angle(0);
  face->set_tilt_angle(0);
  std::string bytes(20, '\0');
  // Each int becomes one signed byte appended after the zero header.
  for (int v : body) bytes.push_back(static_cast<char>(v));
  face->mutable_signature()->set_signature(bytes);
  return detection;
}

Appearance MakeAppearance(const std::vector<Detection>& detections) {
  Appearance appearance;
  for (const Detection& d : detections) *appearance.add_detections() = d;
  return appearance;
}

// Orthogonal embeddings have similarity 0.5; this neutral point maps it to
// 0.9.
double NeutralForScore09() {
  return std::exp(std::log(0.5) * std::log(0.5) / std::log(0.9));
}

// An embedding kind and a head-pose kind (whose weight is 0.1).
AppearanceAssociatorConfig EmbeddingAndHeadPose() {
  AppearanceAssociatorConfig config;
  config.add_detection_associator_config()
      ->mutable_face_embedding_associator_config()
      ->set_neutral_embedding_similarity(NeutralForScore09());
  config.add_detection_associator_config()
      ->mutable_head_pose_associator_config();
  return config;
}

// The dot product of kUnit and kOrthogonal is 0; kUnit against itself is the identical case.
const std::vector<int> kUnit = {64, 64, 64, 64};
const std::vector<int> kOrthogonal = {64, -64, 64, -64};

TEST(AppearanceAssociatorTest, WorkedExamples) {
  const auto associator = *AppearanceAssociator::Create(EmbeddingAndHeadPose());
  const Detection face = Face(Box(0, 0, 19, 19), 0, kUnit);
  // Roll 20 degrees apart is the neutral difference: head-pose score 0.5.
  const Detection turned = Face(Box(0, 0, 19, 19), 20, kOrthogonal);
  // 2.5 face widths away: the embedding kind answers (0, 0).
  const Detection far = Face(Box(50, 0, 69, 19), 20, kUnit);
  // A person, of a different kind from every face, for the no-pair cases.
  const Detection person = PersonAt(0, Box(0, 0, 39, 79));
  struct Case {
    const char* name;
    Appearance a;
    Appearance b;
    double want;
  };
  // The face cases each pair one face with one face, so the head-pose answer alone makes combined:
  // 1 for the same roll, 0.5 for 20 degrees apart.
  const Case cases[] = {
      {"first without detections", Appearance(), MakeAppearance({face}), 0.5},
      {"second without detections", MakeAppearance({face}), Appearance(), 0.5},
      {"no pair of one kind", MakeAppearance({face}), MakeAppearance({person}),
       0.5},
      {"embedding (0, 0)", MakeAppearance({face}), MakeAppearance({far}),
       (0 + 0.5) / (0 + 1)},
      {"embedding (10, 9) against c = 0.5", MakeAppearance({face}),
       MakeAppearance({turned}), (9 + 0.5) / 11},
      {"identical", MakeAppearance({face}), MakeAppearance({face}),
       (10 + 1.0) / 11},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(associator->Associate(c.a, c.b), c.want, 1e-9) << c.name;
  }
  // The same (9 + 0.5) / 11 written as a decimal, about 0.8636.
  EXPECT_NEAR(
      associator->Associate(MakeAppearance({face}), MakeAppearance({turned})),
      0.8636, 5e-5);
}

TEST(AppearanceAssociatorTest, LastEmbeddingAnswerWinsOtherAnswersAreSummed) {
  const auto associator = *AppearanceAssociator::Create(EmbeddingAndHeadPose());
  const Detection face = Face(Box(0, 0, 19, 19), 0, kUnit);
  const Detection far = Face(Box(50, 0, 69, 19), 40, kUnit);
  // face-face: embedding (10, 10), head pose 1; face-far: embedding (0, 0),
  // head pose 0.5 exp(-5). The later (0, 0) replaces (10, 10).
  const double c = (1 + 0.5 * std::exp(-5)) / 2;
  // far is the last detection of the second appearance, so its (0, 0) embedding answer is the one
  // kept and the result reduces to combined.
  EXPECT_NEAR(associator->Associate(MakeAppearance({face}),
                                    MakeAppearance({face, far})),
              c, 1e-9);
  // In the other order the identical pair answers last.
  EXPECT_NEAR(associator->Associate(MakeAppearance({face}),
                                    MakeAppearance({far, face})),
              (10 + c) / 11, 1e-9);
}

TEST(AppearanceAssociatorTest, AsksOnlyTheGivenKinds) {
  const auto associator = *AppearanceAssociator::Create(EmbeddingAndHeadPose());
  const Appearance a = MakeAppearance({Face(Box(0, 0, 19, 19), 0, kUnit)});
  const Appearance b =
      MakeAppearance({Face(Box(0, 0, 19, 19), 20, kOrthogonal)});
  // Head pose alone: 20 degrees of roll gives 0.5, and no embedding answer is kept.
  EXPECT_NEAR(associator->Associate(
                  a, b, {DetectionAssociatorConfig::kHeadPoseAssociatorConfig}),
              0.5, 1e-9);
  // Embedding alone: weight stays 0, so combined falls back to 0.5, giving (9 + 0.5) / 11.
  EXPECT_NEAR(
      associator->Associate(
          a, b, {DetectionAssociatorConfig::kFaceEmbeddingAssociatorConfig}),
      (9 + 0.5) / 11, 1e-9);
  // An empty set asks no associator, so the neutral score comes back.
  EXPECT_NEAR(associator->Associate(a, b, {}), 0.5, 1e-9);
}

TEST(AppearanceAssociatorTest, FailedAndNonFiniteAnswersAreDropped) {
  AppearanceAssociatorConfig config;
  // Fails its weight check on every pair.
  config.add_detection_associator_config()
      ->mutable_face_spatial_associator_config()
      ->set_spatial_weight(0);
  // The head-pose entry still answers, which shows that the failing spatial entry is skipped
  // rather than ending the scoring.
  config.add_detection_associator_config()
      ->mutable_head_pose_associator_config();
  const auto associator = *AppearanceAssociator::Create(config);
  const Appearance a = MakeAppearance({Face(Box(0, 0, 19, 19), 0, kUnit)});
  // Roll 20 degrees apart: the head-pose score is 0.5.
  EXPECT_NEAR(associator->Associate(
                  a, MakeAppearance({Face(Box(0, 0, 19, 19), 20, kUnit)})),
              0.5, 1e-9);
  // Roll 10 degrees apart: the head-pose score 0.9375 is returned unchanged, being the only
  // weighted answer.
  EXPECT_NEAR(associator->Associate(
                  a, MakeAppearance({Face(Box(0, 0, 19, 19), 10, kUnit)})),
              0.9375, 1e-9);
  // A NaN angle gives a NaN likelihood, which never reaches the score.
  const double score = associator->Associate(
      a, MakeAppearance({Face(Box(0, 0, 19, 19), std::nanf(""), kUnit)}));
  // Exact equality holds because the neutral 0.5 is returned without any arithmetic.
  EXPECT_EQ(score, 0.5);
}

TEST(AppearanceAssociatorTest, CreateFailsOnAnEntryWithoutKind) {
  AppearanceAssociatorConfig config;
  config.add_detection_associator_config()
      ->mutable_head_pose_associator_config();
  // An entry with no kind set makes Create fail even though the first entry is valid.
  config.add_detection_associator_config();
  const auto associator = AppearanceAssociator::Create(config);
  EXPECT_EQ(associator.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_THAT(std::string(associator.status().message()),
              StartsWith("QuillonError: "));
  EXPECT_THAT(associator.status().message(),
              HasSubstr("Invalid DetectionAssociatorConfig."));

  // An empty configuration is valid but holds no associators, so every pair scores 0.5.
  const auto empty = AppearanceAssociator::Create({});
  ASSERT_TRUE(empty.ok());
  const Appearance a = MakeAppearance({Face(Box(0, 0, 19, 19), 0, kUnit)});
  EXPECT_EQ((*empty)->Associate(a, a), 0.5);
}

TEST(AppearanceAssociatorTest, HaveDetectionsOfOneKind) {
  const Detection face = FaceAt(0, Box(0, 0, 19, 19));
  const Detection person = PersonAt(0, Box(0, 0, 99, 199));
  struct Case {
    const char* name;
    Appearance a, b;
    bool want;
  };
  // Each case is also checked with its sides swapped below, so the answer must not depend on
  // argument order.
  const Case cases[] = {
      {"face and person", MakeAppearance({face}), MakeAppearance({person}),
       false},
      {"two faces", MakeAppearance({face}), MakeAppearance({face}), true},
      {"person with its face and a face", MakeAppearance({person, face}),
       MakeAppearance({face}), true},
      {"no detections", MakeAppearance({}), MakeAppearance({face}), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AppearanceAssociator::HaveDetectionsOfOneKind(c.a, c.b), c.want)
        << c.name;
    EXPECT_EQ(AppearanceAssociator::HaveDetectionsOfOneKind(c.b, c.a), c.want)
        << c.name;
  }
}

// The shared contract of the seven kinds: Create takes only its own case;
// Associate refuses mixed kinds, the other kind of detection and a main
// weight that is not positive.
TEST(DetectionAssociatorKindsTest, Contract) {
  using Factory =
      std::function<absl::StatusOr<std::unique_ptr<DetectionAssociator>>(
          const DetectionAssociatorConfig&)>;
  // Per kind: its factory, a setter that makes its main weight non-positive, the text of its
  // own-case check, whether it takes faces, and the messages expected for a wrong kind and for the
  // weight check.
  struct Case {
    Factory create;
    std::function<void(DetectionAssociatorConfig*)> set_zero_weight;
    const char* has_config;
    bool faces;
    const char* wrong_kind;
    const char* weight_check;
  };
  const Case cases[] = {
      {FaceEmbeddingAssociator::Create,
       [](DetectionAssociatorConfig* c) {
         c->mutable_face_embedding_associator_config()->set_association_weight(
             0);
       },
       "config.has_face_embedding_associator_config()", true,
       "Expecting a face detection in FaceEmbeddingAssociator.",
       "config_.association_weight() > 0 Not performing face embedding "
       "association since association weight is not a positive number."},
      {FaceSpatialAssociator::Create,
       [](DetectionAssociatorConfig* c) {
         c->mutable_face_spatial_associator_config()->set_spatial_weight(0);
       },
       "config.has_face_spatial_associator_config()", true,
       "Expecting a face detection in FaceSpatialAssociator.",
       "config_.spatial_weight() > 0 Skipping spatial association for the "
       "given faces because spatial weight is invalid. Please specify a value "
       "> 0."},
      {PersonSpatialAssociator::Create,
       [](DetectionAssociatorConfig* c) {
         // -1 rather than 0, so a negative weight is also refused by the same check.
         c->mutable_person_spatial_associator_config()->set_spatial_weight(-1);
       },
       "config.has_person_spatial_associator_config()", false,
       "Expecting a person detection in PersonSpatialAssociator.",
       "config_.spatial_weight() > 0 Skipping spatial association for the "
       "given persons because spatial weight is invalid. Please specify a "
       "value > 0."},
      {HeadPoseAssociator::Create,
       [](DetectionAssociatorConfig* c) {
         c->mutable_head_pose_associator_config()->set_association_weight(0);
       },
       "config.has_head_pose_associator_config()", true,
       "Expecting a face detection in HeadPoseAssociator.",
       "config_.association_weight() > 0 Not performing head pose association "
       "since association weight is invalid."},
      {PoseLandmarkAssociator::Create,
       [](DetectionAssociatorConfig* c) {
         c->mutable_pose_landmark_associator_config()->set_association_weight(
             0);
       },
       "config.has_pose_landmark_associator_config()", false,
       "Expecting a person detection in PoseLandmarkAssociator.",
       "config_.association_weight() > 0 Not performing pose landmark "
       "association since association weight is not a positive number."},
      {FaceThumbnailAssociator::Create,
       [](DetectionAssociatorConfig* c) {
         c->mutable_face_thumbnail_associator_config()->set_association_weight(
             0);
       },
       "config.has_face_thumbnail_associator_config()", true,
       "Expecting a face detection in FaceThumbnailAssociator.",
       "config_.association_weight() > 0 Not performing thumbnail association "
       "since association weight is invalid."},
      {PersonTorsoHistogramAssociator::Create,
       [](DetectionAssociatorConfig* c) {
         c->mutable_person_torso_histogram_associator_config()
             ->set_association_weight(0);
       },
       "config.has_person_torso_histogram_associator_config()", false,
       "Expecting a person detection in PersonTorsoHistogramAssociator.",
       "config_.association_weight() > 0 Not performing histogram association "
       "since association weight is invalid."},
  };
  const Detection face = Face(Box(0, 0, 19, 19), 0, kUnit);
  const Detection person = PersonAt(0, Box(0, 0, 39, 79));
  for (const Case& c : cases) {
    // A config with no case set fails each factory's own-case check with INTERNAL.
    const auto wrong_case = c.create(DetectionAssociatorConfig());
    EXPECT_EQ(wrong_case.status().code(), absl::StatusCode::kInternal);
    EXPECT_THAT(wrong_case.status().message(), HasSubstr(c.has_config));

    DetectionAssociatorConfig config;
    // A non-positive weight does not stop Create; it only makes Associate fail later.
    c.set_zero_weight(&config);
    const auto associator = *c.create(config);
    const Detection& own = c.faces ? face : person;
    const Detection& other = c.faces ? person : face;

    // Mixed kinds are INVALID_ARGUMENT with the same message for all seven kinds.
    const auto mixed = associator->Associate(own, other);
    EXPECT_EQ(mixed.status().code(), absl::StatusCode::kInvalidArgument);
    EXPECT_EQ(mixed.status().message(),
              "Detections of different types cannot be compared.");
    // Two detections of the same foreign kind pass the mixed-kind test but fail the kind test.
    const auto wrong_kind = associator->Associate(other, other);
    EXPECT_EQ(wrong_kind.status().code(), absl::StatusCode::kInvalidArgument);
    EXPECT_EQ(wrong_kind.status().message(), c.wrong_kind);
    // Only a pair of the associator's own kind reaches the weight check, an INTERNAL failure whose
    // text names the condition.
    const auto weight = associator->Associate(own, own);
    EXPECT_EQ(weight.status().code(), absl::StatusCode::kInternal);
    EXPECT_THAT(weight.status().message(), HasSubstr(c.weight_check));
  }
}

}  // namespace
}  // namespace quillon
