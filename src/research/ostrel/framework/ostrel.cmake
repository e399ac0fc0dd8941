# The callback packet factory of the older configuration form.
kv_proto_library(NAME research_ostrel_framework_callback_packet_factory_proto
  PROTOS packet_factory/callback_packet_factory.proto
  DEPS korvel_framework_calculator_proto)

kv_cc_library(NAME research_ostrel_framework_callback_packet_factory
  SRCS packet_factory/callback_packet_factory.cc
  DEPS research_ostrel_framework_callback_packet_factory_proto
       korvel_framework_callback_pointer_registry
       korvel_framework_packet_type
       korvel_framework_registration
       util_callback
  LIBS absl::status absl::statusor)

kv_cc_test(NAME research_ostrel_framework_callback_packet_factory_test
  SRCS packet_factory/callback_packet_factory_test.cc
  DEPS research_ostrel_framework_callback_packet_factory)
