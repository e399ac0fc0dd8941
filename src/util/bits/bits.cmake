kv_cc_test(NAME util_bits_test
  SRCS bits_test.cc)
