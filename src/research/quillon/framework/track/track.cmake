kv_cc_library(NAME quillon_person_pose_overlap
  SRCS person_pose_overlap.cc
  DEPS base_logging quillon_detection_proto)

kv_cc_test(NAME quillon_person_pose_overlap_test
  SRCS person_pose_overlap_test.cc
  DEPS quillon_person_pose_overlap)
