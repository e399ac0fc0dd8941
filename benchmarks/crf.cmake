kv_benchmark(NAME benchmarks_crf_benchmark
  SRCS crf_benchmark.cc
  DEPS quillon_crf_inference_utils base_logging)
