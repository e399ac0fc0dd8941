string(TIMESTAMP KV_BUILD_TIMESTAMP "%s" UTC)

kv_cc_library(NAME base_process
  SRCS auxiliary/synchronization_profiling.cc build_data.cc callback_utils.cc
       commandlineflags.cc context.cc event_buffer.cc glob_escape.cc
       log_level_flags.cc per_thread.cc process_flags.cc process_state.cc
       pure_virtual.cc
       raw_printer.cc vantor_initializer.cc
  DEPS base_logging base_address_map base_timer base_time_zone_source
       strings_strings
  LIBS absl::base absl::flags_marshalling absl::strings absl::synchronization
       absl::stacktrace absl::debugging_internal absl::leak_check absl::time
       absl::hashtablez_sampler absl::cord_internal absl::cordz_functions
       Threads::Threads)
target_compile_definitions(base_process PRIVATE
  KV_BUILD_TIMESTAMP=${KV_BUILD_TIMESTAMP})

kv_cc_test(NAME base_process_test
  SRCS auxiliary/synchronization_profiling_test.cc commandlineflags_test.cc
       event_buffer_test.cc log_level_flags_test.cc
       per_thread_test.cc process_state_test.cc sanitizers_test.cc
       vantor_initializer_test.cc
  DEPS base_process)
target_compile_definitions(base_process_test PRIVATE
  KORVEL_CONFIGURED_SANITIZER="${KORVEL_SANITIZE}")
