#ifndef KORVEL_FRAMEWORK_TOOL_STATUS_UTIL_H_
#define KORVEL_FRAMEWORK_TOOL_STATUS_UTIL_H_

// Status helpers of the graph framework: the agreed "source is done" value,
// message prefixes, and combining several errors into one. Pure functions.

#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"

namespace korvel {
namespace tool {

// The type URL of the status-list payload of a combined status.
inline constexpr absl::string_view kStatusListPayloadUrl =
    "type.googleapis.com/korvel.StatusList";

// OUT_OF_RANGE "korvel::tool::StatusStop()": returned by a source
// calculator's Process to say it has nothing more to produce.
absl::Status StatusStop();
// True when `status` equals StatusStop(); cheap for every other status.
bool IsStatusStop(const absl::Status& status);

// The same code with `prefix` put in front of the message; payloads are not
// carried over. OK stays OK.
absl::Status AddStatusPrefix(absl::string_view prefix,
                             const absl::Status& status);

// OK when no status in `statuses` is an error. Otherwise the code common to
// all errors (UNKNOWN when they differ), the message `comment` + "\n" + the
// error messages joined by "\n", and the errors attached as a status list.
absl::Status CombinedStatus(absl::string_view comment,
                            const std::vector<absl::Status>& statuses);

// Attaches the non-OK statuses of `statuses`, in order, as a status-list
// payload (nothing when there are none).
void SetComponentStatuses(absl::Status* status,
                          const std::vector<absl::Status>& statuses);

}  // namespace tool
}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_TOOL_STATUS_UTIL_H_
