# Colour histograms of person torsos.
kv_cc_library(NAME quillon_histogram_utils
  SRCS histogram_utils.cc
  DEPS base_logging quillon_primitives_proto util_task_status
  LIBS absl::status)

kv_cc_test(NAME quillon_histogram_utils_test
  SRCS histogram_utils_test.cc
  DEPS quillon_histogram_utils)
