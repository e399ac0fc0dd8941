kv_benchmark(NAME benchmarks_crf_benchmark
  SRCS crf_benchmark.cc
  DEPS quillon_crf_inference_utils quillon_crf_operator base_logging)
