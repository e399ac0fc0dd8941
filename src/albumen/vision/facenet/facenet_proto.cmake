# Face landmark kinds.
kv_proto_library(NAME facenet_landmark_type_proto
  PROTOS landmark_type.proto)

# Options of face embeddings.
kv_proto_library(NAME facenet_options_proto
  PROTOS facenet_options.proto
  DEPS albumen_feature_extractor_proto)

# Face templates and their distance.
kv_cc_library(NAME facenet_face_template
  SRCS face_sdk_template_header.cc face_similarity_utils.cc
       face_template_utils.cc
  DEPS facenet_options_proto albumen_feature_extractor_proto base_logging
  LIBS absl::status absl::statusor absl::strings)

kv_cc_test(NAME facenet_face_template_test
  SRCS face_template_test.cc
  DEPS facenet_face_template korvel_framework_testing_log_capture)
