kv_benchmark(NAME benchmarks_probabilistic_tracker_benchmark
  SRCS probabilistic_tracker_benchmark.cc
  DEPS quillon_probabilistic_tracker quillon_synthetic_video
       camera_lib_auto_framing_subgraph camera_lib_auto_framing_testing
       base_logging)
