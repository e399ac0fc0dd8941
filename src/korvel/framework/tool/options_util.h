#ifndef KORVEL_FRAMEWORK_TOOL_OPTIONS_UTIL_H_
#define KORVEL_FRAMEWORK_TOOL_OPTIONS_UTIL_H_

#include "absl/status/status.h"
#include "korvel/framework/calculator.pb.h"

namespace korvel {
namespace tool {

// Applies the `option_value` entries of the nodes of `config`: each entry,
// "node path:graph path", copies the value selected in the graph's options
// (the configuration's own, overridden by those of `parent_node`, the node
// that invokes the configuration as a subgraph; an empty node for a top-level
// configuration) into the node's options. The entries are removed. On failure
// the nodes processed so far keep their changes.
absl::Status DefineGraphOptions(
    const ostrel::CalculatorGraphConfig::Node& parent_node,
    ostrel::CalculatorGraphConfig* config);

// The copying of `DefineGraphOptions`, on its own copy of the parent node.
absl::Status CopyLiteralOptions(ostrel::CalculatorGraphConfig::Node parent_node,
                                ostrel::CalculatorGraphConfig* config);

}  // namespace tool
}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_TOOL_OPTIONS_UTIL_H_
