# Fixed numbers and sentinels of the identity components.
kv_cc_library(NAME quillon_identity_constants
  SRCS common_parameters.cc common_variables.cc)

kv_cc_test(NAME quillon_identity_constants_test
  SRCS common_constants_test.cc
  DEPS quillon_identity_constants)
