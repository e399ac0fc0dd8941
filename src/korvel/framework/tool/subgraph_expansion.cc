/*
 * Flattens a graph config by replacing each node whose calculator names a registered subgraph with
 * that subgraph's contents, repeating until no such node remains. For each subgraph node,
 * ExpandSubgraphs builds the subgraph config and applies conversions and options. It then prefixes
 * every internal name with TransformNames. Finally ConnectSubgraphStreams wires the subgraph's
 * graph-level streams and side packets to the node's: FindCorrespondingStreams builds the name
 * maps, and FindIgnoredStreams with RemoveIgnoredStreams drops inputs the node does not supply.
 * Each node's list of origin subgraph types is kept parallel to the node list, which lets
 * CheckNoRecursion stop a subgraph from expanding into itself.
 */
#include "korvel/framework/tool/subgraph_expansion.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "korvel/framework/tag_map.h"
#include "korvel/framework/tool/name_util.h"
#include "korvel/framework/tool/options_util.h"
#include "korvel/framework/tool/validate_name.h"
#include "research/ostrel/framework/tool/legacy_config_conversion.h"
#include "util/task/status_builder.h"
#include "util/task/status_macros.h"

namespace korvel {
namespace tool {
namespace {

using Node = ostrel::CalculatorGraphConfig::Node;
using NameMap = std::map<std::string, std::string>;

// The prefix that makes the names of a subgraph unique in the graph.
std::string SubgraphPrefix(absl::string_view node_name) {
  // Lower-casing comes first, then dots, spaces and colons become underscores. For example,
  // "Face.Detector:main" gives "face_detector_main__".
  std::string prefix = absl::AsciiStrToLower(node_name);
  std::replace_if(
      prefix.begin(), prefix.end(),
      [](char c) { return c == '.' || c == ' ' || c == ':'; }, '_');
  return absl::StrCat(prefix, "__");
}

NameTransform MapNames(const NameMap& names) {
  // The returned function holds a reference to `names`, so the map must outlive it. Names not in
  // the map pass through unchanged.
  return [&names](absl::string_view name) {
    auto it = names.find(std::string(name));
    return it == names.end() ? std::string(name) : it->second;
  };
}

// Builds one correspondence map, naming the lists in a failure.
absl::Status MapStreams(const Node& subgraph_node, const char* what,
                        const StringList& src_streams,
                        const StringList& dst_streams, NameMap* names) {
  absl::Status status = FindCorrespondingStreams(names, src_streams, dst_streams);
  // A failure gets a prefix naming the list and the node's calculator, such as "while processing
  // the input streams of subgraph node Tracker: ".
  if (!status.ok()) {
    return util::StatusBuilder(status).SetPrepend()
           << "while processing the " << what << " of subgraph node "
           << subgraph_node.calculator() << ": ";
  }
  return absl::OkStatus();
}

// The subgraph types that a node came from, outermost first.
using Origin = std::vector<std::string>;

absl::Status CheckNoRecursion(const Origin& origin, const std::string& type) {
  // Finding `type` among the node's origins means the node would expand into one of its ancestors.
  // For example, a LoopA node whose origin is {LoopA, LoopB} fails with "LoopA -> LoopB -> LoopA".
  if (std::find(origin.begin(), origin.end(), type) == origin.end()) {
    return absl::OkStatus();
  }
  return absl::InvalidArgumentError(
      absl::StrCat("Subgraph \"", type, "\" expands to itself: ",
                   absl::StrJoin(origin, " -> "), " -> ", type));
}

}  // namespace

absl::Status TransformStreamNames(StringList* streams,
                                  const NameTransform& transform) {
  for (std::string& entry : *streams) {
    // Only the part after the last colon is a name. So "TAG:2:c" keeps "TAG:2:" and only "c" is
    // transformed, while an entry with no colon is transformed whole.
    const size_t colon = entry.rfind(':');
    if (colon == std::string::npos) {
      entry = transform(entry);
    } else {
      entry = absl::StrCat(absl::string_view(entry).substr(0, colon + 1),
                           transform(absl::string_view(entry).substr(colon + 1)));
    }
  }
  return absl::OkStatus();
}

absl::Status TransformNames(ostrel::CalculatorGraphConfig* config,
                            const NameTransform& transform) {
  // No packet factories may remain. ExpandSubgraphs converts them with ConvertPacketFactories
  // before calling this.
  RET_CHECK(config->packet_factory().size() == 0);
  RETURN_IF_ERROR(TransformStreamNames(config->mutable_input_stream(), transform));
  RETURN_IF_ERROR(
      TransformStreamNames(config->mutable_output_stream(), transform));
  RETURN_IF_ERROR(
      TransformStreamNames(config->mutable_input_side_packet(), transform));
  RETURN_IF_ERROR(
      TransformStreamNames(config->mutable_output_side_packet(), transform));
  // A canonical name depends on the names of the other nodes. All of them are therefore computed
  // before any is set, because renaming nodes one by one could change the canonical names found
  // for later nodes.
  std::vector<std::string> node_names(config->node_size());
  for (int i = 0; i < config->node_size(); ++i) {
    node_names[i] = CanonicalNodeName(*config, i);
  }
  for (int i = 0; i < config->node_size(); ++i) {
    // An unnamed node thus gets its prefixed canonical name, for example tracker__AnyCalculator_1.
    config->mutable_node(i)->set_name(transform(node_names[i]));
  }
  for (Node& node : *config->mutable_node()) {
    RETURN_IF_ERROR(TransformStreamNames(node.mutable_input_stream(), transform));
    RETURN_IF_ERROR(
        TransformStreamNames(node.mutable_output_stream(), transform));
    RETURN_IF_ERROR(
        TransformStreamNames(node.mutable_input_side_packet(), transform));
    RETURN_IF_ERROR(
        TransformStreamNames(node.mutable_output_side_packet(), transform));
  }
  for (ostrel::PacketGeneratorConfig& generator :
       *config->mutable_packet_generator()) {
    RETURN_IF_ERROR(
        TransformStreamNames(generator.mutable_input_side_packet(), transform));
    RETURN_IF_ERROR(
        TransformStreamNames(generator.mutable_output_side_packet(), transform));
  }
  // Only the input side packets of status handlers are renamed.
  for (ostrel::StatusHandlerConfig& handler : *config->mutable_status_handler()) {
    RETURN_IF_ERROR(
        TransformStreamNames(handler.mutable_input_side_packet(), transform));
  }
  return absl::OkStatus();
}

absl::Status FindCorrespondingStreams(NameMap* stream_map,
                                      const StringList& src_streams,
                                      const StringList& dst_streams) {
  // A list that TagMap::Create rejects fails the call here.
  ASSIGN_OR_RETURN(std::shared_ptr<TagMap> src_map, TagMap::Create(src_streams));
  ASSIGN_OR_RETURN(std::shared_ptr<TagMap> dst_map, TagMap::Create(dst_streams));
  // Only the tags the node uses are walked. Subgraph entries the node leaves out get no mapping
  // and keep their current names.
  for (const auto& [tag, dst_data] : dst_map->Mapping()) {
    if (!src_map->HasTag(tag)) {
      return absl::InvalidArgumentError(absl::StrCat(
          "Tag \"", tag, "\" does not exist in the subgraph config."));
    }
    const int src_count = src_map->NumEntries(tag);
    // For example, a node giving IN:0:x and IN:1:y, against a config with one IN entry, fails with
    // 2 versus 1 indexes.
    if (dst_data.count > src_count) {
      return absl::InvalidArgumentError(absl::StrCat(
          "Tag \"", tag, "\" has ", dst_data.count,
          " indexes in the subgraph node but has only ", src_count,
          " indexes in the subgraph config."));
    }
    // Both ids exist because the tag is present in both maps and index is below both counts. A
    // repeated source name overwrites its earlier mapping.
    for (int index = 0; index < dst_data.count; ++index) {
      const std::string& src_name =
          src_map->Names()[src_map->GetId(tag, index).value()];
      const std::string& dst_name =
          dst_map->Names()[dst_map->GetId(tag, index).value()];
      (*stream_map)[src_name] = dst_name;
    }
  }
  return absl::OkStatus();
}

absl::Status FindIgnoredStreams(const StringList& src_streams,
                                const StringList& dst_streams,
                                std::set<std::string>* missing_streams) {
  ASSIGN_OR_RETURN(std::shared_ptr<TagMap> src_map, TagMap::Create(src_streams));
  ASSIGN_OR_RETURN(std::shared_ptr<TagMap> dst_map, TagMap::Create(dst_streams));
  // Visits every entry of the subgraph's list by id. It records the name of each tag and index
  // that the node does not supply.
  for (int id = 0; id < src_map->NumEntries(); ++id) {
    const auto [tag, index] = src_map->TagAndIndexFromId(id);
    if (!dst_map->GetId(tag, index).IsValid()) {
      missing_streams->insert(src_map->Names()[id]);
    }
  }
  return absl::OkStatus();
}

absl::Status RemoveIgnoredStreams(StringList* streams,
                                  const std::set<std::string>& missing_streams) {
  // Walks backward, so deleting entry i does not shift the entries still to be visited.
  for (int i = streams->size() - 1; i >= 0; --i) {
    std::string tag, name;
    int index;
    // Only the name part is compared, so an entry such as "HINT:tracker__hint" is dropped whatever
    // tag or index it uses.
    RETURN_IF_ERROR(ParseTagIndexName(streams->Get(i), &tag, &index, &name));
    if (missing_streams.contains(name)) streams->DeleteSubrange(i, 1);
  }
  return absl::OkStatus();
}

absl::Status ValidateSubgraphFields(const Node& subgraph_node) {
  // These fields configure how a calculator runs. A subgraph node is replaced by other nodes, so
  // setting any of them is an error.
  if (subgraph_node.source_layer() != 0 ||
      subgraph_node.buffer_size_hint() != 0 ||
      subgraph_node.has_output_stream_handler() ||
      subgraph_node.input_stream_info_size() > 0 ||
      !subgraph_node.executor().empty()) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Subgraph \"", subgraph_node.name(),
        "\" has a field that is only applicable to calculators."));
  }
  return absl::OkStatus();
}

