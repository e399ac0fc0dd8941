// Flags of the process services and of libraries whose code is otherwise
// absent. Most are only registered: nothing parses flags, so each keeps its
// default. The synchronisation, hash-table and cord settings that abseil
// exposes are handed to it by their update callbacks.
#include <cstdlib>
#include <string>
#include <vector>

#include "absl/container/internal/hashtablez_sampler.h"
#include "absl/strings/internal/cord_internal.h"
#include "absl/strings/internal/cordz_functions.h"
#include "absl/synchronization/mutex.h"
#include "base/commandlineflags.h"
#include "base/logging.h"

namespace {

// Default of synch_deadlock_detection, read from the environment during static initialisation;
// unset or unparsable text gives 2, which the callback below maps to abort.
int DeadlockDetectionFromEnv() {
  const char* text = std::getenv("VANTOR_SYNCH_DEADLOCK_DETECTION");
  int32_t mode = 2;
  std::string error;
  // A failed parse falls back to 2, whatever ParseTyped left in mode.
  if (text != nullptr && !base::flags_internal::ParseTyped(text, &mode, &error)) {
    mode = 2;
  }
  return mode;
}

// Flag lists set before they are handled.
bool flagfile_pending = false;
bool fromenv_pending = false;
// Each mark belongs to one of the three list flags below and is set by NotePending.
bool tryfromenv_pending = false;

// Records that a list flag holds entries. An empty list changes nothing, and any non-empty value
// after the first logs the warning, since the marks are not cleared here.
void NotePending(const std::vector<std::string>& list, bool* pending,
                 const char* warning) {
  if (list.empty()) return;
  // The mark is set even when the warning fires, so it stays true.
  if (*pending) LOG(WARNING) << warning;
  *pending = true;
}

}  // namespace

// Synchronisation and container tuning.
VANTOR_FLAG_WITH_CALLBACK(bool, synch_check_invariants, false,
                          "Check mutex invariants on every operation.", [] {
                            // Passes the flag's value to abseil each time the callback runs.
                            absl::EnableMutexInvariantDebugging(
                                FLAGS_synch_check_invariants.Get());
                          });
// The default comes from the environment, so the variable can choose the mode without flag
// parsing.
VANTOR_FLAG_WITH_CALLBACK(
    int32_t, synch_deadlock_detection, DeadlockDetectionFromEnv(),
    "Mutex deadlock detection: 0 or less ignore, 1 report, 2 or more abort.",
    [] {
      const int32_t mode = FLAGS_synch_deadlock_detection.Get();
      // Values map by range: -3 or 0 ignore, 1 reports, 2 or 7 abort.
      absl::SetMutexDeadlockDetectionMode(
          mode <= 0   ? absl::OnDeadlockCycle::kIgnore
          : mode == 1 ? absl::OnDeadlockCycle::kReport
                      : absl::OnDeadlockCycle::kAbort);
    });
// The interval is a mean: 50000 means about one cord sampled in every 50000.
VANTOR_FLAG_WITH_CALLBACK(int32_t, cordz_mean_interval, 50000,
                          "Mean number of cords between two sampled ones.", [] {
                            absl::cord_internal::set_cordz_mean_interval(
                                FLAGS_cordz_mean_interval.Get());
                          });
// Registered only; no callback passes it on.
VANTOR_FLAG(int32_t, copy_sharing_threshold, 512,
            "Cord size below which copies do not share data.");
VANTOR_FLAG(bool, cord_steals_from_rvalue_strings, false,
            "Let cords take over the buffers of string rvalues.");
VANTOR_FLAG_WITH_CALLBACK(bool, cord_enable_ring_buffer, false,
                          "Build cords as ring buffers.", [] {
                            absl::cord_internal::enable_cord_ring_buffer(
                                FLAGS_cord_enable_ring_buffer.Get());
                          });
// Shallow sub-cords are switched through abseil's cord internals, like the ring-buffer setting
// above.
VANTOR_FLAG_WITH_CALLBACK(bool, cord_shallow_subcords, false,
                          "Make shallow sub-cords.", [] {
                            absl::cord_internal::enable_shallow_subcords(
                                FLAGS_cord_shallow_subcords.Get());
                          });
// Keeps the name cord_enable_btree known as a retired bool flag.
static base::RetiredFlag retired_cord_enable_btree("cord_enable_btree", "bool");
// Enabled by default; the two settings below give the sampling rate and the cap.
VANTOR_FLAG_WITH_CALLBACK(bool, hashtablez_sample_enabled, true,
                          "Sample hash tables.", [] {
                            absl::container_internal::SetHashtablezEnabled(
                                FLAGS_hashtablez_sample_enabled.Get());
                          });
// About one table in every 1024 is sampled.
VANTOR_FLAG_WITH_CALLBACK(
    int32_t, hashtablez_sample_parameter, 1024,
    "Mean number of hash tables between two sampled ones.", [] {
      absl::container_internal::SetHashtablezSampleParameter(
          FLAGS_hashtablez_sample_parameter.Get());
    });
// At most 1048576 (2^20) tables are held as samples.
VANTOR_FLAG_WITH_CALLBACK(int32_t, hashtablez_max_samples, 1048576,
                          "Most hash tables sampled at a time.", [] {
                            absl::container_internal::SetHashtablezMaxSamples(
                                FLAGS_hashtablez_max_samples.Get());
                          });

