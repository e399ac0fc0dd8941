# Distributions over the states of a random-field node.
kv_cc_library(NAME quillon_math_utils
  SRCS math_utils.cc
  DEPS base_logging
  LIBS absl::status)

kv_cc_test(NAME quillon_math_utils_test
  SRCS math_utils_test.cc
  DEPS quillon_math_utils)
