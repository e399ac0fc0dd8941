#ifndef UTIL_TASK_STATUS_H_
#define UTIL_TASK_STATUS_H_

// The status library on top of `absl::Status`: error spaces carried as a
// payload, message annotation, payload copying, the text form of a status
// and its RPC form. Every function works on values and is thread-safe.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "util/task/error_space.h"
#include "util/task/message_set.pb.h"
#include "util/task/rpc_status.pb.h"
#include "util/task/source_location.h"

namespace util {

// Payload type URLs.
inline constexpr absl::string_view kErrorSpacePayloadUrl =
    "type.googleapis.com/util.ErrorSpacePayload";
inline constexpr absl::string_view kMessageSetPayloadUrl =
    "type.googleapis.com/util.MessageSetPayload";
inline constexpr absl::string_view kStackTracePayloadUrl =
    "AbslStatusStackTracePayload";

// A status of `code` in `space`. Codes of the generic space, and code 0 of
// any space, give a plain status. Otherwise the canonical code is the
// space's mapping of `code` and the space and code travel as a payload; a
// code whose canonical mapping is OK gives UNKNOWN, since a status that
// reads OK would claim success. A non-null `message_set` is attached as the
// message-set payload.
absl::Status MakeStatus(const ErrorSpace* space, int code,
                        absl::string_view message,
                        const proto2::bridge::MessageSet* message_set = nullptr,
                        SourceLocation location = SourceLocation::current());

// `status`'s message with the given space and code; the other payloads of
// `status` are copied.
absl::Status SetErrorSpaceAndCode(const absl::Status& status,
                                  const ErrorSpace* space, int code);

// `status` with a new message; space, codes and payloads are kept. An OK
// status stays OK.
absl::Status SetMessage(const absl::Status& status, absl::string_view message);

// Changes the canonical code of a status of a non-generic space. `OK` means
// the space's own mapping of the status's space code.
void SetCanonicalCode(absl::StatusCode code, absl::Status* status);

// `text` joined to the message with "; " (or the text alone when the message
// is empty). OK stays OK; empty text changes nothing.
absl::Status Annotate(const absl::Status& status, absl::string_view text);

// Copies every payload of `from` but the error-space one to `to`; stack
// traces of `from` are put in front of those `to` has.
void CopyPayloads(absl::Status* to, const absl::Status& from);

// "OK", or space name + "::" + code text + ": " + message, then the
// message-set payload, the other payloads as " [url='bytes']" and the saved
// stack traces.
std::string StatusToString(const absl::Status& status);

// The message-set payload: whether present, and its content (empty when
// absent).
bool HasPayload(const absl::Status& status);
proto2::bridge::MessageSet MakePayloadsSet(const absl::Status& status);

// The RPC form: canonical code, message and every payload but stack traces.
util::rpc::Status SaveStatusAsRpcStatus(const absl::Status& status);

// Whether statuses made by this library and the status builder record the
// stack of the point of error as a payload. Default false.
bool StatusSavesStackTrace();
void SetStatusSavesStackTrace(bool save);

namespace status_internal {

// The error space and code a status carries.
struct ErrorSpaceAndCode {
  // A space name from a payload, or a space. A payload without a name gives
  // a null space.
  std::variant<std::string, const ErrorSpace*> space;
  int32_t code = 0;

  // The space, or null when the name is not registered.
  const ErrorSpace* GetErrorSpace() const;
  bool MatchErrorSpace(const ErrorSpace* space) const;
};

class ErrorSpacePayload {
 public:
  // The generic space and the status's raw code when there is no payload.
  static ErrorSpaceAndCode Retrieve(const absl::Status& status);
  // Writes the payload; nothing for the generic space or an OK status.
  static void Set(const ErrorSpace* space, int code, absl::Status* status);
};

// Records the current stack in `status` when `StatusSavesStackTrace()`.
void MaybeSaveStackTrace(absl::Status* status);

}  // namespace status_internal
}  // namespace util

#endif  // UTIL_TASK_STATUS_H_
