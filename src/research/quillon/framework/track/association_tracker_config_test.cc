/*
 * Checks the association tracker's configuration records in two ways. Two text records must parse
 * and survive a text round trip, and between them they set every field. Freshly built empty
 * records of each message type must read the default values the tracker and associators fall back
 * on. The whole-person and person-pose associator settings share a oneof, so no single record can
 * set them all, which is why two records are used.
 */
#include "research/quillon/framework/track/association_tracker_config.pb.h"

#include "gtest/gtest.h"
#include "research/quillon/proto/testing/record_checks.h"

namespace quillon {
namespace {

using ::quillon::testing::ParseRecord;
using ::quillon::testing::RoundTrips;
using ::quillon::testing::SetEveryField;

// The associator oneof takes the whole-person case here and the person-pose
// case in kPersonPoseConfig; together they set every field.
constexpr char kEveryTrackerField[] = R"pb(
  associator_type: WHOLE_PERSON_ASSOCIATOR
  associator_config {
    device_ids: 0
    max_time_interval_for_association: 1.0
    face_motion_model {
      max_xy_speed: 20
      max_size_change_speed: 10
      upper_bound_translation: 1
      upper_bound_size_change: 1
    }
    person_motion_model { max_xy_speed: 30 }
    general_motion_model { max_xy_speed: 40 }
    use_facenet_score: true
    facenet_score_match_low_threshold: 0.7
    facenet_score_match_high_threshold: 0.9
    whole_person_config {
      use_pose_in_face_person_attachment: true
      use_pose_for_person_association: true
      use_person_box_overlap_for_association: false
      person_pose_association_params {
        keypoint_confidence: 0.2
        pixel_accuracy_tolerance: 30
      }
      person_association_weights {
        bounding_box_overlap_weight: 0.5
        pose_landmark_similarity_weight: 2
      }
      do_not_track_nms_poseless_persons: false
      hallucination_config {
        add_hallucinated_faces: true
        maximum_pan_degrees_limit: 45
        maximum_tilt_degrees_limit: 30
        maximum_roll_degrees_limit: 45
        minimum_face_width_pixels: 20
        minimum_face_height_pixels: 25
        person_confidence_threshold: 0.5
      }
      drop_detections_config {
        drop_singular_face_detections: true
        drop_singular_person_detections: true
        face_confidence_threshold: 0.5
        person_confidence_threshold: 0.6
      }
      minimum_association_score: 0.2
      hand_association_config {
        min_wrist_confidence: 0.5
        max_wrist_hand_distance: 200
        min_distance_from_image_bottom: 10
      }
      pose_prediction_config { landmark_action_model_config {} }
    }
    spatial_association_type: OVERLAP_WITH_TIME_DECAY
    head_pose_config {
      use_head_pose: true
      head_pan_tolerance_angle_degrees: 40
      head_pan_difference_slope: 0.2
      head_pan_difference_scale: 0.8
    }
    exemplar_comparison_params { use_discovered_persons: true }
  }
  max_track_dormancy_length_secs: 1.0
  min_valid_track_length_secs: 1.0
  max_valid_track_length_secs: 300.0
  exemplar_selection_params { selection_method: BEST max_discovered_faces: 1 }
  appearances_expiry_duration_in_track_secs: 10
)pb";

// Sets only the person-pose branch of the associator oneof, which a record holding the
// whole-person branch cannot also hold, so it is checked together with kEveryTrackerField.
constexpr char kPersonPoseConfig[] = R"pb(
  associator_config {
    person_pose_config {
      do_not_track_nms_poseless_persons: false
      use_pose_in_face_person_attachment: true
      pose_appearance_to_track_assignment_options {}
    }
  }
)pb";

TEST(AssociationTrackerConfigTest, TextSettingEveryFieldRoundTrips) {
  AssociationTrackerConfig whole_person;
  // Both parses are asserted because a failed parse would leave a record empty, and the later
  // checks would then run on defaults.
  ASSERT_TRUE(ParseRecord(kEveryTrackerField, &whole_person));
  AssociationTrackerConfig person_pose;
  ASSERT_TRUE(ParseRecord(kPersonPoseConfig, &person_pose));
  // SetEveryField gets both records at once, so a field counts as set when either record sets it.
  EXPECT_TRUE(SetEveryField({&whole_person, &person_pose},
                            {"quillon.ExemplarSelectionParams",
                             "quillon.ExemplarComparisonParams"}));
  // Each record is round-tripped on its own, since each is a separate message.
  EXPECT_TRUE(RoundTrips(whole_person));
  EXPECT_TRUE(RoundTrips(person_pose));
}

