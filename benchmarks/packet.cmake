kv_benchmark(NAME benchmarks_packet_benchmark
  SRCS packet_benchmark.cc
  DEPS korvel_framework_packet benchmarks_peer_ratio_reporter)
