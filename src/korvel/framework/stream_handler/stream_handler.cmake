# The registered input and output policies.
kv_proto_library(NAME korvel_framework_stream_handler_proto
  PROTOS default_input_stream_handler.proto
         fixed_size_input_stream_handler.proto
  DEPS korvel_framework_calculator_proto)

kv_cc_library(NAME korvel_framework_stream_handler
  SRCS
    barrier_input_stream_handler.cc
    default_input_stream_handler.cc
    fixed_size_input_stream_handler.cc
    immediate_input_stream_handler.cc
    in_order_output_stream_handler.cc
  DEPS korvel_framework_calculator korvel_framework_stream_handler_proto
  LIBS absl::synchronization)

kv_cc_test(NAME korvel_framework_stream_handler_test
  SRCS
    barrier_input_stream_handler_test.cc
    default_input_stream_handler_test.cc
    fixed_size_input_stream_handler_test.cc
    immediate_input_stream_handler_test.cc
    in_order_output_stream_handler_test.cc
  DEPS korvel_framework_stream_handler)
