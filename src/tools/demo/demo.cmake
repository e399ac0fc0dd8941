kv_cc_binary(NAME auto_framing_demo
  SRCS auto_framing_demo.cc
  DEPS base_logging file_base_path korvel_framework_timestamp
       korvel_framework_tool_status_util util_task_status)
