// Flags of the logging layer's levels and destinations. Their update
// callbacks hand each setting to the logging layer; no log file is ever
// written, so the buffering and threading settings have no reader.
#include <cstdlib>
#include <string>

#include "absl/strings/numbers.h"
#include "base/commandlineflags.h"
#include "base/log_settings.h"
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

// A true setting sends every line to standard error; when neither
// destination flag is set, lines below ERROR are dropped.
void DeduceStderrThreshold(bool to_stderr) {
  namespace settings = base::log_settings;
  if (to_stderr) {
    settings::SetStderrThreshold(0);
  } else if (!settings::LogToStderr() && !settings::AlsoLogToStderr()) {
    settings::SetStderrThreshold(std::max(settings::StderrThreshold(), 2));
  }
}

// "file:line", split at the last colon; empty clears the place, anything
// else is ignored.
void SetBacktraceAt(const std::string& place) {
  if (place.empty()) {
    base::log_settings::SetLogBacktraceAt("", 0);
    return;
  }
  const size_t colon = place.rfind(':');
  int line = 0;
  if (colon == std::string::npos || colon == 0 ||
      !absl::SimpleAtoi(absl::string_view(place).substr(colon + 1), &line) ||
      line <= 0) {
    return;
  }
  base::log_settings::SetLogBacktraceAt(place.substr(0, colon), line);
}

}  // namespace

VANTOR_FLAG_WITH_CALLBACK(
    int32_t, minloglevel, 0,
    "Messages logged at a lower level than this don't actually get logged "
    "anywhere",
    [] { base::log_settings::SetMinLogLevel(FLAGS_minloglevel.Get()); });
VANTOR_FLAG_WITH_CALLBACK(int32_t, v, 0,
                          "Show all VLOG(m) messages for m <= this.",
                          [] { base::SetVLogVerbosity(FLAGS_v.Get()); });
VANTOR_FLAG_WITH_CALLBACK(
    std::string, vmodule, "",
    "per-module verbose level, as <module>=<level> pairs separated by commas",
    [] { base::log_settings::SetVModule(FLAGS_vmodule.Get()); });
VANTOR_FLAG_WITH_CALLBACK(
    bool, log_prefix, true,
    "Prepend the log prefix to the start of each log line",
    [] { base::log_settings::SetLogPrefix(FLAGS_log_prefix.Get()); });
VANTOR_FLAG_WITH_CALLBACK(int32_t, stderrthreshold, DefaultStderrThreshold(),
                          "log messages at or above this level are copied to "
                          "stderr in addition to logfiles.",
                          [] {
                            base::log_settings::SetStderrThreshold(
                                FLAGS_stderrthreshold.Get());
                          });
VANTOR_FLAG_WITH_CALLBACK(bool, logtostderr, BoolFromEnv("VANTOR_LOGTOSTDERR"),
                          "log messages go to stderr instead of logfiles", [] {
                            const bool value = FLAGS_logtostderr.Get();
                            base::log_settings::SetLogToStderr(value);
                            DeduceStderrThreshold(value);
                          });
VANTOR_FLAG_WITH_CALLBACK(
    bool, alsologtostderr, BoolFromEnv("VANTOR_ALSOLOGTOSTDERR"),
    "log messages go to stderr in addition to logfiles", [] {
      const bool value = FLAGS_alsologtostderr.Get();
      base::log_settings::SetAlsoLogToStderr(value);
      DeduceStderrThreshold(value);
    });
VANTOR_FLAG(int32_t, logbuflevel, 0,
            "Buffer log messages logged at this level or lower");
VANTOR_FLAG(bool, threaded_logging, true, "Write log files on a thread.");
VANTOR_FLAG_WITH_CALLBACK(std::string, log_backtrace_at, "",
                          "Emit a backtrace when logging at file:linenum.",
                          [] { SetBacktraceAt(FLAGS_log_backtrace_at.Get()); });
VANTOR_FLAG(bool, syslog_util_force_corp_for_testing, false,
            "Treat the machine as a corporate one for the system log.");
VANTOR_FLAG(std::string, syslog_util_abstract_sockaddr, "",
            "Abstract socket address of the system log daemon; empty for "
            "none.");
VANTOR_FLAG(std::string, syslog_util_log_sockaddr, "/dev/log",
            "Address of the system log socket.");
