kv_proto_library(NAME util_task_protos
  PROTOS codes.proto error_space_payload.proto message_set.proto
         rpc_status.proto)

kv_cc_library(NAME util_task_status
  SRCS error_space.cc posix_error_space.cc status.cc status_builder.cc
       status_macros.cc
  DEPS base_logging base_runtime_flags base_process strings_strings util_coding
       util_task_protos
  LIBS absl::status absl::statusor absl::strings absl::cord absl::str_format
       absl::synchronization absl::time absl::flat_hash_map absl::symbolize
       protobuf::libprotobuf)

kv_cc_test(NAME util_task_status_test
  SRCS error_space_test.cc status_test.cc status_builder_test.cc
       status_macros_test.cc ../../base/logging_flags_test.cc
  DEPS util_task_status)
