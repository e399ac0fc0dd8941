kv_cc_library(NAME mobile_ssd_client
  SRCS
    client.cc
    external_file_handler.cc
    mobile_ssd_client.cc
    mobile_ssd_tflite_client.cc
    utils/image_padding.cc
    utils/score_scan.cc
  DEPS base_logging mobile_acceleration_support_library mobile_ssd_client_options_proto
       mobile_ssd_detections_proto mobile_ssd_utils orvane_external_file_proto
       tflite_runtime util_registration util_task_status
  LIBS absl::flat_hash_map absl::flat_hash_set absl::status absl::statusor
       absl::strings absl::span)

kv_cc_test(NAME mobile_ssd_client_test
  SRCS mobile_ssd_client_test.cc utils/image_padding_test.cc utils/score_scan_test.cc
  DEPS mobile_ssd_client)

kv_cc_test(NAME mobile_ssd_tflite_client_test
  SRCS mobile_ssd_tflite_client_test.cc
  DEPS mobile_ssd_client quillon_person_detector_client quillon_person_detector_testing
  LIBS ${OpenCV_LIBS})
