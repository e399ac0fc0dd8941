kv_cc_library(NAME util_os_core_image_info
  SRCS image_info.cc
  DEPS base_logging base_process
  LIBS absl::strings ${CMAKE_DL_LIBS})

kv_cc_test(NAME util_os_core_image_info_test
  SRCS image_info_test.cc
  DEPS util_os_core_image_info)
