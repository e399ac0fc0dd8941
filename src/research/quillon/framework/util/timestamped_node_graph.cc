/*
 * Formats a graph node id as the timestamp and counter joined by a hyphen.
 */
#include "research/quillon/framework/util/timestamped_node_graph.h"

namespace quillon {
namespace timestamped_node_graph_internal {

std::string MakeNodeId(int64_t timestamp, int64_t counter) {
  return absl::StrCat(timestamp, "-", counter);
}

}  // namespace timestamped_node_graph_internal
}  // namespace quillon
