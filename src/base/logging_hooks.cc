// Hooks installed into abseil at load so that its low-level messages look
// like ours: raw-log lines get our prefix and "RAW: ", a raw fatal line
// dumps the stack before aborting, and abseil's internal messages become
// ordinary log lines.

#include <cstdlib>
#include <string>

#include "absl/base/call_once.h"
#include "absl/base/internal/raw_logging.h"
#include "absl/base/log_severity.h"
#include "base/logging.h"
#include "base/raw_logging.h"
#include "base/stacktrace.h"

namespace base {
namespace {

bool LogFilterAndPrefixHook(absl::LogSeverity severity, const char* file,
                            int line, char** buf, int* size) {
  if (*size <= 0) return true;
  const size_t n = raw_logging_internal::FormatRawPrefix(
      *buf, static_cast<size_t>(*size), severity, file, line);
  *buf += n;
  *size -= static_cast<int>(n);
  return true;
}

void AbortHook(const char*, int, const char*, const char*, const char*) {
  DumpStackTrace(1, DebugWriteToStderr, nullptr);
  abort();
}

absl::LogSeverity ClampSeverity(absl::LogSeverity severity) {
  if (severity < absl::LogSeverity::kInfo) return absl::LogSeverity::kInfo;
  if (severity > absl::LogSeverity::kFatal) return absl::LogSeverity::kError;
  return severity;
}

void InternalLogHook(absl::LogSeverity severity, const char* file, int line,
                     const std::string& message) {
  logging_internal::LogMessage(file, line, ClampSeverity(severity)).stream()
      << message;
}

absl::once_flag hooks_once;

const bool hooks_installed = [] {
  absl::call_once(hooks_once, [] {
    absl::raw_logging_internal::RegisterLogFilterAndPrefixHook(
        &LogFilterAndPrefixHook);
    absl::raw_logging_internal::RegisterAbortHook(&AbortHook);
    absl::raw_logging_internal::RegisterInternalLogFunction(&InternalLogHook);
  });
  return true;
}();

}  // namespace
}  // namespace base
