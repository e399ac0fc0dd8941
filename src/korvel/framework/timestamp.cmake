kv_cc_library(NAME korvel_framework_timestamp
  SRCS timestamp.cc
  DEPS base_logging
  LIBS absl::strings absl::hash)

kv_cc_test(NAME korvel_framework_timestamp_test
  SRCS timestamp_test.cc
  DEPS korvel_framework_timestamp)
