/*
 * Defines the "util::PosixErrorSpace" space and registers it at load. Its text for a code is the C
 * library's error text, and its canonical code is abseil's errno mapping.
 */
#include "util/task/posix_error_space.h"

#include "absl/base/internal/strerror.h"

namespace util {

absl::string_view PosixErrorSpaceImpl::SpaceName() {
  return "util::PosixErrorSpace";
}

std::string PosixErrorSpaceImpl::String(int code) {
  return absl::base_internal::StrError(code);
}

absl::StatusCode PosixErrorSpaceImpl::CanonicalCode(int code) {
  return ErrnoToCanonicalCode(code);
}

absl::StatusCode ErrnoToCanonicalCode(int error_number) {
  return absl::ErrnoToStatusCode(error_number);
}

namespace {
const bool posix_registered = ErrorSpace::Register(&PosixErrorSpaceImpl::Get);
}  // namespace

}  // namespace util
