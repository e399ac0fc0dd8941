# Options schemas of the stock calculators.
kv_proto_library(NAME korvel_calculators_options_proto
  PROTOS
    core/packet_cloner_calculator.proto
    core/packet_generator_wrapper_calculator.proto
    internal/callback_packet_calculator.proto
  DEPS korvel_framework_calculator_proto)
