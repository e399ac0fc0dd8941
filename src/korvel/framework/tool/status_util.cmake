kv_proto_library(NAME korvel_framework_tool_status_list_proto
  PROTOS status_list.proto
  DEPS util_task_protos)

kv_cc_library(NAME korvel_framework_tool_status_util
  SRCS status_util.cc
  DEPS korvel_framework_tool_status_list_proto util_task_status
  LIBS absl::status absl::strings absl::cord)

kv_cc_test(NAME korvel_framework_tool_status_util_test
  SRCS status_util_test.cc
  DEPS korvel_framework_tool_status_util)
