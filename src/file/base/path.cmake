kv_cc_library(NAME file_base_path
  SRCS path.cc)

kv_cc_test(NAME file_base_path_test
  SRCS path_test.cc
  DEPS file_base_path)
