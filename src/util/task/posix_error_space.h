#ifndef UTIL_TASK_POSIX_ERROR_SPACE_H_
#define UTIL_TASK_POSIX_ERROR_SPACE_H_

#include <string>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "util/task/error_space.h"

namespace util {

// The space "util::PosixErrorSpace": codes are errno values, their text is
// the C library's error text.
class PosixErrorSpaceImpl : public ErrorSpaceImpl<PosixErrorSpaceImpl> {
 public:
  static absl::string_view SpaceName();
  static std::string String(int code);
  static absl::StatusCode CanonicalCode(int code);
};

inline const ErrorSpace* PosixErrorSpace() { return PosixErrorSpaceImpl::Get(); }

// abseil's mapping of errno values to canonical codes.
absl::StatusCode ErrnoToCanonicalCode(int error_number);

}  // namespace util

#endif  // UTIL_TASK_POSIX_ERROR_SPACE_H_
