find_package(TBB REQUIRED)

kv_benchmark(NAME graph_benchmark
  SRCS graph_benchmark.cc
  DEPS korvel_framework_calculator_graph korvel_framework_testing_pipeline_graph
  LIBS TBB::tbb protobuf::libprotobuf absl::str_format)
