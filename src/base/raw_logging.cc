/*
 * Writes one raw log line to standard error: FormatRawPrefix builds the logging prefix plus "RAW:
 * ", RawLog appends the formatted message and a newline in a 3000-byte stack buffer, and a FATAL
 * line is followed by a stack trace and an abort.
 */
#include "base/raw_logging.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log_line.h"
#include "base/stacktrace.h"

namespace base {
namespace raw_logging_internal {

size_t FormatRawPrefix(char* buf, size_t size, absl::LogSeverity severity,
                       const char* file, int line) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  const int64_t micros =
      static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
  size_t n = FormatLogPrefix(buf, size, severity, micros,
                             static_cast<int64_t>(syscall(SYS_gettid)), file,
                             line);
  static constexpr char kRaw[] = "RAW: ";
  // Copies the tag only while a byte remains for the terminating zero; a full buffer drops the
  // rest of it.
  for (const char* p = kRaw; *p != '\0' && n + 1 < size; ++p) buf[n++] = *p;
  if (size > 0) buf[n] = '\0';
  return n;
}

void RawLog(absl::LogSeverity severity, const char* file, int line,
            const char* format, ...) {
  const int saved_errno = errno;
  char buf[3000];
  size_t n = FormatRawPrefix(buf, sizeof(buf), severity, file, line);
  va_list ap;
  va_start(ap, format);
  // One byte is held back for the newline; on truncation vsnprintf wrote size minus n minus 2
  // characters, so with a 40-byte prefix the text ends at 2998, where the newline goes, and the
  // zero lands at 2999.
  const int m = vsnprintf(buf + n, sizeof(buf) - n - 1, format, ap);
  va_end(ap);
  if (m > 0) {
    n += static_cast<size_t>(m) < sizeof(buf) - n - 1 ? static_cast<size_t>(m)
                                                      : sizeof(buf) - n - 2;
  }
  buf[n++] = '\n';
  buf[n] = '\0';
  DebugWriteToStderr(buf, nullptr);
  if (severity == absl::LogSeverity::kFatal) {
    DumpStackTrace(1, DebugWriteToStderr, nullptr);
    abort();
  }
  errno = saved_errno;
}

}  // namespace raw_logging_internal
}  // namespace base
