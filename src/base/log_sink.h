#ifndef BASE_LOG_SINK_H_
#define BASE_LOG_SINK_H_

#include <cstdint>

#include "absl/base/log_severity.h"
#include "absl/strings/string_view.h"
#include "absl/time/time.h"

namespace base {

// One finished log line as a sink sees it. The string views stay valid only
// for the duration of the `LogSink::Send` call.
struct LogEntry {
  absl::LogSeverity severity = absl::LogSeverity::kInfo;
  absl::string_view source_filename;  // path relative to src/
  absl::string_view source_basename;  // text after the last '/'
  int source_line = 0;
  absl::Time timestamp;
  int64_t tid = 0;
  int verbosity = -1;  // VLOG level, or -1 for a leveled line
  absl::string_view text_message;              // the streamed text
  absl::string_view text_message_with_prefix;  // the full line, no newline
};

// An extra destination of log lines. Sinks are registered with
// `base::AddLogSink` (or named on a single statement) and never owned by the
// logging layer; a registered sink must outlive its registration. `Send` may
// be called from any thread at the same time and must not log itself.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void Send(const LogEntry& entry) = 0;
  // Called before the process aborts on a fatal line and by `FlushLogSinks`.
  virtual void Flush() {}
};

}  // namespace base

#endif  // BASE_LOG_SINK_H_
