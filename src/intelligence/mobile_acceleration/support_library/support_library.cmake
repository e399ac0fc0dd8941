kv_cc_library(NAME mobile_acceleration_support_library
  SRCS
    acceleration_proto_to_flatbuffer.cc
    analytics.cc
    hang_detector.cc
    tflite_interpreter_wrapper.cc
    watchdog.cc
  DEPS acceleration_allowlist_proto base_logging tflite_delegate_plugins
       tflite_runtime util_task_status util_time_clock
  LIBS absl::status absl::statusor absl::strings absl::synchronization
       absl::time flatbuffers::flatbuffers)

kv_cc_test(NAME mobile_acceleration_support_library_test
  SRCS
    acceleration_proto_to_flatbuffer_test.cc
    hang_detector_test.cc
    tflite_interpreter_wrapper_test.cc
    watchdog_test.cc
  DEPS mobile_acceleration_support_library tflite_testing
       korvel_framework_testing_log_capture)
