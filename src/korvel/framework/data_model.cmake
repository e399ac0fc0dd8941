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

# Name rules, tag maps and collections.
kv_cc_library(NAME korvel_framework_tool_validate_name
  SRCS tool/validate_name.cc
  DEPS util_task_status
  LIBS absl::status absl::strings)

kv_cc_library(NAME korvel_framework_tag_map
  SRCS tag_map.cc tool/tag_map_helper.cc
  DEPS korvel_framework_tool_validate_name base_logging util_task_status
  LIBS absl::btree absl::status absl::statusor absl::strings
       protobuf::libprotobuf)

kv_cc_test(NAME korvel_framework_tag_map_test
  SRCS tag_map_test.cc collection_test.cc tool/validate_name_test.cc
  DEPS korvel_framework_tag_map)

# Packets, payload type identities and the type-name registry.
kv_cc_library(NAME korvel_framework_packet
  SRCS type_id.cc type_map.cc packet.cc
  DEPS korvel_framework_registration korvel_framework_timestamp base_logging
  LIBS absl::status absl::statusor absl::strings absl::synchronization
       protobuf::libprotobuf)

kv_cc_test(NAME korvel_framework_packet_test
  SRCS packet_test.cc
  DEPS korvel_framework_packet korvel_framework_calculator_proto
       korvel_framework_testing_log_capture)

# Packet types and their validation.
kv_cc_library(NAME korvel_framework_packet_type
  SRCS packet_type.cc
  DEPS korvel_framework_packet korvel_framework_tag_map
       korvel_framework_tool_status_util util_task_status
  LIBS absl::status absl::strings absl::span)

kv_cc_test(NAME korvel_framework_packet_type_test
  SRCS packet_type_test.cc
  DEPS korvel_framework_packet_type)

kv_proto_library(NAME korvel_framework_test_options_proto
  PROTOS testdata/test_options.proto
  DEPS korvel_framework_calculator_proto)

kv_cc_test(NAME korvel_framework_calculator_proto_test
  SRCS calculator_proto_test.cc
  DEPS korvel_framework_test_options_proto base_logging)

# Typed node options.
kv_cc_library(NAME korvel_framework_tool_options_map
  SRCS tool/options_map.cc
  DEPS korvel_framework_calculator_proto korvel_framework_packet)

kv_cc_test(NAME korvel_framework_tool_options_map_test
  SRCS tool/options_map_test.cc
  DEPS korvel_framework_tool_options_map korvel_framework_test_options_proto)
