/*
 * Builds and inspects statuses: a fixed OUT_OF_RANGE stop value that IsStatusStop recognizes by
 * full equality, a message prefix that keeps the code, and a merge of many statuses into one.
 * CombinedStatus chooses the merged code and message, then calls SetComponentStatuses to attach
 * the individual errors as a serialized StatusList payload.
 */
#include "korvel/framework/tool/status_util.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "korvel/framework/tool/status_list.pb.h"
#include "util/task/status.h"

namespace korvel {
namespace tool {

absl::Status StatusStop() {
  return absl::OutOfRangeError("korvel::tool::StatusStop()");
}

bool IsStatusStop(const absl::Status& status) {
  // The cheap code check runs first. Status equality also compares payloads, so a stop status that
  // carries any payload does not match.
  return absl::IsOutOfRange(status) && status == StatusStop();
}

absl::Status AddStatusPrefix(absl::string_view prefix,
                             const absl::Status& status) {
  if (status.ok()) return status;
  // Building a fresh Status from only the code and the message leaves the old payloads behind.
  return absl::Status(status.code(), absl::StrCat(prefix, status.message()));
}

absl::Status CombinedStatus(absl::string_view comment,
                            const std::vector<absl::Status>& statuses) {
  std::vector<absl::string_view> messages;
  absl::StatusCode code = absl::StatusCode::kOk;
  for (const absl::Status& s : statuses) {
    if (s.ok()) continue;
    messages.push_back(s.message());
    // The first error sets the code. A later error with another code turns it to UNKNOWN for good,
    // so INTERNAL, NOT_FOUND, INTERNAL gives UNKNOWN.
    if (code == absl::StatusCode::kOk) {
      code = s.code();
    } else if (code != s.code()) {
      code = absl::StatusCode::kUnknown;
    }
  }
  // This also covers an empty list, so no payload is attached.
  if (messages.empty()) return absl::OkStatus();
  absl::Status combined(
      code, absl::StrCat(comment, "\n", absl::StrJoin(messages, "\n")));
  SetComponentStatuses(&combined, statuses);
  return combined;
}

void SetComponentStatuses(absl::Status* status,
                          const std::vector<absl::Status>& statuses) {
  StatusList list;
  for (const absl::Status& s : statuses) {
    if (!s.ok()) *list.add_status() = util::SaveStatusAsRpcStatus(s);
  }
  if (list.status_size() == 0) return;
  status->SetPayload(kStatusListPayloadUrl,
                     absl::Cord(list.SerializeAsString()));
}

}  // namespace tool
}  // namespace korvel
