/*
 * Checks the detection records. A DetectionGroup text record with six detections, one per case of
 * the detection oneof, must set every field reachable from DetectionGroup and come back unchanged
 * from its wire and text forms. Further tests do the same for DetectionLabelMapping and
 * DetectionOptions, read defaults from fresh records, show that selecting one detection case
 * clears the previous one, and compare case numbers and enum values with literals. No opaque types
 * are passed here, so a field added anywhere below DetectionGroup fails the coverage check until
 * the text sets it.
 */
#include "research/quillon/proto/detection.pb.h"

#include "gtest/gtest.h"
#include "research/quillon/framework/detect/detection_options.pb.h"
#include "research/quillon/proto/detection_label_mapping.pb.h"
#include "research/quillon/proto/testing/record_checks.h"

namespace quillon {
namespace {

using ::quillon::testing::ParseRecord;
using ::quillon::testing::RoundTrips;
using ::quillon::testing::SetsEveryField;

// One record of each detection case; together they set every field.
constexpr char kEveryDetectionField[] = R"pb(
  detections {
    associated_device_id: 2
    timestamp: 1000
    face_detection {
      signature {
        signature: "\x01\x02"
        converter_version: FACENET_MOBILE_V1_8BITS
        compression_method: NONE
        confidence: 0.5
        template_header_size: 4
      }
      face_net_layer {
        layer_name: "embedding"
        signature { signature: "\x03" }
      }
      bounding_box { x_min: 0 x_max: 9 y_min: 0 y_max: 9 }
      unclipped_bounding_box { x_min: -3 x_max: 9 y_min: 0 y_max: 9 }
      roll_angle: 1
      pan_angle: 2
      tilt_angle: 3
      eye_distance_pixels: 12
      detection_confidence: 0.9
      landmarking_confidence: 0.8
      sharpness_score: 0.7
      embedding_confidences {
        confidence: 0.6
        confidence_source_type: DISTILLED_NORM
        embedding_type: FACENET_8
        model: "norm"
      }
      quality_score: 0.5
      thumbnail: "jpeg"
      thumbnail_array {
        num_channels: 3
        width: 1
        height: 1
        values: [ 1, 2, 3 ]
      }
      mask: "m"
      thumbnail_version: UNKNOWN_EXTRACTION_MODE
      eyes_closed_probability: 0.1
      blurred_probability: 0.2
      landmarks {
        type: MOUTH_CENTER
        center { x: 4 y: 5 z: 0 }
        confidence: 0.3
      }
      face_landmarks {
        type: PALM_WRIST_CENTER
        name: "wrist"
        center { x: 1 y: 2 }
        confidence: 0.4
        visibility: 0.5
        egocentric_side: NEITHER
        velocity { x: 1 }
        acceleration { y: 1 }
      }
      face_crop_v8 { center_x: 1 center_y: 2 scale: 3 rotation: 4 }
      affine_transform {
        scale_x: 1
        scale_y: 2
        shear_x: 3
        shear_y: 4
        shift_x: 5
        shift_y: 6
      }
    }
    detection_attributes {
      age: 30
      female_probability: 0.1
      male_probability: 0.9
      glasses_probability: 0.2
      dark_glasses_probability: 0.3
      non_human_probability: 0.4
      mouth_open_probability: 0.5
      distance_from_camera: 2.5
      gaze_angles { yaw: 1 pitch: 2 }
      gaze_source: UNKNOWN_SOURCE_TYPE
      looking_at_camera_confidence_binary: 0.6
      looking_at_camera_confidence_3d: 0.7
      attributes {}
      person_attributes {}
      gaze_offset_from_camera {}
      is_facing_camera: true
      height: 1.8
      center_of_mass { x: 1 y: 2 z: 3 }
      brightness_score: 0.8
      brightness_uniformity_score: 0.9
      gaze_result_list {}
      gaze_intersection_coordinates { x: 1 y: 2 z: 3 screen_id: "screen" }
      left_eye_open: 0.5
      right_eye_open: 0.6
      skin_albedo {}
    }
    tracklet_id: 7
    tracklet_confidence: 0.5
    provenance {
      detection_source_type: HALLUCINATED_FROM_PERSON_POSE
      seed_detection_timestamp: 900
      source_detection_width: 320
      source_detection_height: 240
    }
    detector_version: "v1"
    image_params {
      image_height: 480
      image_width: 640
      image_source_id: "camera"
      colorspace: RGB
    }
    class_label: "FACE"
    group_memberships {
      detection_id_group: 3
      membership_score: 0.5
      num_members: 2
    }
    detection_latency: 1500
    vintrel { version: 2 embedding: [ 0.5, 0.25 ] }
    speed { x: 1 y: -1 }
  }
  detections {
    person_detection {
      bounding_box { x_min: 1 x_max: 2 y_min: 3 y_max: 4 }
      detection_confidence: 0.9
      signature { value: "\x10\xf0" }
      landmarks {
        type: RIGHT_ANKLE
        name: "ankle"
        center { x: 1 y: 2 }
        velocity { x: 1 }
        acceleration { x: 2 }
        confidence: 0.5
      }
      predicted_landmarks { type: NOSE }
      predicted_bounding_box { x_min: 1 x_max: 2 y_min: 3 y_max: 4 }
      pose_embedding {
        version: 1
        feature_array { values: [ 0.5 ] }
        tag: "pose"
        confidence: 0.5
      }
      body_parts {
        type: TORSO_FRONT
        name: "torso"
        bounding_box { x_min: 1 x_max: 2 y_min: 3 y_max: 4 }
        mask: "m"
      }
      torso_histogram {
        red_histogram {
          bins { lower_value: 0 frequency: 0.5 }
        }
        green_histogram {}
        blue_histogram {}
      }
      thumbnail: "jpeg"
      mask: "m"
      unclipped_bounding_box { x_min: -1 x_max: 2 y_min: 3 y_max: 4 }
      personness: 0.9
      multiplicity: 1
      person_visibility { visibility_type: UPPER_BODY probability: 0.7 }
    }
  }
  detections {
    gesture_detection {
      gesture_type: THUMBS_UP
      detection_confidence: 0.5
      bounding_box { x_min: 1 x_max: 2 y_min: 3 y_max: 4 }
      mask: "m"
    }
  }
  detections {
    general_detection {
      detection_class: "cup"
      bounding_box { x_min: 1 x_max: 2 y_min: 3 y_max: 4 }
      detection_confidence: 0.5
      mask: "m"
      landmarks {
        center { x: 1 y: 2 }
        confidence: 0.5
        type: "handle"
      }
      embedding { version: 1 }
      thumbnail: "jpeg"
      ocr_page_layout {}
    }
  }
  detections {
    body_part_detection {
      body_part_type: AMBIGUOUS_HAND
      bounding_box { x_min: 1 x_max: 2 y_min: 3 y_max: 4 }
      mask: "m"
      detection_confidence: 0.5
      landmarks { type: HAND_WRIST_BASE }
      rotated_bounding_box {
        x_center: 1
        y_center: 2
        height: 3
        width: 4
        rotation: 5
      }
    }
  }
  detections {
    animal_detection {
      type: BIRD
      name: "bird"
      bounding_box { x_min: 1 x_max: 2 y_min: 3 y_max: 4 }
      detection_confidence: 0.5
      landmarks { type: TIP_TAIL }
      embedding { version: 1 }
      thumbnail: "jpeg"
      mask: "m"
    }
  }
)pb";

// A record type reached through several fields is collected once, under its fields' full names, so
// each of its fields needs setting in only one place. Sparse sub-records in later detections still
// pass, provided some place sets each field.
TEST(DetectionRecordsTest, TextSettingEveryFieldRoundTrips) {
  DetectionGroup group;
  ASSERT_TRUE(ParseRecord(kEveryDetectionField, &group));
  // Empty sub-records such as `attributes {}` count as set, because ListFields reports a present
  // message field even when nothing inside it is set. Any fields inside them still have to be set
  // somewhere else in the group.
  EXPECT_TRUE(SetsEveryField(group));
  // The text pass prints the byte strings in the signature fields with escapes and parses them
  // back, so those bytes must survive escaping unchanged.
  EXPECT_TRUE(RoundTrips(group));
}

// The text sets three fields, so the coverage check passes only while DetectionLabelMapping has no
// field beyond these three.
TEST(DetectionRecordsTest, LabelMappingAndOptionsRoundTrip) {
  DetectionLabelMapping mapping;
  ASSERT_TRUE(ParseRecord(R"pb(
                            class_label: "person"
                            detection_type: PERSON_DETECTION
                            detection_confidence_threshold: 0.4
                          )pb",
                          &mapping));
  EXPECT_TRUE(SetsEveryField(mapping));
  EXPECT_TRUE(RoundTrips(mapping));

