kv_cc_library(NAME quillon_exemplar_utils
  SRCS exemplar_utils.cc
  DEPS base_logging quillon_error quillon_detection_utils
       quillon_tracking_records_proto
  LIBS absl::random_random absl::status absl::statusor)

kv_cc_test(NAME quillon_exemplar_utils_test
  SRCS exemplar_utils_test.cc
  DEPS quillon_exemplar_utils korvel_framework_testing_log_capture)
