# Rectangle geometry.
kv_cc_library(NAME quillon_region_utils
  SRCS region_utils.cc
  DEPS quillon_primitives_proto vision_face_tessary_core_rect_proto base_logging
       util_task_status
  LIBS absl::status)

kv_cc_test(NAME quillon_region_utils_test
  SRCS region_utils_test.cc
  DEPS quillon_region_utils)

# Questions about one detection record.
kv_cc_library(NAME quillon_detection_utils
  SRCS detection_utils.cc
  DEPS quillon_detection_proto quillon_detection_label_mapping_proto
       quillon_tracking_records_proto quillon_region_utils base_logging
       util_task_status
  LIBS absl::flat_hash_map absl::status absl::statusor)

kv_cc_test(NAME quillon_detection_utils_test
  SRCS detection_utils_test.cc
  DEPS quillon_detection_utils korvel_framework_testing_log_capture)
