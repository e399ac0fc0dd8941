kv_cc_library(NAME base_time_zone_source
  SRCS mem_zone_info_source.cc time_zone_source.cc
  DEPS base_logging
  LIBS absl::time)

kv_cc_test(NAME base_time_zone_source_test
  SRCS time_zone_source_test.cc
  DEPS base_time_zone_source)
