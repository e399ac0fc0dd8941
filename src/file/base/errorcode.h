// The "file" error space: the error codes of file operations, each with a
// message and a canonical code. A status carrying this space prints its
// code's message and reports the canonical code of the table. Note that the
// numbers differ from the canonical ones (3 is "not found", 5 "permission
// denied"): compare a status's canonical code, never its raw code, when its
// space is not known.
#ifndef FILE_BASE_ERRORCODE_H_
#define FILE_BASE_ERRORCODE_H_

#include <string>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "util/task/error_space.h"

namespace file {

// Fixed to int so that a number outside the table is a valid value, which
// ErrorToString names as unknown.
enum ErrorCode : int {
  NO_ERROR = 0,
  INVALID_ARGUMENT = 1,
  DEADLINE_EXCEEDED = 2,
  NOT_FOUND = 3,
  ALREADY_EXISTS = 4,
  PERMISSION_DENIED = 5,
  WRONG_TYPE = 6,
  DIRECTORY_NOT_EMPTY = 7,
  OUT_OF_SPACE = 8,
  PAST_END_OF_FILE = 9,
  UNKNOWN_ERROR = 10,
  UNSUPPORTED = 11,
  INTERNAL_ERROR = 12,
  TEMPORARY_ERROR = 13,
  DATA_LOSS = 14,
  NOT_PROPAGATED = 15,
  FAILED_PRECONDITION = 16,
};

// The code's message; "unknown error code " + the number outside 0..16.
std::string ErrorToString(ErrorCode code);

class FileOpErrorSpace : public util::ErrorSpaceImpl<FileOpErrorSpace> {
 public:
  // "file".
  static absl::string_view SpaceName();
  // The code's message; "Unknown error code: " + the number outside 0..16.
  static std::string String(int code);
  // The canonical code of the table; UNKNOWN outside 0..16.
  static absl::StatusCode CanonicalCode(int code);
};

}  // namespace file

#endif  // FILE_BASE_ERRORCODE_H_
