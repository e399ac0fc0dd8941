kv_cc_library(NAME strings_strings
  SRCS numbers.cc stringprintf.cc)

kv_cc_test(NAME strings_strings_test
  SRCS strings_test.cc
  DEPS strings_strings)
