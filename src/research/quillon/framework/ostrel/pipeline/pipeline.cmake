# The pipeline generator, which builds the modules from configuration, and the
# tracker calculator.
kv_cc_library(NAME quillon_generator
  SRCS quillon_generator.cc
  DEPS quillon_config_validator quillon_module_factories quillon_error
       quillon_track_identifier korvel_framework_calculator base_logging
       quillon_config_proto quillon_generator_options_proto)

kv_cc_test(NAME quillon_generator_test
  SRCS quillon_generator_test.cc
  DEPS quillon_generator korvel_framework_calculator_graph
       korvel_framework_testing_log_capture)

kv_proto_library(NAME quillon_tracker_calculator_proto
  PROTOS tracker_calculator.proto
  DEPS korvel_framework_calculator_proto)

kv_cc_library(NAME quillon_tracker_calculator
  SRCS tracker_calculator.cc
  DEPS quillon_tracker quillon_error korvel_framework_calculator
       fennic_trace quillon_tracker_calculator_proto)

kv_cc_test(NAME quillon_tracker_calculator_test
  SRCS tracker_calculator_test.cc
  DEPS quillon_tracker_calculator korvel_framework_calculator_graph)
