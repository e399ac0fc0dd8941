# Framework clocks.
kv_cc_library(NAME korvel_framework_clock
  SRCS clock.cc monotonic_clock.cc
  DEPS base_logging
  LIBS absl::synchronization absl::time)

kv_cc_test(NAME korvel_framework_clock_test
  SRCS monotonic_clock_test.cc
  DEPS korvel_framework_clock)
