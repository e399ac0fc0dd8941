kv_cc_library(NAME tools_link_check_registry
  SRCS registry.cc)

kv_cc_library(NAME tools_link_check_registrant
  SRCS registrant.cc
  DEPS tools_link_check_registry)

kv_cc_test(NAME tools_link_check_test
  SRCS link_check_test.cc
  DEPS tools_link_check_registrant)

kv_cc_shared_library(NAME tools_link_check_shared
  SRCS shared_entry.cc
  DEPS tools_link_check_registrant)

kv_cc_test(NAME tools_link_check_shared_test
  SRCS link_check_shared_test.cc
  LIBS tools_link_check_shared)
