kv_benchmark(NAME benchmarks_tracker_benchmark
  SRCS tracker_benchmark.cc
  DEPS quillon_association_tracker quillon_track_testing
       operations_research_hungarian)
