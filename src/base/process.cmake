string(TIMESTAMP KV_BUILD_TIMESTAMP "%s" UTC)

kv_cc_library(NAME base_process
  SRCS build_data.cc callback_utils.cc commandlineflags.cc context.cc
       glob_escape.cc per_thread.cc process_state.cc raw_printer.cc
  DEPS base_logging base_address_map
  LIBS absl::base absl::flags_marshalling absl::strings absl::synchronization
       absl::debugging_internal absl::leak_check Threads::Threads)
target_compile_definitions(base_process PRIVATE
  KV_BUILD_TIMESTAMP=${KV_BUILD_TIMESTAMP})
