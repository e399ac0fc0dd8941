kv_cc_library(NAME operations_research_hungarian
  SRCS hungarian.cc
  DEPS base_logging
  LIBS absl::flat_hash_map absl::status absl::strings)

kv_cc_test(NAME operations_research_hungarian_test
  SRCS hungarian_test.cc
  DEPS operations_research_hungarian korvel_framework_testing_log_capture)
