kv_cc_library(NAME quillon_error
  SRCS quillon_error.cc
  DEPS util_task_status
  LIBS absl::status absl::strings)

kv_cc_test(NAME quillon_error_test
  SRCS quillon_error_test.cc
  DEPS quillon_error)
