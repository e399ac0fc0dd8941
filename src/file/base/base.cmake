kv_proto_library(NAME file_base_protos
  PROTOS encryptionoptions.proto fileproperties.proto filesystem.proto
         options.proto setstatoptions.proto
  DEPS tech_file_protos util_task_protos)

kv_cc_library(NAME file_base
  SRCS errorcode.cc file.cc file_factory.cc file_flags.cc filename.cc
       helpers.cc
  DEPS base_logging base_process file_base_path file_base_protos
       stats_io_expvar util_task_status
  LIBS absl::flat_hash_map absl::status absl::statusor absl::strings
       absl::synchronization)

kv_cc_library(NAME file_base_testing
  SRCS testing/in_memory_file_factory.cc
  DEPS file_base)

kv_cc_test(NAME file_base_test
  SRCS errorcode_test.cc file_factory_test.cc file_test.cc filename_test.cc
       helpers_test.cc options_test.cc
  DEPS file_base file_base_testing)
