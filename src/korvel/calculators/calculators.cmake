# The framework's stock calculators: packet cloner, packet-generator wrapper,
# and the sink and callback calculators.
kv_cc_library(NAME korvel_calculators_stock
  SRCS
    core/packet_cloner_calculator.cc
    core/packet_generator_wrapper_calculator.cc
    internal/callback_calculator.cc
    internal/callback_packet_calculator.cc
    internal/callback_with_header_calculator.cc
    internal/side_packet_to_packet_stream_calculator.cc
  DEPS korvel_calculators_options_proto korvel_framework_calculator
       korvel_framework_callback_pointer_registry
       korvel_framework_tool_status_util util_callback
  LIBS absl::status absl::strings)

kv_cc_test(NAME korvel_calculators_stock_test
  SRCS core/packet_cloner_calculator_test.cc
       core/packet_generator_wrapper_calculator_test.cc
       internal/callback_calculators_test.cc
  DEPS korvel_framework_calculator_graph
       korvel_framework_testing_side_packet_at_ticks_calculator
  LIBS protobuf::libprotobuf)
