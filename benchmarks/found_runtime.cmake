kv_benchmark(NAME found_runtime_benchmark
  SRCS found_runtime_benchmark.cc
  DEPS strings_strings util_coding util_task_status benchmarks_peer_ratio_reporter
  LIBS absl::str_format protobuf::libprotobuf)
