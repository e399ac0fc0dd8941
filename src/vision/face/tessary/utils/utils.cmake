kv_cc_library(NAME vision_face_tessary_image_utils
  SRCS image_utils.cc
  LIBS ${OpenCV_LIBS} absl::status absl::statusor absl::strings)

kv_cc_test(NAME vision_face_tessary_image_utils_test
  SRCS image_utils_test.cc
  DEPS vision_face_tessary_image_utils)
