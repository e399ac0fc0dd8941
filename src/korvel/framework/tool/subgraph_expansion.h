#ifndef KORVEL_FRAMEWORK_TOOL_SUBGRAPH_EXPANSION_H_
#define KORVEL_FRAMEWORK_TOOL_SUBGRAPH_EXPANSION_H_

#include <functional>
#include <map>
#include <set>
#include <string>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "google/protobuf/repeated_ptr_field.h"
#include "korvel/framework/calculator.pb.h"
#include "korvel/framework/graph_service_manager.h"
#include "korvel/framework/subgraph.h"

namespace korvel {
namespace tool {

using StringList = google::protobuf::RepeatedPtrField<std::string>;
using NameTransform = std::function<std::string(absl::string_view)>;

// Replaces every node of `config` that names a registered subgraph by the
// nodes, packet generators and status handlers of that subgraph's
// configuration, with its internal names prefixed and its declared inputs and
// outputs wired to the node's, until no subgraph node is left. Graph options
// (`option_value` entries) are applied to `config` and to every subgraph
// first. `graph_registry` null means the process-wide registry;
// `graph_options` null an empty node. On failure `config` is left partly
// expanded and must be discarded.
absl::Status ExpandSubgraphs(
    ostrel::CalculatorGraphConfig* config,
    const GraphRegistry* graph_registry = nullptr,
    const ostrel::CalculatorGraphConfig::Node* graph_options = nullptr,
    const GraphServiceManager* service_manager = nullptr);

// Applies `transform` to the name part (after the last ":") of every entry.
absl::Status TransformStreamNames(StringList* streams,
                                  const NameTransform& transform);

// Applies `transform` to every stream and side-packet name of `config` and
// to the canonical name of every node, which becomes the node's `name`.
absl::Status TransformNames(ostrel::CalculatorGraphConfig* config,
                            const NameTransform& transform);

// Maps each name of `src_streams` to the name of `dst_streams` at the same
// tag and index. Every tag of `dst_streams` must exist in `src_streams` with
// at least as many indexes.
absl::Status FindCorrespondingStreams(std::map<std::string, std::string>* stream_map,
                                      const StringList& src_streams,
                                      const StringList& dst_streams);

// Collects the names of `src_streams` whose tag and index `dst_streams` lacks.
absl::Status FindIgnoredStreams(const StringList& src_streams,
                                const StringList& dst_streams,
                                std::set<std::string>* missing_streams);

// Deletes the entries whose names are in `missing_streams`.
absl::Status RemoveIgnoredStreams(StringList* streams,
                                  const std::set<std::string>& missing_streams);

// Fails when `subgraph_node` sets a field that only a calculator may set.
absl::Status ValidateSubgraphFields(
    const ostrel::CalculatorGraphConfig::Node& subgraph_node);

// Wires the graph-level streams and side packets of `subgraph_config` to
// those named by `subgraph_node`; inputs the node does not supply are removed
// from the subgraph's nodes and generators.
absl::Status ConnectSubgraphStreams(
    const ostrel::CalculatorGraphConfig::Node& subgraph_node,
    ostrel::CalculatorGraphConfig* subgraph_config);

}  // namespace tool
}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_TOOL_SUBGRAPH_EXPANSION_H_
