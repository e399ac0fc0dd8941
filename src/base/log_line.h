#ifndef BASE_LOG_LINE_H_
#define BASE_LOG_LINE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "absl/base/log_severity.h"
#include "absl/strings/string_view.h"
#include "absl/time/time.h"

namespace base {

// The text after the last '/' or '\' of `path`.
absl::string_view LogBaseName(absl::string_view path);

// Writes the prefix of a log line into `buf` (at most `size` bytes, always
// terminated) and returns its length (cut to size - 1):
//   <letter>0000 00:00:<unix seconds>.<micros, 6 digits> <tid, 7 columns> <basename>:<line>]<blank>
// Async-signal-safe, so the low-level logger can use it.
size_t FormatLogPrefix(char* buf, size_t size, absl::LogSeverity severity,
                       int64_t unix_micros, int64_t tid, const char* file,
                       int line);

// The same prefix as a string.
std::string FormatLogPrefix(absl::LogSeverity severity, absl::Time time,
                            int64_t tid, const char* file, int line);

}  // namespace base

#endif  // BASE_LOG_LINE_H_
