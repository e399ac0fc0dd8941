/*
 * Registers three log-file flags. log_dir takes its default from the environment through
 * DefaultLogDir.
 */
#include "base/logging_flags.h"

#include <cstdlib>

namespace {

// VANTOR_LOG_DIR if set, else TEST_TMPDIR, else empty.
std::string DefaultLogDir() {
  // The first variable with a non-empty value wins, so a variable set to the empty string counts
  // as unset and the next name is tried.
  for (const char* name : {"VANTOR_LOG_DIR", "TEST_TMPDIR"}) {
    const char* value = getenv(name);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return "";
}

}  // namespace

VANTOR_FLAG(std::string, log_dir, DefaultLogDir(),
            "If specified, logfiles are written into this directory instead "
            "of the default logging directory.");
VANTOR_FLAG(std::string, log_link, "",
            "Put additional links to the log files in this directory. Has "
            "limited applicability on non-prod platforms.");
VANTOR_FLAG(int32_t, nsscache_timeout, 2,
            "Seconds a cached name-service lookup stays valid.");
