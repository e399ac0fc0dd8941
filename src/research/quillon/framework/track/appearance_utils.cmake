# Identity questions about one appearance.
kv_cc_library(NAME quillon_appearance_utils
  SRCS appearance_utils.cc
  DEPS quillon_crf_proto quillon_detection_utils quillon_tracking_records_proto
       base_logging util_task_status
  LIBS absl::status absl::strings)

kv_cc_test(NAME quillon_appearance_utils_test
  SRCS appearance_utils_test.cc
  DEPS quillon_appearance_utils)
