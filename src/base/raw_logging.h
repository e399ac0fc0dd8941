#ifndef BASE_RAW_LOGGING_H_
#define BASE_RAW_LOGGING_H_

// The low-level logger: printf-style, no allocation, async-signal-safe, so it
// may be used in signal handlers, allocators and before static initialisers
// have run.
//
//   RAW_LOG(INFO, "opened %s", name);     INFO, WARNING, ERROR or FATAL
//   RAW_VLOG(2, "state %d", state);
//   RAW_CHECK(fd >= 0, "cannot open");
//
// Lines have the prefix of base/logging.h followed by "RAW: ". A FATAL line
// is followed by the stack trace, then the process aborts. Lines go to
// standard error only (not to log sinks).

#include "absl/base/attributes.h"
#include "absl/base/log_severity.h"
#include "absl/base/optimization.h"
#include "base/logging.h"

namespace base {
namespace raw_logging_internal {

void RawLog(absl::LogSeverity severity, const char* file, int line,
            const char* format, ...) ABSL_PRINTF_ATTRIBUTE(4, 5);

// Formats one raw line (prefix, "RAW: ", message, newline) into `buf`;
// returns its length. Exposed for the abseil raw-log hook.
size_t FormatRawPrefix(char* buf, size_t size, absl::LogSeverity severity,
                       const char* file, int line);

}  // namespace raw_logging_internal
}  // namespace base

#define KV_RAW_SEVERITY_INFO ::absl::LogSeverity::kInfo
#define KV_RAW_SEVERITY_WARNING ::absl::LogSeverity::kWarning
#define KV_RAW_SEVERITY_ERROR ::absl::LogSeverity::kError
#define KV_RAW_SEVERITY_FATAL ::absl::LogSeverity::kFatal

#define RAW_LOG(severity, ...)                                                 \
  ::base::raw_logging_internal::RawLog(KV_RAW_SEVERITY_##severity, __FILE__,   \
                                       __LINE__, __VA_ARGS__)

#define RAW_VLOG(verbose_level, ...)                                           \
  do {                                                                         \
    if (VLOG_IS_ON(verbose_level)) RAW_LOG(INFO, __VA_ARGS__);                 \
  } while (0)

#define RAW_CHECK(condition, message)                                          \
  do {                                                                         \
    if (ABSL_PREDICT_FALSE(!(condition))) {                                    \
      RAW_LOG(FATAL, "Check %s failed: %s", #condition, message);              \
    }                                                                          \
  } while (0)

#endif  // BASE_RAW_LOGGING_H_
