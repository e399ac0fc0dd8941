# The timestamped graph that holds the tracker's random field.
kv_cc_library(NAME quillon_timestamped_node_graph
  SRCS timestamped_node_graph.cc
  DEPS util_task_status
  LIBS absl::btree absl::flat_hash_map absl::node_hash_map absl::status
       absl::statusor absl::strings)

kv_cc_test(NAME quillon_timestamped_node_graph_test
  SRCS timestamped_node_graph_test.cc
  DEPS quillon_timestamped_node_graph quillon_crf_proto)
