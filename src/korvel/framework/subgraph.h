#ifndef KORVEL_FRAMEWORK_SUBGRAPH_H_
#define KORVEL_FRAMEWORK_SUBGRAPH_H_

#include <memory>
#include <optional>
#include <string>

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "korvel/framework/calculator.pb.h"
#include "korvel/framework/graph_service_manager.h"
#include "korvel/framework/registration.h"
#include "korvel/framework/tool/options_map.h"

namespace korvel {

// What a subgraph is given when it builds its configuration: the node that
// names it and the graph's service manager. Either may be absent, in which
// case an empty one owned by the context stands in. Borrows both; not
// copyable or movable, since its options map points at the node.
class SubgraphContext {
 public:
  SubgraphContext(const ostrel::CalculatorGraphConfig::Node* node,
                  const GraphServiceManager* service_manager);
  SubgraphContext(const SubgraphContext&) = delete;
  SubgraphContext& operator=(const SubgraphContext&) = delete;

  const ostrel::CalculatorGraphConfig::Node& OriginalNode() const {
    return *original_node_;
  }
  const GraphServiceManager& Services() const { return *service_manager_; }
  // The node's options of type T, typed and cached.
  template <typename T>
  const T& Options() {
    return options_map_.Get<T>();
  }

 private:
  std::optional<ostrel::CalculatorGraphConfig::Node> default_node_;
  const ostrel::CalculatorGraphConfig::Node* original_node_;
  std::optional<GraphServiceManager> default_service_manager_;
  const GraphServiceManager* service_manager_;
  tool::OptionsMap options_map_;
};

// A component that a graph configuration names in place of a calculator and
// that produces a whole graph configuration of its own, expanded into the
// enclosing graph before validation. A subgraph overrides one of the two
// `GetConfig` operations. Instances are made per use from the registry.
class Subgraph {
 public:
  using SubgraphOptions = ostrel::CalculatorGraphConfig::Node;

  virtual ~Subgraph();
  // Default: the node-based form with the context's node (an empty node
  // when `context` is null).
  virtual absl::StatusOr<ostrel::CalculatorGraphConfig> GetConfig(
      SubgraphContext* context);
  // Default: UNIMPLEMENTED "Not implemented.".
  virtual absl::StatusOr<ostrel::CalculatorGraphConfig> GetConfig(
      const SubgraphOptions& graph_options);
};

// The process-wide registry of subgraph types by name.
using SubgraphRegistry = GlobalFactoryRegistry<std::unique_ptr<Subgraph>>;

// Finds subgraphs by name: in a registry of its own first, then in the
// process-wide one. Lookups may run on any thread.
class GraphRegistry {
 public:
  using FunctionRegistry = SubgraphRegistry::Functions;

  // The instance used whenever a caller passes no registry.
  static GraphRegistry global_graph_registry;

  GraphRegistry();
  GraphRegistry(const GraphRegistry&) = delete;
  GraphRegistry& operator=(const GraphRegistry&) = delete;

  // Whether `type_name`, resolved within namespace `ns`, names a subgraph.
  bool IsRegistered(absl::string_view ns, absl::string_view type_name) const;

  // Makes the subgraph `type_name` and returns its configuration for
  // `context` (a context without node or services when null).
  absl::StatusOr<ostrel::CalculatorGraphConfig> CreateByName(
      absl::string_view ns, absl::string_view type_name,
      SubgraphContext* context = nullptr) const;

 private:
  mutable FunctionRegistry local_factories_;
  FunctionRegistry* const global_factories_;
};

}  // namespace korvel

// Registers subgraph class `name` under its qualified name, e.g.
// REGISTER_KORVEL_GRAPH(AutoFramingSubgraph).
#define REGISTER_KORVEL_GRAPH(name)                                        \
  KORVEL_REGISTER_FACTORY_FUNCTION_QUALIFIED(                              \
      ::korvel::SubgraphRegistry, subgraph_registration, name,             \
      []() -> std::unique_ptr<::korvel::Subgraph> {                        \
        return std::make_unique<name>();                                   \
      })

#endif  // KORVEL_FRAMEWORK_SUBGRAPH_H_
