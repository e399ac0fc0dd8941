# The identity collection of the probabilistic tracker: similarities and
# clustering, exemplar pools, entries, the collection manager.
kv_cc_library(NAME quillon_similarity_utils
  SRCS similarity_utils.cc
  DEPS quillon_identity_constants quillon_exemplar_utils quillon_error
       quillon_object_collection_proto
       quillon_object_collection_manager_config_proto base_logging
       util_task_status
  LIBS absl::status absl::statusor)

kv_cc_library(NAME quillon_collection_testing
  SRCS testing/collection_builders.cc
  DEPS quillon_identity_constants quillon_object_collection_proto
       quillon_exemplar_utils facenet_face_template
  LIBS GTest::gtest)

kv_cc_test(NAME quillon_similarity_utils_test
  SRCS similarity_utils_test.cc
  DEPS quillon_similarity_utils quillon_collection_testing)

kv_cc_library(NAME quillon_object_exemplar_utils
  SRCS object_exemplar_utils.cc
  DEPS quillon_similarity_utils quillon_embedding_utils quillon_detection_utils
       quillon_identity_constants quillon_error base_logging util_task_status
  LIBS absl::status absl::strings)

kv_cc_test(NAME quillon_object_exemplar_utils_test
  SRCS object_exemplar_utils_test.cc
  DEPS quillon_object_exemplar_utils quillon_collection_testing)

# Entry utilities and the object-collection utilities call each other.
kv_cc_library(NAME quillon_collection_utils
  SRCS entry_utils.cc object_collection_utils.cc
  DEPS quillon_object_exemplar_utils quillon_similarity_utils
       quillon_appearance_utils quillon_detection_utils
       quillon_identity_constants quillon_error base_logging util_task_status
  LIBS absl::flat_hash_map absl::status absl::strings)

kv_cc_test(NAME quillon_entry_utils_test
  SRCS entry_utils_test.cc
  DEPS quillon_collection_utils quillon_collection_testing)

kv_cc_test(NAME quillon_object_collection_utils_test
  SRCS object_collection_utils_test.cc
  DEPS quillon_collection_utils quillon_collection_testing)
