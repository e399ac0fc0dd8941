#include "base/logging_flags.h"

#include <atomic>
#include <cstdlib>

namespace {

// VANTOR_LOG_DIR if set, else TEST_TMPDIR, else empty.
std::string DefaultLogDir() {
  for (const char* name : {"VANTOR_LOG_DIR", "TEST_TMPDIR"}) {
    const char* value = getenv(name);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return "";
}

std::atomic<bool> log_to_files{true};

}  // namespace

VANTOR_FLAG(std::string, log_dir, DefaultLogDir(),
            "If specified, logfiles are written into this directory instead "
            "of the default logging directory.");
VANTOR_FLAG(std::string, log_link, "",
            "Put additional links to the log files in this directory. Has "
            "limited applicability on non-prod platforms.");
VANTOR_FLAG(int32_t, nsscache_timeout, 2,
            "Seconds a cached name-service lookup stays valid.");

namespace base_logging {

void EnableLogToFiles(bool enable) {
  log_to_files.store(enable, std::memory_order_relaxed);
}

bool LogToFilesEnabled() { return log_to_files.load(std::memory_order_relaxed); }

}  // namespace base_logging
