/*
 * Formats the start of each log line: a severity letter, a fixed "0000 00:00:" field, Unix seconds
 * with six-digit microseconds, the thread id, and the source base name with its line. The buffer
 * form writes with snprintf into the caller's buffer, and the string form wraps it with a 512-byte
 * stack buffer.
 */
#include "base/log_line.h"

#include <cstdio>
#include <cstring>

namespace base {
namespace {

char SeverityLetter(absl::LogSeverity severity) {
  switch (severity) {
    case absl::LogSeverity::kInfo:
      return 'I';
    case absl::LogSeverity::kWarning:
      return 'W';
    case absl::LogSeverity::kError:
      return 'E';
    case absl::LogSeverity::kFatal:
      return 'F';
  }
  // A severity outside the four listed values prints as 'U'.
  return 'U';
}

}  // namespace

absl::string_view LogBaseName(absl::string_view path) {
  const size_t pos = path.find_last_of("/\\");
  return pos == absl::string_view::npos ? path : path.substr(pos + 1);
}

size_t FormatLogPrefix(char* buf, size_t size, absl::LogSeverity severity,
                       int64_t unix_micros, int64_t tid, const char* file,
                       int line) {
  if (size == 0) return 0;
  int64_t seconds = unix_micros / 1000000;
  int64_t micros = unix_micros % 1000000;
  // Division truncates toward zero, so -1 microsecond gives seconds 0 and micros -1; this step
  // turns that into seconds -1 and micros 999999.
  if (micros < 0) {
    micros += 1000000;
    --seconds;
  }
  const absl::string_view base = LogBaseName(file != nullptr ? file : "");
  // The base name is a view with no terminator, so %.*s is given its length explicitly.
  const int n = snprintf(buf, size, "%c0000 00:00:%lld.%06lld %7lld %.*s:%d] ",
                         SeverityLetter(severity),
                         static_cast<long long>(seconds),
                         static_cast<long long>(micros),
                         static_cast<long long>(tid),
                         static_cast<int>(base.size()), base.data(), line);
  if (n < 0) {
    buf[0] = '\0';
    return 0;
  }
  // snprintf returns the untruncated length, so a prefix that did not fit reports size - 1, the
  // bytes actually written.
  return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

std::string FormatLogPrefix(absl::LogSeverity severity, absl::Time time,
                            int64_t tid, const char* file, int line) {
  char buf[512];
  const size_t n = FormatLogPrefix(buf, sizeof(buf), severity,
                                   absl::ToUnixMicros(time), tid, file, line);
  return std::string(buf, n);
}

}  // namespace base
