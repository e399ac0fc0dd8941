kv_cc_library(NAME util_callback
  SRCS callback.cc cancellable_closure.cc
  DEPS base_process
  LIBS absl::synchronization absl::time)

kv_cc_test(NAME util_callback_test
  SRCS callback_test.cc
  DEPS util_callback)
