# The appearance associator and its detection associators.
kv_cc_library(NAME quillon_appearance_associator
  SRCS
    appearance_associator.cc
    associator_utils.cc
    face_embedding_associator.cc
    face_spatial_associator.cc
    face_thumbnail_associator.cc
    head_pose_associator.cc
    person_spatial_associator.cc
    person_torso_histogram_associator.cc
    pose_landmark_associator.cc
  DEPS base_logging quillon_detection_utils quillon_error quillon_exemplar_utils
       quillon_histogram_utils quillon_opencv_image_utils
       quillon_person_pose_overlap quillon_probabilistic_tracker_config_proto
       quillon_region_utils quillon_tracking_records_proto util_task_status
  LIBS opencv_core opencv_imgproc absl::flat_hash_set absl::status
       absl::statusor)

kv_cc_test(NAME quillon_appearance_associator_test
  SRCS
    appearance_associator_test.cc
    associator_utils_test.cc
    face_embedding_associator_test.cc
    face_spatial_associator_test.cc
    face_thumbnail_associator_test.cc
    head_pose_associator_test.cc
    person_spatial_associator_test.cc
    person_torso_histogram_associator_test.cc
    pose_landmark_associator_test.cc
  DEPS quillon_appearance_associator quillon_track_testing)
