kv_proto_library(NAME quillon_detector_calculator_proto
  PROTOS detector_calculator.proto
  DEPS korvel_framework_calculator_proto)

kv_cc_library(NAME quillon_detector_calculator
  SRCS detector_calculator.cc
  DEPS fennic_trace korvel_framework_calculator korvel_framework_formats_image_frame
       quillon_detection_proto quillon_detector
       quillon_detector_calculator_proto quillon_error util_task_status
  LIBS absl::status absl::time)

kv_cc_test(NAME quillon_detector_calculator_test
  SRCS detector_calculator_test.cc
  DEPS quillon_detector_calculator quillon_mobile_ssd_detector quillon_person_detector_client quillon_person_detector_testing
       korvel_framework_formats_image_frame_opencv korvel_framework_calculator_graph
  LIBS ${OpenCV_LIBS})
