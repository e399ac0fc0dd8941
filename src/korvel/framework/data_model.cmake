# Graph configuration schema.
kv_proto_library(NAME korvel_framework_calculator_proto
  PROTOS
    calculator.proto
    calculator_options.proto
    ostrel_options.proto
    packet_factory.proto
    packet_factory_wrapper_generator.proto
    packet_generator.proto
    status_handler.proto
    stream_handler.proto
    thread_pool_executor.proto)

# Registration by name.
kv_cc_library(NAME korvel_framework_registration
  SRCS registration.cc
  DEPS base_logging
  LIBS absl::flat_hash_set absl::status absl::statusor absl::strings
       absl::synchronization)

kv_cc_test(NAME korvel_framework_registration_test
  SRCS registration_test.cc
  DEPS korvel_framework_registration)
