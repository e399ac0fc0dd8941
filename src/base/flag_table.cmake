# Every flag and process-initialisation module the system registers at load,
# checked against the full table.
kv_cc_test(NAME base_flag_table_test
  SRCS flag_table_test.cc
  DEPS base_process base_runtime_flags file_base iobuffer korvel_util_cpu_util
       stats_io_expvar thread_thread thread_threadpool util_os_core_image_info
       util_task_status)
