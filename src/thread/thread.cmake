kv_cc_library(NAME thread_thread
  SRCS closure_thread.cc cpu_sub_container.cc deprecated_thread_control.cc
       fiber_flags.cc io_priority.cc live_thread.cc process_watchers.cc
       select.cc thread.cc thread_options.cc thread_stacks.cc watchdog.cc
  DEPS base_process util_callback util_time_clock
  LIBS absl::base absl::random_random absl::stacktrace absl::status
       absl::strings absl::str_format absl::synchronization absl::time
       ${CMAKE_DL_LIBS} Threads::Threads)

# Whether a waiting thread may spin: the process's CPUs against its awake
# pool workers.
kv_cc_library(NAME thread_spare_cpu
  SRCS spare_cpu.cc
  LIBS Threads::Threads)

kv_cc_library(NAME thread_threadpool
  SRCS add_after_helper.cc executor.cc thread_pool.cc timed_call.cc
       timer_executor.cc
  DEPS thread_spare_cpu thread_thread util_time_clock
  LIBS absl::flat_hash_map absl::status absl::strings absl::synchronization
       absl::time)

kv_cc_test(NAME thread_thread_test
  SRCS thread_test.cc
  DEPS thread_thread)

kv_cc_test(NAME thread_spare_cpu_test
  SRCS spare_cpu_test.cc
  DEPS thread_threadpool
  LIBS absl::synchronization)

kv_cc_test(NAME thread_threadpool_test
  SRCS thread_pool_test.cc
  DEPS thread_threadpool)

kv_cc_test(NAME thread_timed_call_test
  SRCS timed_call_test.cc
  DEPS thread_threadpool)

kv_cc_test(NAME thread_process_test
  SRCS process_watchers_test.cc select_test.cc thread_stacks_test.cc
  DEPS thread_thread)

kv_cc_test(NAME thread_watchdog_test
  SRCS watchdog_test.cc
  DEPS thread_threadpool
  LABELS heavy)
