/*
 * Printf writes at ptr_ with at most limit_ - ptr_ + 1 bytes; a cut-off or failed write parks ptr_
 * on limit_, so every later call returns at once.
 */
#include "base/raw_printer.h"

#include <cstdarg>
#include <cstdio>

namespace base {

RawPrinter::RawPrinter(char* buffer, size_t length)
    : base_(buffer), ptr_(buffer), limit_(buffer + length - 1) {
  *ptr_ = '\0';
}

void RawPrinter::Printf(const char* format, ...) {
  if (ptr_ >= limit_) return;
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(ptr_, static_cast<size_t>(limit_ - ptr_ + 1),
                               format, ap);
  va_end(ap);
  // n is the untruncated length, so n above the room left means the text was cut.
  if (n < 0 || n > limit_ - ptr_) {
    ptr_ = limit_;
    *ptr_ = '\0';
  } else {
    ptr_ += n;
  }
}

}  // namespace base
