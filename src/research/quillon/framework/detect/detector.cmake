kv_cc_library(NAME quillon_detector
  SRCS detector.cc
  DEPS korvel_framework_formats_image_frame korvel_framework_timestamp
       quillon_detection_options_proto quillon_detection_proto
  LIBS absl::status absl::synchronization)

kv_cc_test(NAME quillon_detector_test
  SRCS detector_test.cc
  DEPS quillon_detector
  LIBS absl::strings)
