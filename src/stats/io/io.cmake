kv_proto_library(NAME stats_io_protos
  PROTOS proto/expvar.proto proto/expvar_typed.proto)

kv_cc_library(NAME stats_io_expvar
  SRCS exported_variable.cc exported_variable_list.cc global_state.cc
  DEPS base_logging base_process iobuffer stats_io_protos
  LIBS absl::flat_hash_map absl::flat_hash_set absl::strings
       absl::synchronization)

kv_cc_test(NAME stats_io_expvar_test
  SRCS exported_variable_test.cc exported_variable_list_test.cc
       global_state_test.cc
  DEPS stats_io_expvar
  LIBS absl::time)