absl::Status ConnectSubgraphStreams(const Node& subgraph_node,
                                    ostrel::CalculatorGraphConfig* subgraph_config) {
  NameMap stream_map;
  NameMap side_packet_map;
  // Input and output streams share one map, and both kinds of side packet share another, so a
  // stream and a side packet with the same name are mapped separately.
  RETURN_IF_ERROR(MapStreams(subgraph_node, "input streams",
                             subgraph_config->input_stream(),
                             subgraph_node.input_stream(), &stream_map));
  RETURN_IF_ERROR(MapStreams(subgraph_node, "output streams",
                             subgraph_config->output_stream(),
                             subgraph_node.output_stream(), &stream_map));
  RETURN_IF_ERROR(MapStreams(subgraph_node, "input side packets",
                             subgraph_config->input_side_packet(),
                             subgraph_node.input_side_packet(),
                             &side_packet_map));
  RETURN_IF_ERROR(MapStreams(subgraph_node, "output side packets",
                             subgraph_config->output_side_packet(),
                             subgraph_node.output_side_packet(),
                             &side_packet_map));
  // Only inputs are checked for missing entries. Subgraph outputs the node does not connect keep
  // their prefixed names.
  std::set<std::string> ignored_input_streams;
  RETURN_IF_ERROR(FindIgnoredStreams(subgraph_config->input_stream(),
                                     subgraph_node.input_stream(),
                                     &ignored_input_streams));
  std::set<std::string> ignored_input_side_packets;
  RETURN_IF_ERROR(FindIgnoredStreams(subgraph_config->input_side_packet(),
                                     subgraph_node.input_side_packet(),
                                     &ignored_input_side_packets));
  // Renaming runs before removal. The ignored sets hold names that got no mapping, so those names
  // are unchanged and still match.
  const NameTransform map_streams = MapNames(stream_map);
  const NameTransform map_side_packets = MapNames(side_packet_map);
  for (Node& node : *subgraph_config->mutable_node()) {
    RETURN_IF_ERROR(TransformStreamNames(node.mutable_input_stream(), map_streams));
    RETURN_IF_ERROR(
        TransformStreamNames(node.mutable_output_stream(), map_streams));
    RETURN_IF_ERROR(
        TransformStreamNames(node.mutable_input_side_packet(), map_side_packets));
    RETURN_IF_ERROR(TransformStreamNames(node.mutable_output_side_packet(),
                                         map_side_packets));
    RETURN_IF_ERROR(
        RemoveIgnoredStreams(node.mutable_input_stream(), ignored_input_streams));
    RETURN_IF_ERROR(RemoveIgnoredStreams(node.mutable_input_side_packet(),
                                         ignored_input_side_packets));
  }
  // Generators get the same side-packet renaming and input removal. Their outputs are renamed but
  // never removed.
  for (ostrel::PacketGeneratorConfig& generator :
       *subgraph_config->mutable_packet_generator()) {
    RETURN_IF_ERROR(TransformStreamNames(generator.mutable_input_side_packet(),
                                         map_side_packets));
    RETURN_IF_ERROR(TransformStreamNames(generator.mutable_output_side_packet(),
                                         map_side_packets));
    RETURN_IF_ERROR(RemoveIgnoredStreams(generator.mutable_input_side_packet(),
                                         ignored_input_side_packets));
  }
  return absl::OkStatus();
}

