kv_cc_library(NAME util_coding
  SRCS bitcoding.cc varint.cc
  DEPS base_logging)

kv_cc_test(NAME util_coding_test
  SRCS coding_test.cc
  DEPS util_coding)
