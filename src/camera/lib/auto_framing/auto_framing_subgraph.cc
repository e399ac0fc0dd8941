/*
 * Expands the AutoFramingSubgraph node into the configuration parsed from the embedded binary
 * copy, ignoring the node's options, and registers the class with the graph registry.
 */
#include "camera/lib/auto_framing/auto_framing_subgraph.h"

#include "absl/status/status.h"
#include "camera/lib/auto_framing/auto_framing_subgraph_embed.h"

namespace ostrel {

absl::StatusOr<CalculatorGraphConfig> AutoFramingSubgraph::GetConfig(
    const SubgraphOptions& graph_options) {
  const lumo::FileToc* binary =
      lumo::auto_framing_subgraph_binarypb_embed_create();
  CalculatorGraphConfig config;
  // ParseFromArray takes an int length, hence the cast of the size.
  if (!config.ParseFromArray(binary->data, static_cast<int>(binary->size))) {
    return absl::InternalError("Could not parse subgraph.");
  }
  return config;
}

REGISTER_KORVEL_GRAPH(AutoFramingSubgraph);

}  // namespace ostrel
