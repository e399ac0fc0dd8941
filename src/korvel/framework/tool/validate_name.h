#ifndef KORVEL_FRAMEWORK_TOOL_VALIDATE_NAME_H_
#define KORVEL_FRAMEWORK_TOOL_VALIDATE_NAME_H_

// Syntax of stream and side-packet names, tags, indexes and of the entries
// "TAG:index:name" that name a node's streams and side packets.

#include <string>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"

namespace korvel {
namespace tool {

// A stream or side-packet name: [a-z_][a-z0-9_]*.
absl::Status ValidateName(absl::string_view name);
// A tag: [A-Z_][A-Z0-9_]*.
absl::Status ValidateTag(absl::string_view tag);
// An index: (0|[1-9][0-9]*).
absl::Status ValidateNumber(absl::string_view number);

// Splits "name", "TAG:name" or "TAG:index:name". A bare name has the empty
// tag and index -1 (the next free index); "TAG:name" has index 0. The
// outputs are written only on success; INVALID_ARGUMENT for a malformed
// entry, INTERNAL for an index above 10000 or a null output.
absl::Status ParseTagIndexName(absl::string_view tag_index_name,
                               std::string* tag, int* index, std::string* name);

// Splits "TAG", "TAG:index", ":index" or "" (tag "", index 0).
absl::Status ParseTagIndex(absl::string_view tag_index, std::string* tag,
                           int* index);

}  // namespace tool
}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_TOOL_VALIDATE_NAME_H_
