/*
 * Backs the "file" error space with two tables indexed by error code, one of messages and one of
 * canonical codes, and registers the space when the library loads.
 */
#include "file/base/errorcode.h"

#include "absl/strings/str_cat.h"

namespace file {
namespace {

// Both tables must hold exactly this many entries, one per ErrorCode value 0 to 16, in enum order.
constexpr int kCodeCount = 17;

constexpr const char* kMessages[kCodeCount] = {
    "no error",
    "invalid argument",
    "deadline exceeded",
    "not found",
    "already exists",
    "permission denied",
    "wrong type",
    "directory is not empty",
    "out of space",
    "past end of file",
    "unknown error",
    "operation is not supported",
    "internal error",
    "temporary error",
    "data loss",
    "error occurred but not propagated correctly to fileop.",
    "failed precondition",
};

constexpr absl::StatusCode kCanonical[kCodeCount] = {
    absl::StatusCode::kOk,
    absl::StatusCode::kInvalidArgument,
    absl::StatusCode::kDeadlineExceeded,
    absl::StatusCode::kNotFound,
    absl::StatusCode::kAlreadyExists,
    absl::StatusCode::kPermissionDenied,
    absl::StatusCode::kFailedPrecondition,
    absl::StatusCode::kFailedPrecondition,
    absl::StatusCode::kResourceExhausted,
    absl::StatusCode::kOutOfRange,
    absl::StatusCode::kUnknown,
    absl::StatusCode::kUnimplemented,
    absl::StatusCode::kInternal,
    absl::StatusCode::kUnavailable,
    absl::StatusCode::kDataLoss,
    absl::StatusCode::kUnknown,
    absl::StatusCode::kFailedPrecondition,
};

// The cast to unsigned turns a negative code into a huge value, so one comparison rejects both -1
// and 17.
bool InRange(int code) { return static_cast<unsigned>(code) < kCodeCount; }

// Registration runs during static initialisation; the flag itself is not read elsewhere in this
// file.
const bool registered = util::ErrorSpace::Register(&FileOpErrorSpace::Get);

}  // namespace

std::string ErrorToString(ErrorCode code) {
  const int value = static_cast<int>(code);
  // Codes outside the table get a lower-case text that differs from String's, e.g. "unknown error
  // code 17".
  if (!InRange(value)) return absl::StrCat("unknown error code ", value);
  return kMessages[value];
}

absl::string_view FileOpErrorSpace::SpaceName() { return "file"; }

std::string FileOpErrorSpace::String(int code) {
  if (!InRange(code)) return absl::StrCat("Unknown error code: ", code);
  return kMessages[code];
}

absl::StatusCode FileOpErrorSpace::CanonicalCode(int code) {
  return InRange(code) ? kCanonical[code] : absl::StatusCode::kUnknown;
}

}  // namespace file
