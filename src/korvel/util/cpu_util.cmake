kv_cc_library(NAME korvel_util_cpu_util
  SRCS cpu_util.cc
  DEPS base_process
  LIBS absl::status absl::statusor absl::strings)

kv_cc_test(NAME korvel_util_cpu_util_test
  SRCS cpu_util_test.cc
  DEPS korvel_util_cpu_util)
