/*
 * printf-style appending to a std::string, trying a 1 KiB stack buffer first and formatting
 * straight into the string's tail only when that is too small.
 */
#include "strings/stringprintf.h"

#include <cstdio>

void StringAppendV(std::string* dst, const char* format, va_list ap) {
  char space[1024];
  va_list backup;
  // The argument list is copied for each pass because a va_list can be read only once.
  va_copy(backup, ap);
  const int result = vsnprintf(space, sizeof(space), format, backup);
  va_end(backup);
  if (result < 0) return;
  // result excludes the terminator, so 1023 characters fit the buffer and 1024 do not.
  if (result < static_cast<int>(sizeof(space))) {
    dst->append(space, result);
    return;
  }
  // Too long for the stack buffer: format straight into the string's tail.
  const size_t old_size = dst->size();
  const size_t needed = static_cast<size_t>(result);
  // The extra byte is room for the terminator vsnprintf writes; it is trimmed off below.
  dst->resize(old_size + needed + 1);
  va_copy(backup, ap);
  const int written = vsnprintf(dst->data() + old_size, needed + 1, format, backup);
  va_end(backup);
  if (written >= 0 && static_cast<size_t>(written) <= needed) {
    dst->resize(old_size + written);
  } else {
    // When the second pass fails, the string goes back to its old length, so nothing is appended.
    dst->resize(old_size);
  }
}

void StringAppendF(std::string* dst, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  StringAppendV(dst, format, ap);
  va_end(ap);
}
