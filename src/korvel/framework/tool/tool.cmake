kv_proto_library(
  NAME korvel_framework_tool_field_data_proto
  PROTOS field_data.proto)

kv_proto_library(
  NAME korvel_framework_tool_calculator_graph_template_proto
  PROTOS calculator_graph_template.proto ../deps/proto_descriptor.proto
  DEPS korvel_framework_calculator_proto)

kv_cc_library(
  NAME korvel_framework_tool_options_registry
  SRCS options_registry.cc
  LIBS absl::flat_hash_map absl::node_hash_map absl::synchronization
       absl::strings protobuf::libprotobuf)

kv_cc_test(
  NAME korvel_framework_tool_options_registry_test
  SRCS options_registry_test.cc
  DEPS korvel_framework_tool_options_registry)

kv_cc_library(
  NAME korvel_framework_tool_options_syntax_util
  SRCS options_syntax_util.cc
  DEPS korvel_framework_tool_options_registry korvel_framework_calculator_proto
       korvel_framework_tool_field_data_proto
  LIBS absl::strings)

kv_cc_test(
  NAME korvel_framework_tool_options_syntax_util_test
  SRCS options_syntax_util_test.cc
  DEPS korvel_framework_tool_options_syntax_util)

kv_cc_library(
  NAME korvel_framework_tool_proto_util_lite
  SRCS proto_util_lite.cc
  DEPS korvel_framework_tool_field_data_proto korvel_framework_packet
       util_task_status
  LIBS absl::status absl::strings protobuf::libprotobuf)

kv_cc_test(
  NAME korvel_framework_tool_proto_util_lite_test
  SRCS proto_util_lite_test.cc
  DEPS korvel_framework_tool_proto_util_lite)

kv_cc_library(
  NAME korvel_framework_tool_options_field_util
  SRCS options_field_util.cc
  DEPS korvel_framework_tool_proto_util_lite
       korvel_framework_tool_options_registry korvel_framework_calculator_proto
       util_task_status
  LIBS absl::status absl::statusor absl::strings protobuf::libprotobuf)

kv_cc_test(
  NAME korvel_framework_tool_options_field_util_test
  SRCS options_field_util_test.cc
  DEPS korvel_framework_tool_options_field_util)

kv_cc_library(
  NAME korvel_framework_tool_options_util
  SRCS options_util.cc
  DEPS korvel_framework_tool_options_field_util
       korvel_framework_tool_options_syntax_util util_task_status)

kv_cc_test(
  NAME korvel_framework_tool_options_util_test
  SRCS options_util_test.cc
  DEPS korvel_framework_tool_options_util)

kv_cc_library(
  NAME korvel_framework_tool_name_util
  SRCS name_util.cc
  DEPS korvel_framework_calculator_proto
  LIBS absl::strings)
