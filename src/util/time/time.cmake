kv_cc_library(NAME util_time_clock
  SRCS clock.cc walltime.cc
  DEPS base_logging
  LIBS absl::synchronization absl::time)

kv_cc_test(NAME util_time_clock_test
  SRCS clock_test.cc
  DEPS util_time_clock)
