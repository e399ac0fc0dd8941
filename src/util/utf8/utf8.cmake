kv_cc_library(NAME util_utf8_unilib
  SRCS unilib.cc
  LIBS absl::cord absl::strings)

kv_cc_test(NAME util_utf8_unilib_test
  SRCS unilib_test.cc
  DEPS util_utf8_unilib)
