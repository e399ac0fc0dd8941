kv_benchmark(NAME found_runtime_benchmark
  SRCS found_runtime_benchmark.cc
  DEPS strings_strings util_coding util_task_status
  LIBS absl::str_format protobuf::libprotobuf)