absl::Status ExpandSubgraphs(ostrel::CalculatorGraphConfig* config,
                             const GraphRegistry* graph_registry,
                             const Node* graph_options,
                             const GraphServiceManager* service_manager) {
  RET_CHECK(config);
  const GraphRegistry* registry = graph_registry != nullptr
                                      ? graph_registry
                                      : &GraphRegistry::global_graph_registry;
  RETURN_IF_ERROR(
      DefineGraphOptions(graph_options != nullptr ? *graph_options : Node(),
                         config));
  // A subgraph that names itself again, directly or through others, would
  // expand for ever; each node remembers the subgraphs it came from.
  std::vector<Origin> origins(config->node_size());
  // Each round expands the subgraph nodes present at its start. Nodes those subgraphs bring in are
  // handled in the next round, so nesting depth sets the number of rounds.
  while (true) {
    // Plain nodes first, then subgraph nodes, each group in its order.
    std::vector<int> order;
    std::vector<int> subgraph_nodes;
    // A node is a subgraph node when the registry knows its calculator in the config's package.
    for (int i = 0; i < config->node_size(); ++i) {
      (registry->IsRegistered(config->package(), config->node(i).calculator())
           ? subgraph_nodes
           : order)
          .push_back(i);
    }
    // Returning here, before any reordering, leaves a config without subgraph nodes untouched.
    if (subgraph_nodes.empty()) return absl::OkStatus();
    // After reordering, indexes from first_subgraph to the end are the subgraph nodes.
    const int first_subgraph = static_cast<int>(order.size());
    order.insert(order.end(), subgraph_nodes.begin(), subgraph_nodes.end());
    google::protobuf::RepeatedPtrField<Node> nodes;
    std::vector<Origin> reordered_origins;
    for (int i : order) {
      // Nodes and origins move together, so origins[i] still describes node i.
      nodes.Add(std::move(*config->mutable_node(i)));
      reordered_origins.push_back(std::move(origins[i]));
    }
    config->mutable_node()->Swap(&nodes);
    origins = std::move(reordered_origins);

    std::vector<ostrel::CalculatorGraphConfig> subgraphs;
    for (int i = first_subgraph; i < config->node_size(); ++i) {
      const Node& node = config->node(i);
      RETURN_IF_ERROR(CheckNoRecursion(origins[i], node.calculator()));
      // Taken in the reordered config. For example, two unnamed Tracker nodes get Tracker_1 and
      // Tracker_2, and hence the prefixes tracker_1__ and tracker_2__.
      const std::string node_name = CanonicalNodeName(*config, i);
      RETURN_IF_ERROR(ValidateSubgraphFields(node));
      SubgraphContext context(&node, service_manager);
      ASSIGN_OR_RETURN(
          ostrel::CalculatorGraphConfig subgraph,
          registry->CreateByName(config->package(), node.calculator(), &context));
      // The conversions run before renaming, so TransformNames finds no packet factories.
      RETURN_IF_ERROR(ostrel::tool::ConvertExternalInputs(&subgraph));
      RETURN_IF_ERROR(ostrel::tool::ConvertPacketFactories(&subgraph));
      // Options carried by this node are applied to its subgraph config.
      RETURN_IF_ERROR(DefineGraphOptions(node, &subgraph));
      const std::string prefix = SubgraphPrefix(node_name);
      // Prefixing runs before wiring. The outer names that ConnectSubgraphStreams puts in
      // therefore stay without a prefix.
      RETURN_IF_ERROR(TransformNames(&subgraph, [&prefix](absl::string_view name) {
        return absl::StrCat(prefix, name);
      }));
      RETURN_IF_ERROR(ConnectSubgraphStreams(node, &subgraph));
      subgraphs.push_back(std::move(subgraph));
    }

    // Each subgraph node's origin gains its own calculator and becomes the origin of every node
    // its subgraph brings in. This must happen before DeleteSubrange removes the nodes whose
    // calculators are read here.
    std::vector<Origin> subgraph_origins(origins.begin() + first_subgraph,
                                         origins.end());
    for (int k = 0; k < subgraphs.size(); ++k) {
      subgraph_origins[k].push_back(config->node(first_subgraph + k).calculator());
    }
    // Plain nodes keep the front. Subgraph nodes are removed, and their subgraphs' nodes are
    // appended in the subgraph nodes' order.
    config->mutable_node()->DeleteSubrange(
        first_subgraph, config->node_size() - first_subgraph);
    origins.resize(first_subgraph);
    for (int k = 0; k < subgraphs.size(); ++k) {
      ostrel::CalculatorGraphConfig& subgraph = subgraphs[k];
      for (Node& node : *subgraph.mutable_node()) {
        config->mutable_node()->Add(std::move(node));
        origins.push_back(subgraph_origins[k]);
      }
      // Only nodes, packet generators and status handlers are moved into the top-level config.
      // Other fields of the subgraph config, such as executors, are not.
      for (auto& generator : *subgraph.mutable_packet_generator()) {
        config->mutable_packet_generator()->Add(std::move(generator));
      }
      for (auto& handler : *subgraph.mutable_status_handler()) {
        config->mutable_status_handler()->Add(std::move(handler));
      }
    }
  }
}

}  // namespace tool
}  // namespace korvel
