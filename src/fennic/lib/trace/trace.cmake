# Timing samples of named steps.
kv_proto_library(NAME fennic_samples_proto
  PROTOS samples.proto)

kv_cc_library(NAME fennic_trace
  SRCS start_stop_timer.cc trace.cc
  DEPS base_logging base_timer
  LIBS absl::base absl::strings absl::synchronization)

kv_cc_test(NAME fennic_trace_test
  SRCS trace_test.cc
  DEPS fennic_trace korvel_framework_testing_log_capture
  LIBS absl::strings)
