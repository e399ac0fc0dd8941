kv_cc_library(NAME albumen_face_util
  SRCS face_geometry.cc face_from_person_pose.cc
  DEPS base_logging quillon_detection_proto util_task_status
  LIBS Eigen3::Eigen absl::status absl::statusor)

kv_cc_test(NAME albumen_face_util_test
  SRCS face_geometry_test.cc face_from_person_pose_test.cc
  DEPS albumen_face_util)
