# Questions about random-field nodes, and frames of nodes as appearances.
kv_cc_library(NAME quillon_crf_node_utils
  SRCS node_utils.cc
  DEPS base_logging quillon_appearance_associator quillon_appearance_utils
       quillon_crf_graph quillon_detection_utils quillon_error util_task_status
  LIBS absl::flat_hash_map absl::flat_hash_set absl::status absl::statusor
       absl::strings)

kv_cc_test(NAME quillon_crf_node_utils_test
  SRCS node_utils_test.cc
  DEPS quillon_crf_node_utils quillon_track_testing)
