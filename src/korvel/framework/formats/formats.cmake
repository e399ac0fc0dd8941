# Image, matrix and location packet formats.
kv_proto_library(NAME korvel_framework_formats_image_format_proto
  PROTOS image_format.proto)

kv_proto_library(NAME korvel_framework_formats_matrix_data_proto
  PROTOS matrix_data.proto)

kv_proto_library(NAME korvel_framework_formats_location_data_proto
  PROTOS location_data.proto annotation/rasterization.proto)

# The registrations under the framework's type names live beside the older
# interface's formats.
kv_cc_library(NAME korvel_framework_formats_image_frame
  SRCS image_frame.cc ../../../research/ostrel/framework/formats/image_frame.cc
  DEPS korvel_framework_formats_image_format_proto korvel_framework_packet
       util_task_status base_logging
  LIBS absl::status absl::strings)

kv_cc_library(NAME korvel_framework_formats_matrix
  SRCS ../../../research/ostrel/framework/formats/matrix.cc
  DEPS korvel_framework_formats_matrix_data_proto korvel_framework_packet
  LIBS Eigen3::Eigen)

kv_cc_library(NAME korvel_framework_formats_location
  SRCS location.cc
  DEPS korvel_framework_formats_location_data_proto korvel_framework_packet)

kv_cc_test(NAME korvel_framework_formats_test
  SRCS image_frame_test.cc
  DEPS korvel_framework_formats_image_frame korvel_framework_formats_matrix
       korvel_framework_formats_location)

kv_cc_library(NAME korvel_framework_formats_image_frame_opencv
  SRCS image_frame_opencv.cc
  DEPS korvel_framework_formats_image_frame
  LIBS opencv_core)

kv_cc_test(NAME korvel_framework_formats_image_frame_opencv_test
  SRCS image_frame_opencv_test.cc
  DEPS korvel_framework_formats_image_frame_opencv)
