kv_proto_library(NAME vision_face_tessary_core_rect_proto
  PROTOS rect.proto)

kv_cc_library(NAME vision_face_tessary_core_rect_utils
  SRCS rect_utils.cc
  DEPS vision_face_tessary_core_rect_proto)

kv_cc_test(NAME vision_face_tessary_core_rect_utils_test
  SRCS rect_utils_test.cc
  DEPS vision_face_tessary_core_rect_utils)
