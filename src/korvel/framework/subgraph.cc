/*
 * Builds a subgraph's context, substituting context-owned empty values for a missing node or
 * service manager, and resolves subgraph names to configurations by looking in a local factory
 * registry before the process-wide one.
 */
#include "korvel/framework/subgraph.h"

#include <utility>

namespace korvel {

SubgraphContext::SubgraphContext(
    const ostrel::CalculatorGraphConfig::Node* node,
    const GraphServiceManager* service_manager) {
  // Substitute before anything reads the node: the options map below is initialized from
  // *original_node_, so it must already see the default when no node was given.
  if (node == nullptr) {
    default_node_.emplace();
    node = &*default_node_;
  }
  original_node_ = node;
  if (service_manager == nullptr) {
    default_service_manager_.emplace();
    service_manager = &*default_service_manager_;
  }
  service_manager_ = service_manager;
  options_map_.Initialize(*original_node_);
}

Subgraph::~Subgraph() = default;

absl::StatusOr<ostrel::CalculatorGraphConfig> Subgraph::GetConfig(
    SubgraphContext* context) {
  // A null context falls back to an empty node, matching the context constructor's own default.
  if (context == nullptr) return GetConfig(SubgraphOptions());
  return GetConfig(context->OriginalNode());
}

absl::StatusOr<ostrel::CalculatorGraphConfig> Subgraph::GetConfig(
    const SubgraphOptions& graph_options) {
  return absl::UnimplementedError("Not implemented.");
}

GraphRegistry GraphRegistry::global_graph_registry;

GraphRegistry::GraphRegistry()
    : global_factories_(SubgraphRegistry::functions()) {}

bool GraphRegistry::IsRegistered(absl::string_view ns,
                                 absl::string_view type_name) const {
  return local_factories_.IsRegistered(ns, type_name) ||
         global_factories_->IsRegistered(ns, type_name);
}

absl::StatusOr<ostrel::CalculatorGraphConfig> GraphRegistry::CreateByName(
    absl::string_view ns, absl::string_view type_name,
    SubgraphContext* context) const {
  // A local registration shadows a global one of the same name.
  FunctionRegistry* factories = local_factories_.IsRegistered(ns, type_name)
                                    ? &local_factories_
                                    : global_factories_;
  absl::StatusOr<std::unique_ptr<Subgraph>> subgraph =
      factories->Invoke(ns, type_name);
  if (!subgraph.ok()) return subgraph.status();
  if (context != nullptr) return (*subgraph)->GetConfig(context);
  // The configuration is returned by value, so this stack context may end with the call.
  SubgraphContext default_context(nullptr, nullptr);
  return (*subgraph)->GetConfig(&default_context);
}

}  // namespace korvel