  // All three nested option records appear, each with a regions entry. Any field added to
  // DetectionOptions or to a record below it must also be written into this text for
  // SetsEveryField to pass.
  DetectionOptions options;
  ASSERT_TRUE(ParseRecord(R"pb(
                            face_sdk_options {
                              min_eye_distance_pixels: 10
                              max_eye_distance_pixels: 500
                              max_roll_angle: 30
                              landmarking_confidence_threshold: 0.1
                              sensitivity: 0.5
                              regions { x_min: 0 x_max: 9 y_min: 0 y_max: 9 }
                              compute_landmarks: false
                              quality: 0.5
                              max_detections: 10
                            }
                            person_detection_options {
                              min_box_size: 4
                              min_confidence: 0.3
                              regions { x_max: 5 }
                            }
                            chain_detection_options {
                              min_box_size: 4
                              min_confidence: 0.3
                              regions { y_max: 5 }
                            }
                          )pb",
                          &options));
  EXPECT_TRUE(SetsEveryField(options));
  EXPECT_TRUE(RoundTrips(options));
}

// A fresh Detection has no case set and reads -1 for detection_latency; the text record above sets
// 1500 instead.
TEST(DetectionRecordsTest, FreshRecordsReadTheirDefaults) {
  const Detection detection;
  EXPECT_EQ(detection.detection_latency(), -1);
  EXPECT_EQ(detection.detection_case(), Detection::DETECTION_NOT_SET);
  EXPECT_EQ(DetectionAttributes().age(), -1);
  // FaceSignature defaults to BYTE compression and UNKNOWN_VERSION, while the text record above
  // sets NONE and FACENET_MOBILE_V1_8BITS.
  EXPECT_EQ(FaceSignature().compression_method(), FaceSignature::BYTE);
  EXPECT_EQ(FaceSignature().converter_version(), FaceSignature::UNKNOWN_VERSION);

  const FaceDetectionOptions face;
  EXPECT_EQ(face.min_eye_distance_pixels(), 25u);
  EXPECT_EQ(face.max_eye_distance_pixels(), 1000u);
  EXPECT_EQ(face.max_roll_angle(), 20.0f);
  EXPECT_TRUE(face.compute_landmarks());
  // max_detections is compared with 100.0f, which float represents exactly, so exact equality
  // holds.
  EXPECT_EQ(face.max_detections(), 100.0f);
  EXPECT_EQ(PersonDetectionOptions().min_confidence(), 0.5);
  EXPECT_EQ(ChainDetectionOptions().min_confidence(), 0.5);
}

