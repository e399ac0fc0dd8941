# Random-field nodes, the identity collection and the tracker's objects.
kv_cc_library(NAME quillon_crf_identity_utils
  SRCS identity_utils.cc
  DEPS base_logging quillon_appearance_associator quillon_appearance_utils
       quillon_collection_utils quillon_crf_graph quillon_crf_node_utils
       quillon_detection_utils quillon_error quillon_identity_constants
       quillon_probabilistic_tracker_config_proto quillon_region_utils
       util_task_status
  LIBS absl::flat_hash_set absl::status)

kv_cc_test(NAME quillon_crf_identity_utils_test
  SRCS identity_utils_test.cc
  DEPS quillon_crf_identity_utils quillon_collection_testing
       quillon_track_testing)
