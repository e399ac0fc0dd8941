# Pixel arrays, OpenCV matrices and encoded thumbnails.
kv_cc_library(NAME quillon_opencv_image_utils
  SRCS opencv_image_utils.cc
  DEPS base_logging quillon_primitives_proto
  LIBS opencv_core opencv_imgcodecs absl::strings)

kv_cc_test(NAME quillon_opencv_image_utils_test
  SRCS opencv_image_utils_test.cc
  DEPS quillon_opencv_image_utils)
