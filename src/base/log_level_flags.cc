// Flags of the logging layer's levels and destinations. Every line goes to
// standard error in this library; the verbosity is handed to the logging
// layer, the other settings have no reader.
#include <cstdlib>
#include <string>

#include "base/commandlineflags.h"
#include "base/logging.h"

namespace {

// The variable parsed as a bool; true when unset. A malformed value stops the
// process at load.
bool BoolFromEnv(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr) return true;
  bool value = true;
  std::string error;
  CHECK(base::flags_internal::ParseTyped(text, &value, &error))
      << "Check absl::ParseFlag(val, &dflt, &err) failed: " << error;
  return value;
}

int DefaultStderrThreshold() {
  if (BoolFromEnv("VANTOR_LOGTOSTDERR") || BoolFromEnv("VANTOR_ALSOLOGTOSTDERR")) {
    return 0;
  }
  return std::getenv("CLUSTER_TASK_HANDLE") != nullptr ? 3 : 2;
}

}  // namespace

VANTOR_FLAG(int32_t, minloglevel, 0,
            "Messages logged at a lower level than this don't actually get "
            "logged anywhere");
VANTOR_FLAG_WITH_CALLBACK(int32_t, v, 0,
                          "Show all VLOG(m) messages for m <= this.",
                          [] { base::SetVLogVerbosity(FLAGS_v.Get()); });
VANTOR_FLAG(std::string, vmodule, "",
            "per-module verbose level, as <module>=<level> pairs separated by "
            "commas");
VANTOR_FLAG(bool, log_prefix, true,
            "Prepend the log prefix to the start of each log line");
VANTOR_FLAG(bool, logtostderr, BoolFromEnv("VANTOR_LOGTOSTDERR"),
            "log messages go to stderr instead of logfiles");
VANTOR_FLAG(bool, alsologtostderr, BoolFromEnv("VANTOR_ALSOLOGTOSTDERR"),
            "log messages go to stderr in addition to logfiles");
VANTOR_FLAG(int32_t, stderrthreshold, DefaultStderrThreshold(),
            "log messages at or above this level are copied to stderr in "
            "addition to logfiles.");
VANTOR_FLAG(int32_t, logbuflevel, 0,
            "Buffer log messages logged at this level or lower");
VANTOR_FLAG(bool, threaded_logging, true, "Write log files on a thread.");
VANTOR_FLAG(std::string, log_backtrace_at, "",
            "Emit a backtrace when logging at file:linenum.");
VANTOR_FLAG(bool, syslog_util_force_corp_for_testing, false,
            "Treat the machine as a corporate one for the system log.");
VANTOR_FLAG(std::string, syslog_util_log_sockaddr, "/dev/log",
            "Address of the system log socket.");
