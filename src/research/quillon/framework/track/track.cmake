kv_cc_library(NAME quillon_person_pose_overlap
  SRCS person_pose_overlap.cc
  DEPS base_logging quillon_detection_proto)

kv_cc_test(NAME quillon_person_pose_overlap_test
  SRCS person_pose_overlap_test.cc
  DEPS quillon_person_pose_overlap)

kv_cc_library(NAME quillon_tracker
  SRCS tracker.cc
  DEPS korvel_framework_formats_image_frame korvel_framework_timestamp
       quillon_tracker_config_proto quillon_tracking_records_proto
       util_task_status)

kv_cc_library(NAME quillon_associator
  SRCS associator.cc
  DEPS quillon_association_tracker_config_proto quillon_exemplar_utils
       quillon_person_pose_overlap quillon_region_utils
       quillon_tracking_records_proto korvel_framework_timestamp
       util_task_status)

kv_cc_library(NAME quillon_hand_association
  SRCS hand_association.cc
  DEPS base_logging operations_research_hungarian
       quillon_association_tracker_config_proto quillon_tracking_records_proto)

kv_cc_library(NAME quillon_whole_person_associator
  SRCS whole_person_associator.cc
  DEPS quillon_associator quillon_error quillon_hand_association
       quillon_module_factory vision_face_tessary_whole_person)

kv_cc_library(NAME quillon_association_tracker
  SRCS association_tracker.cc
  DEPS quillon_associator quillon_error quillon_exemplar_utils
       quillon_module_factory quillon_tracker quillon_whole_person_associator
  LIBS absl::random_random absl::synchronization)

kv_cc_library(NAME quillon_track_testing
  SRCS testing/detection_builders.cc
  DEPS quillon_detection_proto quillon_tracker_config_proto)

kv_cc_test(NAME quillon_associator_test
  SRCS associator_test.cc
  DEPS quillon_associator quillon_track_testing)

kv_cc_test(NAME quillon_hand_association_test
  SRCS hand_association_test.cc
  DEPS quillon_hand_association)

kv_cc_test(NAME quillon_whole_person_associator_test
  SRCS whole_person_associator_test.cc
  DEPS quillon_whole_person_associator quillon_track_testing)

kv_cc_test(NAME quillon_association_tracker_test
  SRCS association_tracker_test.cc
  DEPS quillon_association_tracker quillon_track_testing)

# Track bookkeeping of the probabilistic tracker.
kv_cc_library(NAME quillon_probabilistic_tracker_utils
  SRCS probabilistic_tracker_utils.cc
  DEPS base_logging quillon_identity_constants quillon_tracking_records_proto
       util_task_status vision_face_tessary_whole_person
  LIBS absl::status)

kv_cc_test(NAME quillon_probabilistic_tracker_utils_test
  SRCS probabilistic_tracker_utils_test.cc
  DEPS quillon_probabilistic_tracker_utils quillon_track_testing)

# Test helper: the detections of a scripted video of several people.
kv_cc_library(NAME quillon_synthetic_video
  SRCS testing/synthetic_video.cc
  DEPS base_logging quillon_collection_testing quillon_track_testing)

kv_cc_test(NAME quillon_synthetic_video_test
  SRCS testing/synthetic_video_test.cc
  DEPS quillon_synthetic_video quillon_probabilistic_tracker_utils
       quillon_collection_utils quillon_object_collection_manager
       quillon_exemplar_utils)

# The identity tracker, registered as "ProbabilisticTracker".
kv_cc_library(NAME quillon_probabilistic_tracker
  SRCS probabilistic_tracker.cc
  DEPS quillon_tracker quillon_crf_operator quillon_crf_identity_utils
       quillon_object_collection_manager quillon_collection_utils
       quillon_probabilistic_tracker_utils quillon_appearance_utils
       quillon_module_factory quillon_module_factories
       quillon_identity_constants quillon_error file_base file_base_path
       base_logging util_task_status
  LIBS absl::status absl::statusor absl::strings absl::flat_hash_set)

kv_cc_test(NAME quillon_probabilistic_tracker_test
  SRCS probabilistic_tracker_test.cc
  DEPS quillon_probabilistic_tracker quillon_synthetic_video
       quillon_collection_testing file_base_testing)

kv_cc_test(NAME quillon_probabilistic_tracker_graph_test
  SRCS probabilistic_tracker_graph_test.cc
  DEPS quillon_probabilistic_tracker quillon_tracker_calculator
       quillon_synthetic_video quillon_module_factories
       korvel_framework_calculator_graph)
