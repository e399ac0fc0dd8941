kv_cc_library(NAME quillon_detector
  SRCS detector.cc
  DEPS korvel_framework_formats_image_frame korvel_framework_timestamp
       quillon_detection_options_proto quillon_detection_proto
  LIBS absl::status)

kv_cc_test(NAME quillon_detector_test
  SRCS detector_test.cc
  DEPS quillon_detector
  LIBS absl::strings)

kv_cc_library(NAME quillon_mobile_ssd_detector
  SRCS mobile_ssd_detector.cc
  DEPS albumen_face_util base_logging korvel_framework_formats_image_frame_opencv
       mobile_ssd_client quillon_detection_label_mapping_proto quillon_detection_utils
       quillon_detector quillon_detector_config_proto quillon_module_factory
       quillon_error util_task_status vision_face_tessary_image_utils
  LIBS absl::status absl::statusor absl::strings absl::time)

kv_cc_test(NAME quillon_mobile_ssd_detector_test
  SRCS mobile_ssd_detector_test.cc
  DEPS quillon_mobile_ssd_detector quillon_person_detector_client quillon_person_detector_testing
       korvel_framework_testing_log_capture
  LIBS ${OpenCV_LIBS})
