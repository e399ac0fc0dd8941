kv_cc_library(
  NAME util_graph_topological_sorter
  SRCS topological_sorter.cc
  DEPS base_logging
  LIBS absl::inlined_vector absl::flat_hash_set)

kv_cc_test(
  NAME util_graph_topological_sorter_test
  SRCS topological_sorter_test.cc
  DEPS util_graph_topological_sorter)
