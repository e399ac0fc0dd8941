kv_cc_library(NAME tools_link_check_registry
  SRCS registry.cc)

kv_cc_library(NAME tools_link_check_registrant
  SRCS registrant.cc
  DEPS tools_link_check_registry)

kv_cc_test(NAME tools_link_check_test
  SRCS link_check_test.cc
  DEPS tools_link_check_registrant)
