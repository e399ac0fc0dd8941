# Face mean embeddings kept as int8 face templates.
kv_cc_library(NAME quillon_embedding_utils
  SRCS embedding_utils.cc
  DEPS facenet_face_template quillon_detection_proto base_logging
       util_task_status
  LIBS absl::status absl::statusor absl::strings)

kv_cc_test(NAME quillon_embedding_utils_test
  SRCS embedding_utils_test.cc
  DEPS quillon_embedding_utils quillon_collection_testing)
