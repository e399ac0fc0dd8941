kv_cc_library(NAME util_registration
  SRCS registry.cc
  DEPS base_logging file_base_path
  LIBS absl::hash absl::synchronization farmhash)

kv_cc_test(NAME util_registration_test
  SRCS registry_test.cc
  DEPS util_registration util_callback)
