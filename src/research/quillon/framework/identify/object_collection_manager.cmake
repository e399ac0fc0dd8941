# The collection manager: identity memory of the probabilistic tracker.
kv_cc_library(NAME quillon_object_collection_manager
  SRCS object_collection_manager.cc
  DEPS quillon_collection_utils quillon_object_exemplar_utils
       quillon_similarity_utils quillon_appearance_utils
       quillon_opencv_image_utils quillon_detection_utils
       quillon_identity_constants quillon_error base_logging util_task_status
  LIBS absl::status absl::strings)

kv_cc_test(NAME quillon_object_collection_manager_test
  SRCS object_collection_manager_test.cc
  DEPS quillon_object_collection_manager quillon_collection_testing
  LIBS opencv_core opencv_imgcodecs)
