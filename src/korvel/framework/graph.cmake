# Framework clocks.
kv_cc_library(NAME korvel_framework_clock
  SRCS clock.cc monotonic_clock.cc
  DEPS base_logging
  LIBS absl::synchronization absl::time)

kv_cc_test(NAME korvel_framework_clock_test
  SRCS monotonic_clock_test.cc
  DEPS korvel_framework_clock)

# Executors: the interface, the delegating executor, and the thread-pool
# executor over the thread library's pool.
kv_cc_library(NAME korvel_framework_executor
  SRCS thread_pool_executor.cc port/threadpool.cc
  DEPS korvel_framework_calculator_proto korvel_framework_registration
       korvel_util_cpu_util thread_threadpool base_logging
  LIBS absl::status absl::statusor absl::strings)

kv_cc_test(NAME korvel_framework_executor_test
  SRCS thread_pool_executor_test.cc
  DEPS korvel_framework_executor
  LIBS absl::synchronization protobuf::libprotobuf)