TEST(DetectionRecordsTest, SettingACaseDropsThePreviousOne) {
  Detection detection;
  detection.mutable_face_detection()->set_detection_confidence(0.9f);
  detection.mutable_person_detection();
  EXPECT_EQ(detection.detection_case(), Detection::kPersonDetection);
  EXPECT_FALSE(detection.has_face_detection());
}

// Compares generated constants with literal numbers, so renumbering a case or an enum value fails
// here even though a round trip, which uses one schema on both sides, would still pass. The
// numbers have gaps (3, 4, 7, 11, 15, 19), so a value cannot be inferred by counting declarations.
TEST(DetectionRecordsTest, CasesAndSparseEnumsKeepTheirNumbers) {
  EXPECT_EQ(Detection::kFaceDetection, 3);
  EXPECT_EQ(Detection::kPersonDetection, 4);
  EXPECT_EQ(Detection::kGestureDetection, 7);
  EXPECT_EQ(Detection::kGeneralDetection, 11);
  EXPECT_EQ(Detection::kBodyPartDetection, 15);
  EXPECT_EQ(Detection::kAnimalDetection, 19);
  EXPECT_EQ(facenet::MOUTH_CENTER, 45);
  EXPECT_EQ(facenet::LEFT_EAR_TRAGION, 240);
  EXPECT_EQ(facenet::RIGHT_EAR_TRAGION, 241);
  EXPECT_EQ(facenet::UNKNOWN_LANDMARK, 15000);
  // 22 is not a declared Landmark type, so a loop over the numeric range of the enum would meet
  // undeclared values.
  EXPECT_FALSE(Landmark::LandmarkType_IsValid(22));
  EXPECT_EQ(Landmark::PALM_WRIST_CENTER, 28);
  EXPECT_EQ(FaceSignature::FACENET_9_TPU, 11);
}

}  // namespace
}  // namespace quillon
