# The graph-configuration path, under fuzzing.
kv_fuzz_target(
  NAME korvel_graph_config_fuzzer
  SRCS graph_config_fuzzer.cc
  DEPS korvel_framework_calculator_graph
  LIBS protobuf::libprotobuf
  CORPORA corpus)
