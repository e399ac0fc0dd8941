/*
 * Exercises each detection utility through table-driven cases whose detections are parsed from
 * text format. Each failure message carries the case text or name, so a failing row can be
 * identified. Parse aborts on malformed text rather than returning an empty detection, which would
 * look like the legitimate no-kind rows some tables include. The gate tables rely on the
 * DetectionSelectionParams defaults of 0 for identity and 0.5 for appearance thresholds. The
 * priority table recomputes its expected values from the fixture's box width and angles.
 */
#include "research/quillon/util/detection_utils.h"

#include <string>
#include <vector>

#include "absl/status/status.h"
#include "base/logging.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "korvel/framework/testing/log_capture.h"

namespace quillon {
namespace {

// CHECK-fails with the offending text, so a typo in a fixture stops the binary instead of
// producing an empty Detection.
Detection Parse(const std::string& text) {
  Detection detection;
  CHECK(google::protobuf::TextFormat::ParseFromString(text, &detection))
      << text;
  return detection;
}

// All six kinds carry the same box, so one expected string serves the whole loop.
TEST(DetectionUtilsTest, BoundingBoxOfEachKind) {
  for (const char* text : {
           "face_detection { bounding_box { x_min: 1 x_max: 2 y_min: 3 y_max: 4 } }",
           "person_detection { bounding_box { x_min: 1 x_max: 2 y_min: 3 y_max: 4 } }",
           "gesture_detection { bounding_box { x_min: 1 x_max: 2 y_min: 3 y_max: 4 } }",
           "general_detection { bounding_box { x_min: 1 x_max: 2 y_min: 3 y_max: 4 } }",
           "body_part_detection { bounding_box { x_min: 1 x_max: 2 y_min: 3 y_max: 4 } }",
           "animal_detection { bounding_box { x_min: 1 x_max: 2 y_min: 3 y_max: 4 } }",
       }) {
    const absl::StatusOr<Rect> box = GetBoundingBoxFromDetection(Parse(text));
    ASSERT_TRUE(box.ok()) << text;
    EXPECT_EQ(box->ShortDebugString(), "x_min: 1 x_max: 2 y_min: 3 y_max: 4")
        << text;
  }
  // A kind set without a box still succeeds and reads a zero box.
  const absl::StatusOr<Rect> unset =
      GetBoundingBoxFromDetection(Parse("person_detection {}"));
  ASSERT_TRUE(unset.ok());
  EXPECT_EQ(unset->x_max(), 0);

  // A default Detection has no kind set and is the only input here that yields an error.
  const absl::StatusOr<Rect> none = GetBoundingBoxFromDetection(Detection());
  EXPECT_EQ(none.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(none.status().message(), "Unknown detection type.");
}

TEST(DetectionUtilsTest, IdentityGate) {
  // half raises both identity thresholds to 0.5, while defaults keeps them at 0.
  DetectionSelectionParams half;
  half.set_face_identity_threshold(0.5);
  half.set_person_identity_threshold(0.5);
  const DetectionSelectionParams defaults;
  struct Case {
    const char* text;
    const DetectionSelectionParams* params;
    bool want;
  };
  // The rows cover each branch: landmarking precedence, the inclusive boundary at 0.5, a missing
  // signature, a face with no confidence failing even at 0, a person passing at 0 with its
  // confidence unset, and kinds other than faces and persons.
  for (const Case& c : {
           // The landmarking confidence takes precedence once set.
           Case{"face_detection { signature {} landmarking_confidence: 0.2 "
                "detection_confidence: 0.9 }",
                &half, false},
           Case{"face_detection { signature {} detection_confidence: 0.9 }",
                &half, true},
           Case{"face_detection { signature {} detection_confidence: 0.5 }",
                &half, true},
           Case{"face_detection { detection_confidence: 0.9 }", &half, false},
           Case{"face_detection { signature {} }", &defaults, false},
           Case{"face_detection { signature {} detection_confidence: 0 }",
                &defaults, true},
           Case{"person_detection { signature {} }", &defaults, true},
           Case{"person_detection { signature {} detection_confidence: 0.4 }",
                &half, false},
           Case{"person_detection { detection_confidence: 0.9 }", &defaults,
                false},
           Case{"animal_detection { detection_confidence: 0.9 }", &defaults,
                false},
           Case{"", &defaults, false},
       }) {
    EXPECT_EQ(DoesDetectionPassIdentityQuality(Parse(c.text), *c.params),
              c.want)
        << c.text;
  }
}

TEST(DetectionUtilsTest, IdentityQuality) {
  struct Case {
    const char* text;
    float want;
  };
  // Expected values are floats such as 0.3f because the function returns the float field
  // unchanged; the gesture row expects 0.
  for (const Case& c : {
           Case{"face_detection { landmarking_confidence: 0.3 "
                "detection_confidence: 0.9 }",
                0.3f},
           Case{"face_detection { detection_confidence: 0.9 }", 0.9f},
           Case{"face_detection {}", 0},
           Case{"person_detection { detection_confidence: 0.8 }", 0.8f},
           Case{"animal_detection { detection_confidence: 0.7 }", 0.7f},
           Case{"gesture_detection { detection_confidence: 0.7 }", 0},
       }) {
    EXPECT_EQ(GetDetectionIdentityQuality(Parse(c.text)), c.want) << c.text;
  }

  // Constructed after the loop. The expected lines hold only the general-detection warning, not
  // the gesture warning logged inside the loop.
  korvel::testing::LogCapture capture;
  EXPECT_EQ(GetDetectionIdentityQuality(Parse(
                "general_detection { detection_confidence: 0.7 }")),
            0);
  EXPECT_EQ(capture.lines(),
            std::vector<std::string>{
                "General detections don't have identity quality."});
}

TEST(DetectionUtilsTest, AppearanceGate) {
  const DetectionSelectionParams defaults;  // 0.5 for faces and persons
  struct Case {
    const char* text;
    bool want;
  };
  // A face without a thumbnail fails despite high values; quality 0.4 overrides detection
  // confidence 0.9; 0.5 meets the threshold exactly; a thumbnail alone fails; persons pass or fail
  // on confidence alone; body parts always fail.
  for (const Case& c : {
           Case{"face_detection { detection_confidence: 0.99 quality_score: 1 }",
                false},
           Case{"face_detection { thumbnail: 'j' quality_score: 0.4 "
                "detection_confidence: 0.9 }",
                false},
           Case{"face_detection { thumbnail: 'j' detection_confidence: 0.5 }",
                true},
           Case{"face_detection { thumbnail: 'j' }", false},
           Case{"person_detection { detection_confidence: 0.6 }", true},
           Case{"person_detection {}", false},
           Case{"body_part_detection { detection_confidence: 0.9 }", false},
       }) {
    EXPECT_EQ(DoesDetectionPassAppearanceQuality(Parse(c.text), defaults),
              c.want)
        << c.text;
  }
}

TEST(DetectionUtilsTest, FirstDetectionOfType) {
  Appearance appearance;
  *appearance.add_detections() = Parse("person_detection {} tracklet_id: 1");
  *appearance.add_detections() = Parse("face_detection {} tracklet_id: 2");
  *appearance.add_detections() = Parse("face_detection {} tracklet_id: 3");
  // There are two faces; the expected one is the first of them, with tracklet_id 2, not the later
  // one.
  const Detection* face =
      GetFirstDetectionOfType(appearance, Detection::kFaceDetection);
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(face->tracklet_id(), 2);
  EXPECT_EQ(GetFirstDetectionOfType(appearance, Detection::kAnimalDetection),
            nullptr);
}

TEST(DetectionUtilsTest, BoundingBoxFromUnclipped) {
  FaceDetection face;
  face.mutable_unclipped_bounding_box()->set_x_min(-20);
  face.mutable_unclipped_bounding_box()->set_x_max(100);
  face.mutable_unclipped_bounding_box()->set_y_min(-5);
  face.mutable_unclipped_bounding_box()->set_y_max(90);
  // Negative minima clamp to 0, while maxima that lie inside 640x480 stay as they are.
  EXPECT_TRUE(UpdateBoundingBoxFromUnclipped(&face, 640, 480).ok());
  EXPECT_EQ(face.bounding_box().ShortDebugString(),
            "x_min: 0 x_max: 100 y_min: 0 y_max: 90");

  // Only x changes, to 700..800, which lies wholly to the right of the 640-wide image.
  face.mutable_unclipped_bounding_box()->set_x_min(700);
  face.mutable_unclipped_bounding_box()->set_x_max(800);
  const absl::Status outside = UpdateBoundingBoxFromUnclipped(&face, 640, 480);
  EXPECT_EQ(outside.code(), absl::StatusCode::kOutOfRange);
  // The clamped box is still written despite the error status, with x_min at 639.
  EXPECT_EQ(face.bounding_box().x_min(), 639);

  FaceDetection no_unclipped;
  no_unclipped.set_detection_confidence(0.5f);
  const absl::Status missing =
      UpdateBoundingBoxFromUnclipped(&no_unclipped, 640, 480);
  EXPECT_EQ(missing.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(missing.message(),
            "FaceDetection must have an unclipped_bounding_box.");
  // The failed call left bounding_box unset.
  EXPECT_FALSE(no_unclipped.has_bounding_box());
}

TEST(DetectionUtilsTest, EmbeddingConfidenceTakesTheFirstOfItsSource) {
  const Detection face = Parse(R"pb(
    face_detection {
      embedding_confidences { confidence: 0.1 confidence_source_type: UNARY_EMBEDDING }
      embedding_confidences { confidence: 0.2 confidence_source_type: DISTILLED_NORM }
      embedding_confidences { confidence: 0.3 confidence_source_type: DISTILLED_NORM }
    }
  )pb");
  // Seeded with -1 so that any write would be visible; the value must survive both of the false
  // calls below.
  double confidence = -1;
  EXPECT_TRUE(GetEmbeddingConfidence(face, EmbeddingConfidence::DISTILLED_NORM,
                                     &confidence));
  // The result is 0.2, from the first DISTILLED_NORM entry, not the later 0.3.
  EXPECT_EQ(confidence, 0.2);
  confidence = -1;
  EXPECT_FALSE(GetEmbeddingConfidence(
      face, EmbeddingConfidence::NORM_OF_PENULTIMATE, &confidence));
  EXPECT_FALSE(GetEmbeddingConfidence(
      Parse("person_detection {}"), EmbeddingConfidence::DISTILLED_NORM,
      &confidence));
  EXPECT_EQ(confidence, -1);
}

TEST(DetectionUtilsTest, DetectionPriority) {
  // Box 50 pixels wide, pan 30, tilt -40.
  const Detection face = Parse(R"pb(
    face_detection {
      bounding_box { x_min: 10 x_max: 60 y_min: 0 y_max: 50 }
      pan_angle: 30
      tilt_angle: -40
    }
  )pb");
  // The same face plus a DISTILLED_NORM confidence of 0.8, which switches the priority to the
  // confidence-based mean.
  Detection with_confidence = face;
  auto* entry =
      with_confidence.mutable_face_detection()->add_embedding_confidences();
  entry->set_confidence(0.8);
  entry->set_confidence_source_type(EmbeddingConfidence::DISTILLED_NORM);

  const DetectionPriorityParams standard;
  // no_weights zeroes the three param weights, so each mean's sum becomes just extra_score_weight;
  // the rows that use it pass 0 for that weight.
  DetectionPriorityParams no_weights;
  no_weights.embedding_confidence_weight = 0;
  no_weights.face_size_weight = 0;
  no_weights.head_pose_weight = 0;
  // no_normalizer keeps the size and pose weights but zeroes the size normaliser. It also zeroes
  // the embedding weight, which a face without a confidence does not use anyway.
  DetectionPriorityParams no_normalizer;
  no_normalizer.embedding_confidence_weight = 0;
  no_normalizer.face_size_normalizer = 0;
  struct Case {
    const char* name;
    const Detection* detection;
    const DetectionPriorityParams* params;
    double extra_score, extra_score_weight, want;
  };
  const Detection person = Parse("person_detection { detection_confidence: 1 }");
  for (const Case& c : {
           // Width 50 over 100 gives 0.5, and the pose term is 1 - 40/100 = 0.6, for 0.55 overall.
           // The extra-score row adds 0.2*1 and divides by 0.4, giving 0.775. The confidence row
           // is (0.08 + 0.4)/1.1.
           Case{"size and pose", &face, &standard, 0, 0,
                (0.1 * 0.5 + 0.1 * 0.6) / 0.2},
           Case{"embedding confidence", &with_confidence, &standard, 0.4, 1,
                (0.1 * 0.8 + 1 * 0.4) / 1.1},
           Case{"size, pose and extra", &face, &standard, 1, 0.2,
                (0.2 * 1 + 0.1 * 0.5 + 0.1 * 0.6) / 0.4},
           Case{"not a face", &person, &standard, 1, 1, 0},
           // Means whose weights or normalisers are 0 give 0, not NaN.
           Case{"confidence weights 0", &with_confidence, &no_weights, 1, 0, 0},
           Case{"geometry weights 0", &face, &no_weights, 1, 0, 0},
           Case{"normaliser 0", &face, &no_normalizer, 1, 1, 0},
       }) {
    // EXPECT_DOUBLE_EQ allows a few units in the last place, because the expected values are
    // recomputed with different rounding.
    EXPECT_DOUBLE_EQ(
        ComputeDetectionPriority(*c.detection, EmbeddingConfidence::DISTILLED_NORM,
                                 *c.params, c.extra_score, c.extra_score_weight),
        c.want)
        << c.name;
  }
}

TEST(DetectionUtilsTest, KindsEmbeddingsAndClasses) {
  struct Case {
    const char* text;
    bool has_embedding;
    DetectionLabelMapping::DetectionType type;
  };
  // Each row checks embedding presence and the kind's label type together; an animal detection
  // with an embedding still reports none.
  for (const Case& c : {
           Case{"face_detection { signature {} }", true,
                DetectionLabelMapping::FACE_DETECTION},
           Case{"face_detection {}", false, DetectionLabelMapping::FACE_DETECTION},
           Case{"person_detection { signature {} }", true,
                DetectionLabelMapping::PERSON_DETECTION},
           Case{"general_detection { embedding {} }", true,
                DetectionLabelMapping::GENERAL_DETECTION},
           Case{"gesture_detection {}", false,
                DetectionLabelMapping::GESTURE_DETECTION},
           Case{"body_part_detection {}", false,
                DetectionLabelMapping::BODYPART_DETECTION},
           Case{"animal_detection { embedding {} }", false,
                DetectionLabelMapping::ANIMAL_DETECTION},
           Case{"", false, DetectionLabelMapping::UNKNOWN},
       }) {
    EXPECT_EQ(DoesDetectionHaveEmbedding(Parse(c.text)), c.has_embedding)
        << c.text;
    EXPECT_EQ(GetDetectionType(Parse(c.text)), c.type) << c.text;
  }

  struct ClassCase {
    const char* label;
    Object::ObjectClass want;
  };
  // The mixed-case, longer and empty labels show that the lookup is exact.
  for (const ClassCase& c : {
           ClassCase{"BABY", Object::HUMAN}, ClassCase{"FACE", Object::HUMAN},
           ClassCase{"PERSON", Object::HUMAN}, ClassCase{"CAR", Object::CAR},
           ClassCase{"CAT", Object::CAT}, ClassCase{"DOG", Object::DOG},
           ClassCase{"PACKAGE", Object::PACKAGE},
           ClassCase{"TRUCK", Object::TRUCK}, ClassCase{"BUS", Object::BUS},
           ClassCase{"Person", Object::UNKNOWN_OBJECT_CLASS},
           ClassCase{"PERSONS", Object::UNKNOWN_OBJECT_CLASS},
           ClassCase{"", Object::UNKNOWN_OBJECT_CLASS},
       }) {
    Detection detection;
    detection.set_class_label(c.label);
    EXPECT_EQ(GetObjectClass(detection), c.want) << c.label;
  }
}

}  // namespace
}  // namespace quillon
