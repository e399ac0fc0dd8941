kv_benchmark(NAME framing_benchmark
  SRCS framing_benchmark.cc
  DEPS quillon_framer_calculator quillon_nonlinear_retargeter_calculator
       quillon_saliency_generator_calculator
       quillon_auto_framing_testing
  LIBS absl::strings protobuf::libprotobuf)
