#ifndef KORVEL_FRAMEWORK_TOOL_TAG_MAP_HELPER_H_
#define KORVEL_FRAMEWORK_TOOL_TAG_MAP_HELPER_H_

#include <memory>

#include "absl/status/statusor.h"
#include "korvel/framework/tag_map.h"

namespace korvel {
namespace tool {

// A tag map of `num_entries` untagged entries named "name0", "name1", ...
// A negative count is an INTERNAL error.
absl::StatusOr<std::shared_ptr<TagMap>> CreateTagMap(int num_entries);

}  // namespace tool
}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_TOOL_TAG_MAP_HELPER_H_
