// The complete set of flags the system registers: name, kind, type and
// default of each, and nothing else.
#include <set>
#include <string>
#include <vector>

#include "base/commandlineflags.h"
#include "base/vantor_initializer.h"
#include "gtest/gtest.h"

namespace {

// kLegacy means the registered object is a CommandLineV1Flag; kTyped is any other flag that is not
// retired.
enum Kind { kTyped, kLegacy, kRetired };

// One expected flag; type must equal what TypeName() returns.
struct Row {
  const char* name;
  Kind kind;
  const char* type;
  const char* default_value;  // null: read from the environment
};

// Order does not matter, but each name may appear only once and the per-kind totals asserted below
// must match. A flag added or removed anywhere in the program needs its row here and the totals
// updated. Retired rows carry an empty default that is never compared.
constexpr Row kFlags[] = {
    // Logging.
    {"minloglevel", kTyped, "int", "0"},
    {"v", kTyped, "int", "0"},
    {"vmodule", kTyped, "string", ""},
    {"log_prefix", kTyped, "bool", "true"},
    {"logtostderr", kTyped, "bool", nullptr},
    {"alsologtostderr", kTyped, "bool", nullptr},
    {"stderrthreshold", kTyped, "int", nullptr},
    {"logbuflevel", kTyped, "int", "0"},
    {"threaded_logging", kTyped, "bool", "true"},
    {"log_backtrace_at", kTyped, "string", ""},
    {"log_dir", kTyped, "string", nullptr},
    {"log_link", kTyped, "string", ""},
    {"syslog_util_force_corp_for_testing", kTyped, "bool", "false"},
    {"syslog_util_log_sockaddr", kTyped, "string", "/dev/log"},
    {"syslog_util_abstract_sockaddr", kTyped, "string", ""},
    {"nsscache_timeout", kTyped, "int", "2"},
    // Status library.
    {"ret_check_abort_on_failure", kTyped, "bool", "false"},
    {"util_status_save_stack_trace", kTyped, "bool", "false"},
    // Thread library.
    {"exit_timeout_seconds", kLegacy, "int32", nullptr},
    {"watch_pthread_manager", kLegacy, "bool", "true"},
    {"watch_thread_liveness", kLegacy, "bool", "true"},
    {"default_thread_stack_size", kLegacy, "int32", "0"},
    {"default_thread_stack_guard", kLegacy, "int32", "0"},
    {"use_thread_subcontainers", kLegacy, "bool", "false"},
    {"threadmanager_overseer_watchdog_s", kLegacy, "int32", nullptr},
    {"threadmanager_default_manager_pools", kLegacy, "int32", "0"},
    {"threadmanager_experimental_use_cpu_subcontainer", kLegacy, "bool",
     "false"},
    {"threadmanager_overseer_enable_watchdog", kLegacy, "bool", "true"},
    {"fibers_use_cooperative_scheduling", kLegacy, "bool", "false"},
    {"fibers_default_thread_stack_size", kLegacy, "int32", "65536"},
    {"fibers_default_domain_concurrency", kLegacy, "int32", "-1"},
    {"fibers_use_pthread_compatibility_mode", kLegacy, "bool", "false"},
    {"fibers_increase_thread_rlimit", kLegacy, "bool", "true"},
    {"fibers_experimental_use_swg_domain", kLegacy, "bool", "false"},
    {"fibers_use_futex_domain", kLegacy, "bool", "false"},
    {"switchto_domain_min_idle_threads", kLegacy, "int32", "50"},
    {"switchto_domain_idle_thread_timeout_ms", kLegacy, "int64", "60000"},
    {"switchto_domain_idle_thread_death_interval_ms", kLegacy, "int64", "100"},
    {"fiber_thread_reaper_cooldown_ms", kLegacy, "int64", "5000"},
    {"use_io_priority", kLegacy, "bool", "true"},
    {"default_executor", kTyped, "string", "threadpool"},
    {"default_executor_threads", kLegacy, "int32", "0"},
    {"system_cpu_max_freq_file", kTyped, "string",
     "/sys/devices/system/cpu/cpu$0/cpufreq/cpuinfo_max_freq"},
    // Failure reports and signals.
    {"install_signal_handlers", kTyped, "bool", "true"},
    {"install_named_signal_handlers", kTyped, "string",
     "failure,profiling,stackdump"},
    {"use_alternate_stack_for_signal_handlers", kTyped, "bool", "true"},
    {"dump_stack_frames_limit", kTyped, "int", "64"},
    {"symbolize_stacktrace", kTyped, "bool", "true"},
    {"skip_address_map", kTyped, "bool", "false"},
    {"dump_all_maps_on_failure", kTyped, "bool", "false"},
    {"suppress_failure_output", kTyped, "bool", "false"},
    {"util_os_core_image_info_use_realpath", kLegacy, "bool", "true"},
    {"procfs_prefix", kTyped, "string", ""},
    {"debugger_command", kTyped, "string", ""},
    {"infinite_loop_on_signal", kTyped, "bool", "false"},
    {"stacktrace_timeout", kTyped, "int", "300"},
    {"test_indicate_sighandler_done", kTyped, "bool", "false"},
    {"coredump_timeout", kTyped, "int", "300"},
    {"alarm_on_failure", kTyped, "bool", "true"},
    // Process state, resources and initialisation.
    {"event_buffer_size", kLegacy, "int32", "0"},
    {"temp_bad_calls_before_init_vantor_returns_action", kLegacy, "int32", "3"},
    {"temp_grandfathered_bad_calls_before_init_vantor_returns_action", kLegacy,
     "int32", "-1"},
    {"cpu_profile", kTyped, "string", ""},
    {"lock_buildid", kTyped, "bool", "true"},
    {"mlock_style", kTyped, "string", ""},
    {"virtual_memory_limit_mb", kTyped, "int", "0"},
    {"uid", kTyped, "string", ""},
    {"gid", kTyped, "string", "=uid"},
    {"nice_priority_level", kLegacy, "int32", "0"},
    {"syslog_on_start", kTyped, "bool", "true"},
    {"data_version", kTyped, "string", ""},
    {"chroot", kTyped, "string", ""},
    {"silent_init", kTyped, "bool", "false"},
    // Exported variables and buffers.
    {"output_all_variables_with_same_name", kLegacy, "bool", "false"},
    {"expvar_quoted_values_keep_newlines", kLegacy, "bool", "false"},
    {"static_exported_variables", kLegacy, "string", ""},
    {"databuffer_copy_threshold_percent", kLegacy, "int64", "75"},
    {"databuffer_expensive_check", kRetired, "bool", ""},
    // Lock profiling.
    {"synch_profile_period", kTyped, "int", "100"},
    {"synch_contend_trace", kTyped, "int", "0"},
    {"synch_cv_trace", kTyped, "int", "0"},
    {"synch_trace_file", kTyped, "string", "vantor_synch.trace"},
    {"synch_trace_to_file", kTyped, "bool", "false"},
    {"synch_stack_depth", kTyped, "int", "40"},
    {"synch_blocked_threshold_cycles", kTyped, "int", "0"},
    {"synch_use_stack_pointer_for_compression", kTyped, "bool", "false"},
    // Synchronisation and container tuning.
    {"synch_deadlock_detection", kTyped, "int", nullptr},
    {"synch_check_invariants", kTyped, "bool", "false"},
    {"cordz_mean_interval", kTyped, "int", "50000"},
    {"copy_sharing_threshold", kTyped, "int", "512"},
    {"cord_steals_from_rvalue_strings", kTyped, "bool", "false"},
    {"cord_enable_ring_buffer", kTyped, "bool", "false"},
    {"cord_shallow_subcords", kTyped, "bool", "false"},
    {"cord_enable_btree", kRetired, "bool", ""},
    {"hashtablez_sample_enabled", kTyped, "bool", "true"},
    {"hashtablez_sample_parameter", kTyped, "int", "1024"},
    {"hashtablez_max_samples", kTyped, "int", "1048576"},
    // Flag parsing.
    {"flagfile", kTyped, "list", ""},
    {"fromenv", kTyped, "list", ""},
    {"tryfromenv", kTyped, "list", ""},
    {"undefok", kTyped, "list", ""},
    // Protocol buffers.
    {"pbarenaz_sample_enabled", kTyped, "bool", "true"},
    {"pbarenaz_sample_parameter", kTyped, "int", "1024"},
    {"pbarenaz_max_samples", kTyped, "int", "1048576"},
    {"protobuf_arena_default_max_block_size", kTyped, "uint64", "8192"},
    {"protobuf_enable_debug_format_marker", kTyped, "bool", "false"},
    {"protobuf_enable_detecting_debug_format_marker", kTyped, "bool", "true"},
    {"eagerly_parse_message_sets", kLegacy, "bool", "true"},
    {"lazy_fields_after_merge", kLegacy, "bool", "false"},
    {"format_for_double", kLegacy, "string", "%g"},
    {"format_for_float", kLegacy, "string", "%f"},
    {"protocol_printer_format_large_ints_as_decimal", kLegacy, "bool", "false"},
    {"use_lazy_field_for_proto1_message_sets", kRetired, "bool", ""},
    // Tracing.
    {"trace_context_annotate_kernel", kTyped, "bool", "false"},
    {"trace_context_annotate_kernel_on_restore", kTyped, "bool", "true"},
    {"trace_context_annotate_kernel_verbose", kTyped, "bool", "false"},
    {"tracer_debug_refcounts", kRetired, "bool", ""},
    // File library.
    {"file_open_rejects_ambiguous_paths", kTyped, "bool", "true"},
    {"datadir", kLegacy, "string", "."},
    {"use_replicated_files", kLegacy, "bool", "false"},
    {"mbs_to_copy_at_a_time", kLegacy, "int32", "1"},
    {"mbs_to_flush_at_a_time", kLegacy, "int32", "-1"},
    {"fileops_default_priority", kLegacy, "string", ""},
    {"copy_bwlimit", kLegacy, "int64", "0"},
    {"aiopipe_log", kLegacy, "int32", "0"},
    {"checkpointing_hack_initial_suffix_bytes", kLegacy, "int64", "2048576"},
    {"filename_map_remote_port", kLegacy, "bool", "true"},
    {"keep_remote_paths_to_local_host", kLegacy, "bool", "false"},
    {"file_attribute_cache_ttl", kRetired, "int32", ""},
    {"file_attribute_gc_threshold", kRetired, "int32", ""},
    {"keep_checksum_for_checkpoints", kRetired, "bool", ""},
    {"sync_all_for_checkpoints", kRetired, "bool", ""},
    {"file_use_direct_io_for_copies", kRetired, "bool", ""},
    {"file_prefetch_on_open", kRetired, "bool", ""},
    // Units whose code is otherwise absent.
    {"affine_gamma_sharp_factor", kLegacy, "double", "0.3"},
    {"affine_gamma_sharp_threshold", kLegacy, "double", "0"},
    {"affine_gamma_resizer_variant", kLegacy, "int32", "0"},
    {"affine_gamma_level", kLegacy, "double", "1.6"},
    {"validate_tld", kLegacy, "bool", "true"},
    {"allow_wins_names_in_url", kLegacy, "bool", "false"},
    {"allow_popular_single_part_cctlds", kLegacy, "bool", "true"},
    {"re2_reduced_footprint", kLegacy, "bool", "false"},
    {"flexible_with_gzip_footer", kLegacy, "bool", "false"},
    {"use_freelists", kLegacy, "bool", "true"},
    {"expensive_freelist_debug_check", kRetired, "bool", ""},
    {"mmappedmemblock_munmap_pages_per_call", kLegacy, "uint64", "0"},
    {"mmappedmemblock_madvdontneed_pages_per_call", kLegacy, "uint64", "0"},
};

// Retired is checked first, so a retired flag counts as retired whatever its class.
Kind KindOf(base::CommandLineFlag* flag) {
  if (flag->IsRetired()) return kRetired;
  return dynamic_cast<base::CommandLineV1Flag*>(flag) != nullptr ? kLegacy
                                                                 : kTyped;
}

// Checks both directions: every row names a registered flag with that kind, type and default, and
// every registered flag has a row.
TEST(FlagTableTest, EveryFlagWithKindTypeAndDefault) {
  std::set<std::string> names;
  int per_kind[3] = {0, 0, 0};
  for (const Row& row : kFlags) {
    // The same set serves the reverse check at the end.
    EXPECT_TRUE(names.insert(row.name).second) << "listed twice: " << row.name;
    ++per_kind[row.kind];
    base::CommandLineFlag* flag = base::FlagRegistry::Find(row.name);
    // ASSERT stops the test at the first unregistered name, since the checks below would
    // dereference null.
    ASSERT_NE(flag, nullptr) << row.name;
    EXPECT_EQ(KindOf(flag), row.kind) << row.name;
    EXPECT_EQ(flag->TypeName(), row.type) << row.name;
    // Default and current values are both compared, so a flag changed during start-up also fails.
    // Rows whose default comes from the environment are left to the next test.
    if (row.default_value != nullptr && row.kind != kRetired) {
      EXPECT_EQ(flag->DefaultValue(), row.default_value) << row.name;
      EXPECT_EQ(flag->CurrentValue(), row.default_value) << row.name;
    }
  }
  // Each row adds one to its kind, so the table must hold 77 + 59 + 11 = 147 rows; these totals
  // change together with the table.
  EXPECT_EQ(per_kind[kTyped], 77);
  EXPECT_EQ(per_kind[kLegacy], 59);
  EXPECT_EQ(per_kind[kRetired], 11);
  // Catches flags registered by linked code but missing from the table.
  for (base::CommandLineFlag* flag : base::FlagRegistry::All()) {
    EXPECT_TRUE(names.count(std::string(flag->Name())))
        << "not in the table: " << flag->Name();
  }
}

// The environment-derived defaults hold only when none of these variables is set, so the test
// skips otherwise. Only name and default are read from these rows; kind and type are placeholders.
TEST(FlagTableTest, EnvironmentDefaultsWithNothingSet) {
  for (const char* name : {"VANTOR_EXIT_TIMEOUT_SECONDS", "CLUSTER_TASK_HANDLE",
                           "VANTOR_LOGTOSTDERR", "VANTOR_ALSOLOGTOSTDERR",
                           "VANTOR_SYNCH_DEADLOCK_DETECTION"}) {
    if (getenv(name) != nullptr) GTEST_SKIP() << name << " is set";
  }
  for (const Row& row : {Row{"exit_timeout_seconds", kLegacy, "", "30"},
                         Row{"synch_deadlock_detection", kTyped, "", "2"},
                         Row{"logtostderr", kTyped, "", "true"},
                         Row{"alsologtostderr", kTyped, "", "true"},
                         Row{"stderrthreshold", kTyped, "", "0"}}) {
    EXPECT_EQ(base::FlagRegistry::Find(row.name)->DefaultValue(),
              row.default_value)
        << row.name;
  }
}

// Each named initializer must be registered under the module kind.
TEST(FlagTableTest, ModulesRegisteredAtLoad) {
  for (const char* module :
       {"file", "global_eventbuf_initialized", "fiber_thread_exit_handler",
        "malloc_memory_release_thread", "util_os_core_image_info_initializer",
        "command_line_flags_parsing", "command_line_flags_parsed"}) {
    EXPECT_TRUE(VantorInitializer::IsRegistered("module", module)) << module;
  }
  // The test requires the call to leave the set empty, so the seeded entry must be removed rather
  // than kept beside running modules.
  std::set<std::string> running = {"stale"};
  VantorInitializerGetModuleRunning(&running);
  EXPECT_TRUE(running.empty());
}

}  // namespace
