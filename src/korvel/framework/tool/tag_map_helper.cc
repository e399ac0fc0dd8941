/*
 * Generates the untagged names "name0" to "name<num_entries - 1>" and returns whatever
 * TagMap::Create makes of them.
 */
#include "korvel/framework/tool/tag_map_helper.h"

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "util/task/status_macros.h"

namespace korvel {
namespace tool {

absl::StatusOr<std::shared_ptr<TagMap>> CreateTagMap(int num_entries) {
  RET_CHECK_LE(0, num_entries);
  std::vector<std::string> entries;
  entries.reserve(num_entries);
  for (int i = 0; i < num_entries; ++i) {
    // For three entries the names are "name0", "name1" and "name2", each of which matches the
    // lower-case name pattern.
    entries.push_back(absl::StrCat("name", i));
  }
  return TagMap::Create(entries);
}

}  // namespace tool
}  // namespace korvel