// Reads defaults from records that were never given a value; with no field set, each getter
// returns the default the record declares.
TEST(AssociationTrackerConfigTest, EmptyRecordsReadTheirDefaults) {
  const AssociationTrackerConfig tracker;
  EXPECT_EQ(tracker.associator_type(),
            AssociationTrackerConfig::SINGLE_CAMERA_FACE_ASSOCIATOR);
  // Dormancy and minimum track length both default to 2 s; the factory check in the tracker test
  // relies on this dormancy when it sets a 0.5 s association interval, which must not exceed it.
  EXPECT_EQ(tracker.max_track_dormancy_length_secs(), 2);
  EXPECT_EQ(tracker.min_valid_track_length_secs(), 2);
  EXPECT_EQ(tracker.max_valid_track_length_secs(), 300);
  // Expiry is off by default: Create accepts -1 as the expiry-off case, while any other value must
  // exceed the dormancy.
  EXPECT_EQ(tracker.appearances_expiry_duration_in_track_secs(), -1);

  const AssociatorConfig associator;
  EXPECT_EQ(associator.spatial_association_type(),
            AssociatorConfig::MOTION_MODEL);
  // This 0.2 s default is below the 2 s default dormancy, so a record left at defaults meets
  // Create's interval check.
  EXPECT_EQ(associator.max_time_interval_for_association(), 0.2);
  // An empty associator record has neither the whole-person nor the person-pose branch set.
  EXPECT_EQ(associator.associator_case(), AssociatorConfig::ASSOCIATOR_NOT_SET);
  EXPECT_EQ(associator.facenet_score_match_low_threshold(), 0.72f);
  EXPECT_EQ(associator.facenet_score_match_high_threshold(), 0.85f);

  const MotionModelConfig motion;
  EXPECT_EQ(motion.max_xy_speed(), 20);
  EXPECT_EQ(motion.max_size_change_speed(), 10);
  EXPECT_EQ(motion.upper_bound_translation(), 1);
  EXPECT_EQ(motion.upper_bound_size_change(), 1);

  const WholePersonConfig whole_person;
  EXPECT_EQ(whole_person.minimum_association_score(), 0.15);
  EXPECT_TRUE(whole_person.do_not_track_nms_poseless_persons());
  EXPECT_TRUE(whole_person.use_person_box_overlap_for_association());
  // Submessages that were never set still answer with their fields' defaults, so these chains read
  // defaults without the inner records existing.
  EXPECT_EQ(whole_person.person_pose_association_params()
                .pixel_accuracy_tolerance(),
            41);
  EXPECT_EQ(whole_person.person_association_weights()
                .pose_landmark_similarity_weight(),
            1);

  const FaceHallucinationConfig hallucination;
  EXPECT_FALSE(hallucination.add_hallucinated_faces());
  EXPECT_EQ(hallucination.maximum_pan_degrees_limit(), 45);
  EXPECT_EQ(hallucination.maximum_tilt_degrees_limit(), 30);
  EXPECT_EQ(hallucination.maximum_roll_degrees_limit(), 45);
  EXPECT_EQ(hallucination.minimum_face_width_pixels(), 20);
  EXPECT_EQ(hallucination.minimum_face_height_pixels(), 20);
  EXPECT_EQ(hallucination.person_confidence_threshold(), 0.5);

  const HandAssociationConfig hands;
  EXPECT_EQ(hands.min_wrist_confidence(), 0.45f);
  EXPECT_EQ(hands.max_wrist_hand_distance(), 250.0f);
  EXPECT_EQ(hands.min_distance_from_image_bottom(), 15.0f);

  const HeadPoseConfig head_pose;
  EXPECT_FALSE(head_pose.use_head_pose());
  EXPECT_EQ(head_pose.head_pan_tolerance_angle_degrees(), 45);
  EXPECT_EQ(head_pose.head_pan_difference_slope(), 0.15);
  EXPECT_EQ(head_pose.head_pan_difference_scale(), 0.9);

  // Temporaries are enough here, as only one field of each record is checked.
  EXPECT_TRUE(PersonPoseConfig().do_not_track_nms_poseless_persons());
  EXPECT_EQ(DropLowConfidenceDetectionsConfig().face_confidence_threshold(),
            0.5);
}

}  // namespace
}  // namespace quillon
