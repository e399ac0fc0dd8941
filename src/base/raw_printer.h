// printf into a fixed buffer without allocating: text that does not fit is
// cut off cleanly and later calls print nothing. The buffer always ends in a
// terminating zero. Async-signal-safe as far as abseil's formatter is.
#ifndef BASE_RAW_PRINTER_H_
#define BASE_RAW_PRINTER_H_

#include <cstddef>

#include "absl/base/attributes.h"

namespace base {

class RawPrinter {
 public:
  // `buffer` of `length` bytes (at least 1), not owned.
  RawPrinter(char* buffer, size_t length);

  void Printf(const char* format, ...) ABSL_PRINTF_ATTRIBUTE(2, 3);

  size_t length() const { return static_cast<size_t>(ptr_ - base_); }
  size_t space_left() const { return static_cast<size_t>(limit_ - ptr_); }
  const char* text() const { return base_; }

 private:
  char* const base_;
  char* ptr_;
  char* const limit_;  // the last byte, kept for the terminating zero
};

}  // namespace base

#endif  // BASE_RAW_PRINTER_H_
