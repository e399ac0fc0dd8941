# The random field: its graph, its messages and belief propagation.
kv_cc_library(NAME quillon_crf_graph
  SRCS crf_graph.cc
  DEPS quillon_crf_proto quillon_timestamped_node_graph)

kv_cc_library(NAME quillon_crf_message_utils
  SRCS message_utils.cc
  DEPS quillon_crf_graph quillon_identity_constants quillon_math_utils
       quillon_error base_logging util_task_status
  LIBS absl::flat_hash_map absl::flat_hash_set absl::status absl::strings)

# Hand-built fields for tests.
kv_cc_library(NAME quillon_crf_test_field
  SRCS crf_test_field.cc
  DEPS quillon_crf_graph base_logging)

kv_cc_test(NAME quillon_crf_message_utils_test
  SRCS message_utils_test.cc
  DEPS quillon_crf_message_utils quillon_crf_test_field)

kv_cc_library(NAME quillon_crf_inference_utils
  SRCS inference_utils.cc
  DEPS quillon_crf_message_utils quillon_probabilistic_tracker_config_proto
       quillon_detection_utils quillon_identity_constants quillon_math_utils
       quillon_error base_logging util_task_status
  LIBS absl::btree absl::status absl::strings)

kv_cc_test(NAME quillon_crf_inference_utils_test
  SRCS inference_utils_test.cc
  DEPS quillon_crf_inference_utils quillon_crf_test_field)

kv_cc_library(NAME quillon_crf_operator
  SRCS crf_operator.cc
  DEPS quillon_crf_graph quillon_crf_message_utils quillon_crf_inference_utils
       quillon_crf_node_utils quillon_crf_identity_utils quillon_math_utils
       quillon_appearance_associator quillon_appearance_utils
       quillon_collection_utils quillon_detection_utils
       quillon_identity_constants operations_research_hungarian
       quillon_probabilistic_tracker_config_proto quillon_tracking_records_proto
       quillon_object_collection_proto quillon_error base_logging
       util_task_status vision_face_tessary_whole_person
  LIBS absl::flat_hash_map absl::flat_hash_set absl::status absl::statusor
       absl::strings)

kv_cc_test(NAME quillon_crf_operator_test
  SRCS crf_operator_test.cc
  DEPS quillon_crf_operator quillon_crf_test_field quillon_collection_testing
       quillon_track_testing quillon_synthetic_video)
