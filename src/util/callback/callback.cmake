kv_cc_library(NAME util_callback
  SRCS callback.cc cancellable_closure.cc
  DEPS base_process
  LIBS absl::synchronization absl::time)
