kv_cc_library(NAME base_logging
  SRCS log_line.cc log_settings.cc logging.cc logging_hooks.cc raw_logging.cc
       sleep.cc stacktrace.cc
  LIBS absl::base absl::raw_logging_internal absl::log_severity absl::status
       absl::statusor absl::strings absl::synchronization absl::time
       absl::symbolize Threads::Threads)

kv_cc_test(NAME base_logging_test
  SRCS logging_hooks_test.cc logging_test.cc sleep_test.cc stacktrace_test.cc
  DEPS base_logging)

kv_cc_library(NAME base_address_map
  SRCS proc_file.cc proc_maps_iterator.cc address_map.cc
  DEPS base_logging
  LIBS absl::base)

kv_cc_test(NAME base_address_map_test
  SRCS address_map_test.cc
  DEPS base_address_map)

kv_cc_library(NAME base_timer
  SRCS once.cc timer.cc
  DEPS base_logging
  LIBS absl::base)

kv_cc_test(NAME base_timer_test
  SRCS once_test.cc timer_test.cc
  DEPS base_timer)

# Flags of the log writer, the memory-block and the web-text utilities. No
# code reads them; every program gets them through the status library.
kv_cc_library(NAME base_runtime_flags
  SRCS logging_flags.cc ../strings/memblock.cc ../webutil/html/htmlutils.cc
  DEPS base_process)