// Protocol buffers.
VANTOR_FLAG(bool, pbarenaz_sample_enabled, true, "Sample protobuf arenas.");
// These use the same defaults as hash-table sampling, but these arena settings reach no library
// from here.
VANTOR_FLAG(int32_t, pbarenaz_sample_parameter, 1024,
            "Mean number of arenas between two sampled ones.");
VANTOR_FLAG(int32_t, pbarenaz_max_samples, 1048576,
            "Most arenas sampled at a time.");
// 8192 bytes, that is 8 KiB.
VANTOR_FLAG(uint64_t, protobuf_arena_default_max_block_size, 8192,
            "Default largest block an arena allocates.");
VANTOR_FLAG(bool, protobuf_enable_debug_format_marker, false,
            "Mark debug-format output of messages.");
VANTOR_FLAG(bool, protobuf_enable_detecting_debug_format_marker, true,
            "Detect the debug-format marker when parsing.");
// Declared through DEFINE_bool, with no callback attached.
DEFINE_bool(eagerly_parse_message_sets, true,
            "Parse message sets when they are read.");
DEFINE_bool(lazy_fields_after_merge, false,
            "Keep lazy fields lazy after a merge.");
DEFINE_string(format_for_double, "%g", "printf format of doubles in text.");
DEFINE_string(format_for_float, "%f", "printf format of floats in text.");
DEFINE_bool(protocol_printer_format_large_ints_as_decimal, false,
            "Print large integers in decimal.");
// A retired name is kept for the proto1 message-set option.
static base::RetiredFlag retired_proto1_message_sets(
    "use_lazy_field_for_proto1_message_sets", "bool");

// Flag parsing.
VANTOR_FLAG_WITH_CALLBACK(std::vector<std::string>, flagfile, {},
                          "Files of flags to load.", [] {
                            // Each list flag only marks itself pending here; nothing in this
                            // callback loads files or reads the environment.
                            NotePending(FLAGS_flagfile.Get(), &flagfile_pending,
                                        "flagfile set twice before it is "
                                        "handled");
                          });
// Same rule as flagfile, with its own mark and warning.
VANTOR_FLAG_WITH_CALLBACK(std::vector<std::string>, fromenv, {},
                          "Flags to take from the environment.", [] {
                            NotePending(FLAGS_fromenv.Get(), &fromenv_pending,
                                        "fromenv set twice before it is "
                                        "handled.");
                          });
// Same pattern again for tryfromenv.
VANTOR_FLAG_WITH_CALLBACK(std::vector<std::string>, tryfromenv, {},
                          "Flags to take from the environment if set.", [] {
                            NotePending(FLAGS_tryfromenv.Get(),
                                        &tryfromenv_pending,
                                        "tryfromenv set twice before it is "
                                        "handled.");
                          });
// Registered only, with no callback.
VANTOR_FLAG(std::vector<std::string>, undefok, {},
            "Flags that may be given without being defined.");

// Process resources and initialisation.
VANTOR_FLAG(std::string, cpu_profile, "", "File of a CPU profile to write.");
// The resource and identity flags below are registered only; no code in this file reads their
// values.
VANTOR_FLAG(bool, lock_buildid, true, "Lock the build-id section in memory.");
VANTOR_FLAG(std::string, mlock_style, "", "Which memory to lock.");
// 0 means no limit, per the help text; any other value is in MiB.
VANTOR_FLAG(int32_t, virtual_memory_limit_mb, 0,
            "Address-space limit in MiB; 0 for none.");
VANTOR_FLAG(std::string, uid, "", "User to run as.");
VANTOR_FLAG(std::string, gid, "=uid", "Group to run as.");
// Registered through DEFINE_int32, with a default nice level of 0.
DEFINE_int32(nice_priority_level, 0, "Nice level of the process.");
VANTOR_FLAG(bool, syslog_on_start, true, "Log the start to the system log.");
VANTOR_FLAG(std::string, data_version, "", "Version of the data files.");
VANTOR_FLAG(std::string, chroot, "", "Directory to change the root to.");
VANTOR_FLAG(bool, silent_init, false, "Log nothing during initialisation.");

// Buffers and libraries whose code is absent.
static base::RetiredFlag retired_databuffer_expensive_check(
    "databuffer_expensive_check", "bool");
// Image-resizer and other library settings follow; they are only registered and keep their
// defaults.
DEFINE_double(affine_gamma_sharp_factor, 0.3, "Image resizer sharpening.");
DEFINE_double(affine_gamma_sharp_threshold, 0.0, "Image resizer threshold.");
DEFINE_int32(affine_gamma_resizer_variant, 0, "Image resizer variant.");
DEFINE_double(affine_gamma_level, 1.6, "Image resizer gamma.");
DEFINE_bool(re2_reduced_footprint, false, "Use less memory for regexps.");
DEFINE_bool(flexible_with_gzip_footer, false,
            "Accept gzip streams with a broken footer.");
// Default true; nothing here reads it.
DEFINE_bool(use_freelists, true,
            "If this is unset, all freelist functionality will be disabled. "
            "This is very useful for debugging memory leaks, as freelists will "
            "no longer show up as large allocations.");
// Retired bool name, kept like the others above.
static base::RetiredFlag retired_expensive_freelist_debug_check(
    "expensive_freelist_debug_check", "bool");
