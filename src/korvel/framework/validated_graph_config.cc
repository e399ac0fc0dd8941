/*
 * Turns a graph configuration into a validated, canonical form and builds the edge tables the
 * graph runs from. Initialize runs a fixed pipeline: basic rewrites, one NodeTypeInfo per
 * generator, calculator and status handler from its registered contract, and then tables linking
 * each input stream and input side packet to its producer's index. If a producer comes after a
 * consumer, the nodes are topologically sorted, the tables are rebuilt, and any remaining misorder
 * is an error. Packet types are then resolved across edges and checked, source dependence is
 * computed, and executors are validated.
 */
#include "korvel/framework/validated_graph_config.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/substitute.h"
#include "base/logging.h"
#include "korvel/framework/calculator_base.h"
#include "korvel/framework/legacy_calculator_support.h"
#include "korvel/framework/packet_generator.h"
#include "korvel/framework/status_handler.h"
#include "korvel/framework/thread_pool_executor.pb.h"
#include "korvel/framework/tool/name_util.h"
#include "korvel/framework/tool/status_util.h"
#include "korvel/framework/tool/subgraph_expansion.h"
#include "korvel/framework/tool/validate_name.h"
#include "research/ostrel/framework/tool/legacy_config_conversion.h"
#include "util/graph/topological_sorter.h"
#include "util/task/status_builder.h"
#include "util/task/status_macros.h"

namespace korvel {
namespace {

using NodeType = NodeTypeInfo::NodeType;
using ScopedContract = LegacyCalculatorSupport::Scoped<CalculatorContract>;

// `status` with `prefix` in front of its message.
absl::Status Prefixed(const absl::Status& status, absl::string_view prefix) {
  // SetPrepend puts the prefix in front of the existing message and keeps the original status
  // code.
  return util::StatusBuilder(status).SetPrepend() << prefix;
}

// "no Ks", "K: e" or "Ks: <e1,e2>".
std::string EdgeList(absl::string_view kind,
                     const google::protobuf::RepeatedPtrField<std::string>& entries) {
  // Examples: "no input streams" for none, "input stream: a" for one, and "input streams: <a,b>"
  // for two.
  if (entries.empty()) return absl::StrCat("no ", kind, "s");
  if (entries.size() == 1) return absl::StrCat(kind, ": ", entries[0]);
  return absl::StrCat(kind, "s: <", absl::StrJoin(entries, ","), ">");
}

// Appends to `infos` the record of each node in `nodes`, in order, and
// combines the failures of them all.
template <typename NodeConfig>
absl::Status InitializeNodeInfos(
    const ValidatedGraphConfig& validated_graph,
    const google::protobuf::RepeatedPtrField<NodeConfig>& nodes,
    std::vector<NodeTypeInfo>* infos) {
  // Every node is initialized even after an earlier one fails, so all contract errors are reported
  // together. Each node's index is its position in the repeated field.
  std::vector<absl::Status> statuses;
  infos->reserve(nodes.size());
  for (int index = 0; index < nodes.size(); ++index) {
    // The record is appended first and then initialized in place, since Initialize fills it
    // through `infos->back()`.
    infos->emplace_back();
    statuses.push_back(
        infos->back().Initialize(validated_graph, nodes[index], index));
  }
  return tool::CombinedStatus("ValidatedGraphConfig Initialization failed.",
                              statuses);
}

// The end `id` among `ends`, the inputs or outputs of `node`; not connected.
EdgeInfo EndOfNode(const NodeTypeInfo& node, PacketTypeSet& ends,
                   CollectionItemId id) {
  EdgeInfo edge_info;
  edge_info.parent_node = node.Node();
  // The name comes from the tag map at the item's position, and packet_type points into `ends`.
  // The edge table therefore refers to the contract's own PacketType objects.
  edge_info.name = ends.TagMap()->Names()[id.value()];
  edge_info.packet_type = &ends.Get(id);
  return edge_info;
}

// The packet-type sets that failed, combined under `summary`.
absl::Status CombineSetFailures(const std::string& summary,
                                std::vector<absl::Status> statuses) {
  std::vector<absl::Status> failures;
  for (absl::Status& status : statuses) {
    if (!status.ok()) failures.push_back(std::move(status));
  }
  // Successful statuses are dropped, so the summary appears only when at least one set failed.
  if (failures.empty()) return absl::OkStatus();
  return tool::CombinedStatus(summary, failures);
}

// The end of `packet_type`'s same-as chain, which decides its type.
PacketType* Resolved(PacketType* packet_type) {
  // GetSameAs yields a const pointer. The callers change the root's type links, so the const is
  // cast away here.
  return const_cast<PacketType*>(packet_type->GetSameAs());
}

// Ties an input that accepts any type to its producer's type, or a producer
// that emits any type to its consumer's.
void ResolveAnyTypes(std::vector<EdgeInfo>* input_edges,
                     std::vector<EdgeInfo>* output_edges) {
  // Unconnected inputs, those with upstream -1, are skipped. When both ends accept any type, only
  // the input is linked, so it follows the producer's type.
  for (EdgeInfo& input_edge : *input_edges) {
    if (input_edge.upstream == -1) continue;
    EdgeInfo& output_edge = (*output_edges)[input_edge.upstream];
    PacketType* input_root = Resolved(input_edge.packet_type);
    PacketType* output_root = Resolved(output_edge.packet_type);
    if (input_root->IsAny()) {
      input_root->SetSameAs(output_edge.packet_type);
    } else if (output_root->IsAny()) {
      output_root->SetSameAs(input_edge.packet_type);
    }
  }
}

// Narrows a one-of type to the exact type at the other end of its edge.
void ResolveOneOfTypes(std::vector<EdgeInfo>* input_edges,
                       std::vector<EdgeInfo>* output_edges) {
  for (EdgeInfo& input_edge : *input_edges) {
    if (input_edge.upstream == -1) continue;
    EdgeInfo& output_edge = (*output_edges)[input_edge.upstream];
    PacketType* input_root = Resolved(input_edge.packet_type);
    PacketType* output_root = Resolved(output_edge.packet_type);
    // Inconsistent pairs are left alone, and ValidateStreamTypes or ValidateSidePacketTypes
    // reports them later. This pass runs after ResolveAnyTypes, so the roots include the links
    // made there.
    if (!input_root->IsConsistentWith(*output_root)) continue;
    if (input_root->IsOneOf() && output_root->IsExactType()) {
      input_root->SetSameAs(output_edge.packet_type);
    } else if (output_root->IsOneOf() && input_root->IsExactType()) {
      output_root->SetSameAs(input_edge.packet_type);
    }
  }
}

}  // namespace

// The contract lives on the heap. Moving a NodeTypeInfo, as the topological sort does, therefore
// leaves the contract and the PacketType objects the edge tables point into at the same address.
NodeTypeInfo::NodeTypeInfo()
    : contract_(std::make_unique<CalculatorContract>()) {}
NodeTypeInfo::NodeTypeInfo(NodeTypeInfo&&) noexcept = default;
NodeTypeInfo& NodeTypeInfo::operator=(NodeTypeInfo&&) noexcept = default;
NodeTypeInfo::~NodeTypeInfo() = default;

// These strings appear in error messages such as the side-packet type mismatch in
// ValidateSidePacketTypes.
std::string NodeTypeInfo::NodeTypeToString(NodeType node_type) {
  switch (node_type) {
    case NodeType::UNKNOWN:
      return "Unknown Node";
    case NodeType::CALCULATOR:
      return "Calculator";
    case NodeType::PACKET_GENERATOR:
      return "Packet Generator";
    case NodeType::GRAPH_INPUT_STREAM:
      return "Graph Input Stream";
    case NodeType::STATUS_HANDLER:
      return "Status Handler";
  }
  LOG(FATAL) << "Unknown NodeTypeInfo::NodeType: "
             << static_cast<int>(node_type);
}

// Builds a calculator's record. It initializes the contract from the node and names it, checks the
// node's InputStreamInfo entries and options, and then has the registered calculator fill the
// contract before validating its packet-type sets.
absl::Status NodeTypeInfo::Initialize(
    const ValidatedGraphConfig& validated_graph,
    const ostrel::CalculatorGraphConfig::Node& node, int node_index) {
  node_ = NodeRef(NodeType::CALCULATOR, node_index);
  RETURN_IF_ERROR(contract_->Initialize(node));
  contract_->SetNodeName(
      tool::CanonicalNodeName(validated_graph.Config(), node_index));

  if (node.input_stream_info_size() > 0) {
    // The flags are indexed by collection item id. Each InputStreamInfo must name an existing
    // input, and no input may be named twice.
    std::vector<bool> has_info(contract_->Inputs().NumEntries(), false);
    for (const ostrel::InputStreamInfo& info : node.input_stream_info()) {
      std::string tag;
      int index;
      // A malformed tag_index returns the parser's own INVALID_ARGUMENT message without a prefix.
      RETURN_IF_ERROR(tool::ParseTagIndex(info.tag_index(), &tag, &index));
      const CollectionItemId id = contract_->Inputs().GetId(tag, index);
      if (!id.IsValid()) {
        return absl::InvalidArgumentError(absl::StrCat(
            "Input stream with tag_index \"", info.tag_index(),
            "\" requested in InputStreamInfo but is not an input stream of "
            "the calculator."));
      }
      if (has_info[id.value()]) {
        return absl::InvalidArgumentError(
            absl::StrCat("Input stream with tag_index \"", info.tag_index(),
                         "\" has more than one InputStreamInfo."));
      }
      has_info[id.value()] = true;
    }
  }

  // The contract must refer to the node's own options message rather than a copy.
  // TopologicalSortNodes moves the messages instead of copying them, so this stays true after
  // sorting.
  RET_CHECK(&node.options() == &contract_->Options());
  std::set<std::string> type_urls;
  for (const google::protobuf::Any& options : node.node_options()) {
    // The insert fails on a repeated type URL, which turns two entries of the same options type
    // into an error.
    RET_CHECK(type_urls.insert(options.type_url()).second)
        << "Options type: '" << options.type_url()
        << "' specified more than once for a single calculator node config.";
  }

  // The scoped object is built from contract_ and lasts until the function returns, covering both
  // the factory lookup and GetContract.
  ScopedContract scoped_contract(contract_.get());
  ASSIGN_OR_RETURN(std::unique_ptr<internal::CalculatorBaseFactory> factory,
                   CalculatorBaseRegistry::CreateByNameInNamespace(
                       validated_graph.Package(), node.calculator()),
                   _ << "Unable to find Calculator \"" << node.calculator()
                     << "\"");
  absl::Status status = factory->GetContract(contract_.get());
  // A failing GetContract is returned alone, with the calculator's name in front, and the sets are
  // not validated.
  if (!status.ok()) return Prefixed(status, absl::StrCat(node.calculator(), ": "));

  // All three sets are validated even after a failure, so every bad set shows up in the combined
  // status.
  std::vector<absl::Status> statuses;
  status = ValidatePacketTypeSet(contract_->Inputs());
  if (!status.ok()) statuses.push_back(Prefixed(status, "For input streams "));
  status = ValidatePacketTypeSet(contract_->Outputs());
  if (!status.ok()) statuses.push_back(Prefixed(status, "For output streams "));
  status = ValidatePacketTypeSet(contract_->InputSidePackets());
  if (!status.ok()) {
    statuses.push_back(Prefixed(status, "For input side packets "));
  }
  // The summary reads like "<calculator>::<contract method> failed to validate: ", followed by the
  // failed sets.
  return CombineSetFailures(
      absl::StrCat(node.calculator(), "::", factory->ContractMethodName(),
                   " failed to validate: "),
      std::move(statuses));
}

absl::Status NodeTypeInfo::Initialize(
    const ValidatedGraphConfig& validated_graph,
    const ostrel::PacketGeneratorConfig& generator, int generator_index) {
  node_ = NodeRef(NodeType::PACKET_GENERATOR, generator_index);
  // A generator's contract takes the graph's package as well as the generator's config.
  RETURN_IF_ERROR(contract_->Initialize(generator, validated_graph.Package()));
  const std::string& name = generator.packet_generator();
  ASSIGN_OR_RETURN(std::unique_ptr<internal::StaticAccessToGenerator> access,
                   internal::StaticAccessToGeneratorRegistry::
                       CreateByNameInNamespace(validated_graph.Package(), name),
                   _ << "Unable to find PacketGenerator \"" << name << "\"");
  {
    // The braces end the scoped contract right after FillExpectations, before the sets are
    // validated.
    ScopedContract scoped_contract(contract_.get());
    absl::Status status = access->FillExpectations(
        generator.options(), &contract_->InputSidePackets(),
        &contract_->OutputSidePackets());
    if (!status.ok()) return Prefixed(status, absl::StrCat(name, ": "));
  }
  // Both side-packet sets are always validated, and only the failing ones reach the combined
  // status.
  return CombineSetFailures(
      absl::StrCat(name, "::FillExpectations failed to validate: "),
      {ValidatePacketTypeSet(contract_->InputSidePackets()),
       ValidatePacketTypeSet(contract_->OutputSidePackets())});
}

absl::Status NodeTypeInfo::Initialize(
    const ValidatedGraphConfig& validated_graph,
    const ostrel::StatusHandlerConfig& handler, int handler_index) {
  // A status handler only consumes side packets, so it has a single set to fill and check.
  node_ = NodeRef(NodeType::STATUS_HANDLER, handler_index);
  RETURN_IF_ERROR(contract_->Initialize(handler));
  const std::string& name = handler.status_handler();
  ASSIGN_OR_RETURN(
      std::unique_ptr<internal::StaticAccessToStatusHandler> access,
      internal::StaticAccessToStatusHandlerRegistry::CreateByNameInNamespace(
          validated_graph.Package(), name),
      _ << "Unable to find StatusHandler \"" << name << "\"");
  {
    ScopedContract scoped_contract(contract_.get());
    absl::Status status = access->FillExpectations(
        handler.options(), &contract_->InputSidePackets());
    if (!status.ok()) return Prefixed(status, absl::StrCat(name, ": "));
  }
  absl::Status status = ValidatePacketTypeSet(contract_->InputSidePackets());
  if (!status.ok()) {
    return Prefixed(status,
                    absl::StrCat(name, "::FillExpectations failed to validate: "));
  }
  return absl::OkStatus();
}

absl::Status ValidatedGraphConfig::Initialize(
    ostrel::CalculatorGraphConfig input_config,
    const GraphRegistry* graph_registry,
    const ostrel::CalculatorGraphConfig::Node* graph_options,
    const GraphServiceManager* service_manager) {
  // initialized_ is set only after every step below succeeds.
  RET_CHECK(!initialized_)
      << "ValidatedGraphConfig can be initialized only once.";
  VLOG(1) << "ValidatedGraphConfig::Initialize called with config:\n"
          << input_config.DebugString();
  // When the arenas match, Swap takes over the input's contents without a deep copy; otherwise the
  // message is copied.
  if (input_config.GetArena() == config_.GetArena()) {
    config_.Swap(&input_config);
  } else {
    config_ = input_config;
  }
  // The rewrites run first because subgraph expansion and the legacy conversions change the node
  // and generator lists that the node records are built from.
  RETURN_IF_ERROR(
      PerformBasicTransforms(graph_registry, graph_options, service_manager));
  // Generators, calculators and status handlers each get indices within their own list.
  RETURN_IF_ERROR(InitializeNodeInfos(*this, config_.packet_generator(),
                                      &packet_generators_));
  RETURN_IF_ERROR(InitializeNodeInfos(*this, config_.node(), &calculators_));
  RETURN_IF_ERROR(InitializeNodeInfos(*this, config_.status_handler(),
                                      &status_handlers_));
  RETURN_IF_ERROR(InitializeSortedNodes());

  // In this first pass a producer found after its consumer only sets need_sorting and is not an
  // error.
  bool need_sorting = false;
  RETURN_IF_ERROR(InitializeSidePacketInfo(&need_sorting));
  RETURN_IF_ERROR(InitializeStreamInfo(&need_sorting));
  if (need_sorting) {
    RETURN_IF_ERROR(TopologicalSortNodes());
    // The Add* methods append and record base indexes, so the tables must be empty before the
    // rebuild. Otherwise every producer would be reported as defined twice.
    ClearEdgeTables();
    // Every producer that still comes after its consumer is now an error.
    RETURN_IF_ERROR(InitializeSidePacketInfo(nullptr));
    RETURN_IF_ERROR(InitializeStreamInfo(nullptr));
  }
  // Back edges are given their producers only once every producer is known.
  RETURN_IF_ERROR(FillUpstreamFieldForBackEdges());

  // Any types are resolved before one-of types, for streams and side packets separately, so the
  // one-of pass sees the links made by the any pass.
  ResolveAnyTypes(&input_streams_, &output_streams_);
  ResolveOneOfTypes(&input_streams_, &output_streams_);
  ResolveAnyTypes(&input_side_packets_, &output_side_packets_);
  ResolveOneOfTypes(&input_side_packets_, &output_side_packets_);

  // The type checks come after resolution, so an any or one-of end is compared with the type it
  // was tied to.
  RETURN_IF_ERROR(ValidateSidePacketTypes());
  RETURN_IF_ERROR(ValidateStreamTypes());
  // Source dependence needs every input stream connected, including back edges, which
  // FillUpstreamFieldForBackEdges connected above.
  RETURN_IF_ERROR(ComputeSourceDependence());
  RETURN_IF_ERROR(ValidateExecutors());
  VLOG(1) << "ValidatedGraphConfig produced canonical config:\n"
          << config_.DebugString();
  initialized_ = true;
  return absl::OkStatus();
}

absl::Status ValidatedGraphConfig::PerformBasicTransforms(
    const GraphRegistry* graph_registry,
    const ostrel::CalculatorGraphConfig::Node* graph_options,
    const GraphServiceManager* service_manager) {
  RETURN_IF_ERROR(ostrel::tool::ConvertExternalInputs(&config_));
  RETURN_IF_ERROR(ostrel::tool::ConvertPacketFactories(&config_));
  RETURN_IF_ERROR(tool::ExpandSubgraphs(&config_, graph_registry, graph_options,
                                        service_manager));
  RETURN_IF_ERROR(AddDefaultExecutor());
  if (config_.has_input_stream_handler()) {
    // The graph-level input stream handler becomes the default. Nodes that name their own handler
    // keep it.
    for (ostrel::CalculatorGraphConfig::Node& node : *config_.mutable_node()) {
      if (!node.has_input_stream_handler()) {
        *node.mutable_input_stream_handler() = config_.input_stream_handler();
      }
    }
  }
  return absl::OkStatus();
}

absl::Status ValidatedGraphConfig::AddDefaultExecutor() {
  // An ExecutorConfig with an empty name is the default executor. The loop returns at the first
  // one, and duplicates are reported later by ValidateExecutors.
  for (const ostrel::ExecutorConfig& executor_config : config_.executor()) {
    if (!executor_config.name().empty()) continue;
    if (config_.num_threads() != 0) {
      return absl::InvalidArgumentError(
          "ExecutorConfig for the default executor and the graph-level "
          "num_threads field should not both be specified.");
    }
    return absl::OkStatus();
  }
  // With no default executor declared, one is added. For example, graph-level num_threads 4
  // becomes an unnamed executor with ThreadPoolExecutorOptions num_threads 4, and the graph field
  // is reset to 0.
  ostrel::ExecutorConfig* default_executor = config_.add_executor();
  if (config_.num_threads() != 0) {
    default_executor->mutable_options()
        ->MutableExtension(ostrel::ThreadPoolExecutorOptions::ext)
        ->set_num_threads(config_.num_threads());
    config_.set_num_threads(0);
  }
  return absl::OkStatus();
}

absl::Status ValidatedGraphConfig::InitializeSortedNodes() {
  // Only generators and calculators are ordered. sorted_nodes_ holds pointers into
  // packet_generators_ and calculators_, and TopologicalSortNodes rebuilds it after replacing
  // those vectors.
  sorted_nodes_.reserve(packet_generators_.size() + calculators_.size());
  for (int index = 0; index < packet_generators_.size(); ++index) {
    NodeTypeInfo* node_type_info = &packet_generators_[index];
    // Each record must carry its own type and its own position as its index, as
    // InitializeNodeInfos set them.
    RET_CHECK(node_type_info->Node().type ==
              NodeTypeInfo::NodeType::PACKET_GENERATOR);
    RET_CHECK(node_type_info->Node().index == index);
    sorted_nodes_.push_back(node_type_info);
  }
  for (int index = 0; index < calculators_.size(); ++index) {
    NodeTypeInfo* node_type_info = &calculators_[index];
    RET_CHECK(node_type_info->Node().type == NodeTypeInfo::NodeType::CALCULATOR);
    RET_CHECK(node_type_info->Node().index == index);
    sorted_nodes_.push_back(node_type_info);
  }
  return absl::OkStatus();
}

void ValidatedGraphConfig::ClearEdgeTables() {
  stream_to_producer_.clear();
  side_packet_to_producer_.clear();
  required_side_packets_.clear();
  input_streams_.clear();
  output_streams_.clear();
  input_side_packets_.clear();
  output_side_packets_.clear();
  // The graph input streams' packet types are owned here and are recreated by
  // InitializeStreamInfo, so they are dropped along with the tables.
  owned_packet_types_.clear();
}

absl::Status ValidatedGraphConfig::InitializeSidePacketInfo(
    bool* need_sorting_ptr) {
  // Each node's inputs are added before its outputs, so an input side packet connects only to a
  // producer earlier in sorted_nodes_.
  for (NodeTypeInfo* node_type_info : sorted_nodes_) {
    AddInputSidePacketsForNode(node_type_info);
    RETURN_IF_ERROR(
        AddOutputSidePacketsForNode(node_type_info, need_sorting_ptr));
  }
  // Once the first pass has asked for sorting, the status handlers are skipped, because the tables
  // will be cleared and rebuilt.
  if (need_sorting_ptr != nullptr && *need_sorting_ptr) {
    return absl::OkStatus();
  }
  // Status handlers come last and only consume side packets, so they can connect to any producer
  // in the graph.
  for (int index = 0; index < status_handlers_.size(); ++index) {
    NodeTypeInfo* node_type_info = &status_handlers_[index];
    RET_CHECK(node_type_info->Node().type ==
              NodeTypeInfo::NodeType::STATUS_HANDLER);
    RET_CHECK(node_type_info->Node().index == index);
    AddInputSidePacketsForNode(node_type_info);
  }
  return absl::OkStatus();
}

void ValidatedGraphConfig::AddInputSidePacketsForNode(
    NodeTypeInfo* node_type_info) {
  // The node's input side packets occupy consecutive entries starting at this base index.
  node_type_info->input_side_packet_base_index_ = input_side_packets_.size();
  PacketTypeSet& side_packets = node_type_info->Contract().InputSidePackets();
  for (CollectionItemId id = side_packets.BeginId(); id < side_packets.EndId();
       ++id) {
    EdgeInfo edge_info = EndOfNode(*node_type_info, side_packets, id);
    // A side packet already produced is connected to its producer's index. Any other is recorded
    // as needed from outside the graph, by its position in input_side_packets_, which
    // ValidateRequiredSidePackets later reads.
    auto it = side_packet_to_producer_.find(edge_info.name);
    if (it != side_packet_to_producer_.end()) {
      edge_info.upstream = it->second;
    } else {
      required_side_packets_[edge_info.name].push_back(
          input_side_packets_.size());
    }
    input_side_packets_.push_back(std::move(edge_info));
  }
}

absl::Status ValidatedGraphConfig::AddOutputSidePacketsForNode(
    NodeTypeInfo* node_type_info, bool* need_sorting_ptr) {
  node_type_info->output_side_packet_base_index_ = output_side_packets_.size();
  PacketTypeSet& side_packets = node_type_info->Contract().OutputSidePackets();
  for (CollectionItemId id = side_packets.BeginId(); id < side_packets.EndId();
       ++id) {
    EdgeInfo edge_info = EndOfNode(*node_type_info, side_packets, id);
    // The emplace fails for a name that another output side packet already uses.
    if (!side_packet_to_producer_
             .emplace(edge_info.name, output_side_packets_.size())
             .second) {
      return absl::UnknownError(absl::StrCat(
          "Output Side Packet \"", edge_info.name, "\" defined twice."));
    }
    // An earlier consumer means the producer comes after its use. The first pass only flags this,
    // but the rebuild treats it as an error.
    if (required_side_packets_.contains(edge_info.name)) {
      if (need_sorting_ptr == nullptr) {
        return absl::UnknownError(absl::StrCat(
            "Side packet \"", edge_info.name,
            "\" was produced after it was used."));
      }
      *need_sorting_ptr = true;
    }
    output_side_packets_.push_back(std::move(edge_info));
  }
  return absl::OkStatus();
}

absl::Status ValidatedGraphConfig::InitializeStreamInfo(bool* need_sorting_ptr) {
  // Creating the tag map also rejects malformed graph input stream entries.
  ASSIGN_OR_RETURN(std::shared_ptr<tool::TagMap> input_tag_map,
                   tool::TagMap::Create(config_.input_stream()));
  const int num_calculators = calculators_.size();
  // Each graph input stream becomes an output of a pseudo node of any type, indexed after the
  // calculators. For example, with three calculators, inputs "a" and "b" get node indexes 3 and 4.
  for (int position = 0; position < input_tag_map->Names().size(); ++position) {
    owned_packet_types_.push_back(std::make_unique<PacketType>());
    owned_packet_types_.back()->SetAny();
    RETURN_IF_ERROR(AddOutputStream(
        NodeTypeInfo::NodeRef(NodeType::GRAPH_INPUT_STREAM,
                              num_calculators + position),
        input_tag_map->Names()[position], owned_packet_types_.back().get()));
  }
  // Calculators are visited in their current order with inputs before outputs, so an input
  // connects only to a graph input or an earlier producer.
  for (NodeTypeInfo& node_type_info : calculators_) {
    RET_CHECK(node_type_info.Node().type == NodeTypeInfo::NodeType::CALCULATOR);
    RETURN_IF_ERROR(AddInputStreamsForNode(&node_type_info, need_sorting_ptr));
    RETURN_IF_ERROR(AddOutputStreamsForNode(&node_type_info));
  }
  // Only to check the entries.
  RETURN_IF_ERROR(tool::TagMap::Create(config_.output_stream()).status());
  return absl::OkStatus();
}

absl::Status ValidatedGraphConfig::AddOutputStream(NodeTypeInfo::NodeRef node,
                                                   const std::string& name,
                                                   PacketType* packet_type) {
  // stream_to_producer_ maps each stream name to its index in output_streams_, and the emplace
  // refuses a second producer of the same name.
  if (!stream_to_producer_.emplace(name, output_streams_.size()).second) {
    return absl::UnknownError(
        absl::StrCat("Output Stream \"", name, "\" defined twice."));
  }
  EdgeInfo edge_info;
  edge_info.parent_node = node;
  edge_info.name = name;
  edge_info.packet_type = packet_type;
  output_streams_.push_back(std::move(edge_info));
  return absl::OkStatus();
}

absl::Status ValidatedGraphConfig::AddOutputStreamsForNode(
    NodeTypeInfo* node_type_info) {
  // The node's outputs occupy consecutive entries starting at this base index.
  node_type_info->output_stream_base_index_ = output_streams_.size();
  PacketTypeSet& outputs = node_type_info->Contract().Outputs();
  for (CollectionItemId id = outputs.BeginId(); id < outputs.EndId(); ++id) {
    RETURN_IF_ERROR(AddOutputStream(node_type_info->Node(),
                                    outputs.TagMap()->Names()[id.value()],
                                    &outputs.Get(id)));
  }
  return absl::OkStatus();
}

absl::Status ValidatedGraphConfig::AddInputStreamsForNode(
    NodeTypeInfo* node_type_info, bool* need_sorting_ptr) {
  // The node's inputs occupy consecutive entries starting here, and ComputeSourceDependence walks
  // them from InputStreamBaseIndex.
  node_type_info->input_stream_base_index_ = input_streams_.size();
  const int node_index = node_type_info->Node().index;
  const std::string& node_name = node_type_info->Contract().GetNodeName();
  PacketTypeSet& inputs = node_type_info->Contract().Inputs();
  std::set<int> back_edge_ids;
  // node_index is the node's current position, which matches config_ even after sorting, because
  // the sort reorders the configuration messages too.
  for (const ostrel::InputStreamInfo& info :
       config_.node(node_index).input_stream_info()) {
    if (!info.back_edge()) continue;
    std::string tag;
    int index;
    RETURN_IF_ERROR(tool::ParseTagIndex(info.tag_index(), &tag, &index));
    const CollectionItemId id = inputs.GetId(tag, index);
    // NodeTypeInfo::Initialize already checked that each tag_index names an input, so an invalid
    // id here is an internal error.
    RET_CHECK(id.IsValid());
    back_edge_ids.insert(id.value());
  }
  for (CollectionItemId id = inputs.BeginId(); id < inputs.EndId(); ++id) {
    EdgeInfo edge_info = EndOfNode(*node_type_info, inputs, id);
    edge_info.back_edge = back_edge_ids.contains(id.value());
    // There are five cases. A producer already seen connects a normal input, but a back edge stays
    // unconnected and draws a warning on the final pass. A back edge with no producer yet is
    // expected. A normal input with no producer asks for sorting on the first pass and is an error
    // on the final pass.
    auto it = stream_to_producer_.find(edge_info.name);
    if (it != stream_to_producer_.end()) {
      if (!edge_info.back_edge) {
        edge_info.upstream = it->second;
      } else if (need_sorting_ptr == nullptr) {
        LOG(WARNING) << "Input Stream \"" << edge_info.name
                     << "\" for node with sorted index " << node_index
                     << " name " << node_name
                     << " is marked as a back edge, but its output stream is "
                        "already available.  This means it was not necessary "
                        "to mark it as a back edge.";
      }
    } else if (edge_info.back_edge) {
      VLOG(1) << "Encountered expected behavior: the back edge \""
              << edge_info.name << "\" for node with (possibly sorted) index "
              << node_index << " name " << node_name
              << " has an output stream which we have not yet seen.";
    } else if (need_sorting_ptr != nullptr) {
      *need_sorting_ptr = true;
    } else {
      return absl::UnknownError(absl::StrCat(
          "Input Stream \"", edge_info.name, "\" for node with sorted index ",
          node_index, " name ", node_name,
          " does not have a corresponding output stream."));
    }
    // Every branch that does not return appends the edge. Unconnected edges keep upstream -1 until
    // back edges are filled in.
    input_streams_.push_back(std::move(edge_info));
  }
  return absl::OkStatus();
}

absl::Status ValidatedGraphConfig::TopologicalSortNodes() {
  const int num_generators = packet_generators_.size();
  const int num_calculators = calculators_.size();
  // Generators take sorter indexes 0 to G-1 and calculators G onwards. For example, with two
  // generators, calculator 1 becomes sorter index 3.
  auto sorter_index = [num_generators](const NodeTypeInfo::NodeRef& node) {
    if (node.type == NodeType::PACKET_GENERATOR) return node.index;
    // Graph inputs are filtered out before this is called, and status handlers never reach the
    // sorter, so any other type here is a fatal error.
    CHECK(node.type == NodeType::CALCULATOR);
    return num_generators + node.index;
  };
  util::DenseIntStableTopologicalSorter sorter(num_generators + num_calculators);
  for (const EdgeInfo& input_stream : input_streams_) {
    auto it = stream_to_producer_.find(input_stream.name);
    // Back edges add no sorter edge, so a loop closed through a back edge is not a cycle.
    if (it == stream_to_producer_.end() || input_stream.back_edge) continue;
    const NodeTypeInfo::NodeRef& producer = output_streams_[it->second].parent_node;
    // Graph input streams have no node in the sorter, so they add no edge.
    if (producer.type == NodeType::GRAPH_INPUT_STREAM) continue;
    const int from = sorter_index(producer);
    const int to = sorter_index(input_stream.parent_node);
    VLOG(3) << "Adding an edge for stream \"" << input_stream.name << "\" from "
            << from << " to " << to;
    sorter.AddEdge(from, to);
  }
  for (const EdgeInfo& side_packet : input_side_packets_) {
    // Status handlers are skipped because they take no place in the sorted order.
    if (side_packet.parent_node.type != NodeType::CALCULATOR &&
        side_packet.parent_node.type != NodeType::PACKET_GENERATOR) {
      continue;
    }
    auto it = side_packet_to_producer_.find(side_packet.name);
    if (it == side_packet_to_producer_.end()) continue;
    const int from = sorter_index(output_side_packets_[it->second].parent_node);
    const int to = sorter_index(side_packet.parent_node);
    VLOG(3) << "Adding an edge for side packet \"" << side_packet.name
            << "\" from " << from << " to " << to;
    sorter.AddEdge(from, to);
  }

  std::vector<int> order;
  order.reserve(num_generators + num_calculators);
  int next;
  bool cyclic = false;
  // GetNext yields nodes until done, and on a cycle sets `cyclic` and fills `cycle` with sorter
  // indexes.
  std::vector<int> cycle;
  while (sorter.GetNext(&next, &cyclic, &cycle)) order.push_back(next);
  if (cyclic) {
    std::vector<std::string> names;
    for (int index : cycle) {
      // Sorter indexes are mapped back to names: generators through NodeDebugName, and calculators
      // through their canonical name at the pre-sort position.
      names.push_back(index < num_generators
                          ? NodeDebugName({NodeType::PACKET_GENERATOR, index})
                          : tool::CanonicalNodeName(config_,
                                                    index - num_generators));
    }
    return absl::UnknownError(absl::StrCat(
        "Generator side packet cycle or calculator stream cycle detected in "
        "graph: [",
        absl::StrJoin(names, ", "), "]"));
  }

  // The configuration messages themselves move, so that every contract keeps
  // pointing at its node.
  std::vector<ostrel::PacketGeneratorConfig*> generator_configs(num_generators);
  // ExtractSubrange hands over the messages without copying and leaves the repeated fields empty.
  // AddAllocated then refills them in sorted order.
  config_.mutable_packet_generator()->ExtractSubrange(0, num_generators,
                                                      generator_configs.data());
  std::vector<ostrel::CalculatorGraphConfig::Node*> node_configs(num_calculators);
  config_.mutable_node()->ExtractSubrange(0, num_calculators,
                                          node_configs.data());
  std::vector<NodeTypeInfo> generators;
  generators.reserve(num_generators);
  std::vector<NodeTypeInfo> calculators;
  calculators.reserve(num_calculators);
  sorted_nodes_.clear();
  for (int index : order) {
    if (index < num_generators) {
      VLOG(3) << "Taking generator with index " << index
              << " in the original order";
      config_.mutable_packet_generator()->AddAllocated(generator_configs[index]);
      generators.push_back(std::move(packet_generators_[index]));
      // Each index is rewritten to the new position, so a NodeRef keeps pointing at the matching
      // entry of config_.
      generators.back().node_.index = generators.size() - 1;
      // The pointers target elements of the reserved local vectors. Move-assigning those vectors
      // below transfers their buffers, so the pointers remain valid in packet_generators_ and
      // calculators_.
      sorted_nodes_.push_back(&generators.back());
    } else {
      const int node_index = index - num_generators;
      VLOG(3) << "Taking calculator with index " << node_index
              << " in the original order";
      config_.mutable_node()->AddAllocated(node_configs[node_index]);
      calculators.push_back(std::move(calculators_[node_index]));
      calculators.back().node_.index = calculators.size() - 1;
      sorted_nodes_.push_back(&calculators.back());
    }
  }
  packet_generators_ = std::move(generators);
  calculators_ = std::move(calculators);
  // Canonical names follow the positions of same-named nodes.
  for (int index = 0; index < num_calculators; ++index) {
    calculators_[index].Contract().SetNodeName(
        tool::CanonicalNodeName(config_, index));
  }
  return absl::OkStatus();
}

absl::Status ValidatedGraphConfig::FillUpstreamFieldForBackEdges() {
  for (EdgeInfo& input_stream : input_streams_) {
    if (!input_stream.back_edge) continue;
    // Only back edges may still lack a producer here, and each of them must have one by name,
    // since the final pass already reported inputs with no producer.
    RET_CHECK(-1 == input_stream.upstream)
        << "Shouldn't have been able to know the upstream index for back edge"
        << input_stream.name << ".";
    auto iter = stream_to_producer_.find(input_stream.name);
    RET_CHECK(iter != stream_to_producer_.end())
        << "Unable to find upstream edge for back edge \"" << input_stream.name
        << "\" (shouldn't have passed validation).";
    input_stream.upstream = iter->second;
  }
  return absl::OkStatus();
}

absl::Status ValidatedGraphConfig::ValidateSidePacketTypes() const {
  for (const EdgeInfo& side_packet : input_side_packets_) {
    // Side packets provided from outside the graph have no producer here. They are checked against
    // the provided packets in ValidateRequiredSidePackets.
    if (side_packet.upstream == -1) continue;
    const EdgeInfo& producer = output_side_packets_[side_packet.upstream];
    if (!side_packet.packet_type->IsConsistentWith(*producer.packet_type)) {
      return absl::UnknownError(absl::Substitute(
          "Input side packet \"$0\" of $1 \"$2\" expected a packet of type "
          "\"$3\" but the connected output side packet will be of type "
          "\"$4\"",
          side_packet.name,
          NodeTypeInfo::NodeTypeToString(side_packet.parent_node.type),
          NodeDebugName(side_packet.parent_node),
          side_packet.packet_type->DebugTypeName(),
          producer.packet_type->DebugTypeName()));
    }
  }
  return absl::OkStatus();
}

absl::Status ValidatedGraphConfig::ValidateStreamTypes() const {
  for (const EdgeInfo& stream : input_streams_) {
    // After FillUpstreamFieldForBackEdges every input stream must be connected.
    RET_CHECK(stream.upstream != -1);
    const EdgeInfo& producer = output_streams_[stream.upstream];
    if (!stream.packet_type->IsConsistentWith(*producer.packet_type)) {
      return absl::UnknownError(absl::Substitute(
          "Input stream \"$0\" of calculator \"$1\" expects packets of type "
          "\"$2\" but the connected output stream will contain packets of "
          "type \"$3\"",
          stream.name, NodeDebugName(stream.parent_node),
          stream.packet_type->DebugTypeName(),
          producer.packet_type->DebugTypeName()));
    }
  }
  return absl::OkStatus();
}

absl::Status ValidatedGraphConfig::ComputeSourceDependence() {
  // Source indexes cover the calculators followed by the graph input streams, matching the
  // pseudo-node indexes from InitializeStreamInfo.
  const int num_sources = calculators_.size() + config_.input_stream_size();
  for (NodeTypeInfo& node_type_info : calculators_) {
    const int index = node_type_info.Node().index;
    const int num_inputs = node_type_info.Contract().Inputs().NumEntries();
    // A calculator with no inputs is a source in its own right, recorded by its calculator index.
    if (num_inputs == 0) {
      node_type_info.ancestor_sources_.insert(index);
      continue;
    }
    const int base = node_type_info.InputStreamBaseIndex();
    for (int stream_index = base; stream_index < base + num_inputs;
         ++stream_index) {
      RET_CHECK(stream_index >= 0 && stream_index < input_streams_.size())
          << "Unable to find input streams for non-source node with index "
          << index << " tried to use " << stream_index;
      const EdgeInfo& input_edge_info = input_streams_[stream_index];
      RET_CHECK(0 <= input_edge_info.upstream)
          << "input stream \"" << input_edge_info.name
          << "\" is not connected to an output stream.";
      const EdgeInfo& output_edge_info =
          output_streams_[input_edge_info.upstream];
      RET_CHECK(0 <= output_edge_info.parent_node.index)
          << "output stream \"" << output_edge_info.name
          << "\" does not have a valid node which owns it.";
      RET_CHECK(output_edge_info.parent_node.index <= num_sources)
          << "output stream \"" << output_edge_info.name
          << "\" does not have a valid node which owns it.";
      // A graph input stream adds its pseudo-node index. A producing calculator adds all of its
      // own sources, which the sorted order computes before any consumer reached through a
      // non-back edge. For example, calculator 0 without inputs has {0}, and a calculator fed by
      // it and by graph input 3 gets {0, 3}.
      if (output_edge_info.parent_node.type == NodeType::GRAPH_INPUT_STREAM) {
        node_type_info.ancestor_sources_.insert(
            output_edge_info.parent_node.index);
      } else {
        // Copied first: a node fed by its own back edge reads its own set.
        const absl::flat_hash_set<int> sources =
            calculators_[output_edge_info.parent_node.index].ancestor_sources_;
        node_type_info.ancestor_sources_.insert(sources.begin(), sources.end());
      }
    }
  }
  return absl::OkStatus();
}

absl::Status ValidatedGraphConfig::ValidateExecutors() const {
  std::set<std::string> declared_names;
  for (const ostrel::ExecutorConfig& executor_config : config_.executor()) {
    const std::string& name = executor_config.name();
    // Reserved names are refused both when an executor is declared and when a node names one.
    if (IsReservedExecutorName(name)) {
      return absl::InvalidArgumentError(
          absl::StrCat("\"", name, "\" is a reserved executor name."));
    }
    if (!declared_names.insert(name).second) {
      // Two empty names mean two default executors, which gets its own message.
      return absl::InvalidArgumentError(
          name.empty()
              ? "ExecutorConfig for the default executor is duplicate."
              : absl::StrCat("ExecutorConfig for \"", name,
                             "\" is duplicate."));
    }
  }
  RETURN_IF_ERROR(ValidateThreadCounts());
  for (const ostrel::CalculatorGraphConfig::Node& node : config_.node()) {
    const std::string& name = node.executor();
    // An empty executor on a node means the default executor, which AddDefaultExecutor ensured is
    // declared.
    if (name.empty()) continue;
    if (IsReservedExecutorName(name)) {
      return absl::InvalidArgumentError(
          absl::StrCat("\"", name, "\" is a reserved executor name."));
    }
    if (!declared_names.contains(name)) {
      return absl::InvalidArgumentError(absl::StrCat(
          "The executor \"", name, "\" is not declared in an ExecutorConfig."));
    }
  }
  return absl::OkStatus();
}

absl::Status ValidatedGraphConfig::ValidateThreadCounts() const {
  // The sum is kept in 64 bits, so many large per-executor counts cannot overflow before the
  // comparison with kMaxThreads.
  int64_t total = 0;
  std::vector<std::string> counts;
  for (const ostrel::ExecutorConfig& executor_config : config_.executor()) {
    const int num_threads =
        executor_config.options()
            .GetExtension(ostrel::ThreadPoolExecutorOptions::ext)
            .num_threads();
    // Executors without a positive thread count are left out of both the sum and the message.
    if (num_threads <= 0) continue;
    total += num_threads;
    // Each part reads like "the default executor 4" or "\"io\" 2", and the parts are joined into
    // the error message.
    counts.push_back(absl::StrCat(
        executor_config.name().empty()
            ? "the default executor"
            : absl::StrCat("\"", executor_config.name(), "\""),
        " ", num_threads));
  }
  if (total <= kMaxThreads) return absl::OkStatus();
  return absl::InvalidArgumentError(absl::StrCat(
      "The executors of a graph may have at most ", kMaxThreads,
      " threads in all, but num_threads asks for ", total, " (",
      absl::StrJoin(counts, ", "), ")."));
}

std::string ValidatedGraphConfig::NodeDebugName(
    const NodeTypeInfo::NodeRef& node) const {
  switch (node.type) {
    case NodeType::CALCULATOR: {
      const ostrel::CalculatorGraphConfig::Node& config = config_.node(node.index);
      // A named calculator is shown by its name. Otherwise it is described, as in "[FooCalculator,
      // input stream: a, and output streams: <b,c>]".
      if (!config.name().empty()) return config.name();
      return absl::StrCat("[", config.calculator(), ", ",
                          EdgeList("input stream", config.input_stream()),
                          ", and ",
                          EdgeList("output stream", config.output_stream()),
                          "]");
    }
    case NodeType::PACKET_GENERATOR: {
      const ostrel::PacketGeneratorConfig& config =
          config_.packet_generator(node.index);
      return absl::StrCat(
          "[", config.packet_generator(), ", ",
          EdgeList("input side packet", config.input_side_packet()), ", and ",
          EdgeList("output side packet", config.output_side_packet()), "]");
    }
    case NodeType::STATUS_HANDLER: {
      const ostrel::StatusHandlerConfig& config =
          config_.status_handler(node.index);
      return absl::StrCat("[", config.status_handler(), ", ",
                          EdgeList("input side packet", config.input_side_packet()),
                          "]");
    }
    default:
      LOG(FATAL) << "Unknown NodeTypeInfo::NodeType: "
                 << NodeTypeInfo::NodeTypeToString(node.type);
  }
}

absl::Status ValidatedGraphConfig::ValidateRequiredSidePackets(
    const std::map<std::string, Packet>& side_packets) const {
  std::vector<absl::Status> statuses;
  // Each name lists every input side packet that waits for it from outside the graph. When the
  // packet is provided it is validated against each consumer's type, and all failures are gathered
  // into one combined status.
  for (const auto& [name, indexes] : required_side_packets_) {
    auto it = side_packets.find(name);
    if (it != side_packets.end()) {
      for (int index : indexes) {
        absl::Status status =
            input_side_packets_[index].packet_type->Validate(it->second);
        if (!status.ok()) {
          statuses.push_back(Prefixed(
              status, absl::StrCat("Side packet \"", name,
                                   "\" failed validation: ")));
        }
      }
      continue;
    }
    // A missing packet is an error only if at least one consumer does not mark it optional.
    const bool all_optional =
        std::all_of(indexes.begin(), indexes.end(), [this](int index) {
          return input_side_packets_[index].packet_type->IsOptional();
        });
    if (!all_optional) {
      statuses.push_back(absl::InvalidArgumentError(absl::StrCat(
          "Side packet \"", name, "\" is required but was not provided.")));
    }
  }
  if (statuses.empty()) return absl::OkStatus();
  return tool::CombinedStatus("ValidateRequiredSidePackets failed to validate: ",
                              statuses);
}

absl::Status ValidatedGraphConfig::CanAcceptSidePackets(
    const std::map<std::string, Packet>& side_packets) const {
  // A provided packet must not share its name with one a generator produces.
  for (const EdgeInfo& output_side_packet : output_side_packets_) {
    if (side_packets.contains(output_side_packet.name)) {
      return absl::UnknownError(
          absl::StrCat("Side packet \"", output_side_packet.name,
                       "\" is both provided and generated by a PacketGenerator."));
    }
  }
  return absl::OkStatus();
}

bool ValidatedGraphConfig::IsReservedExecutorName(const std::string& name) {
  // Names reserved for executors are "default", "gpu" and any name starting with "__". For
  // example, "_x" is allowed.
  return name == "default" || name == "gpu" ||
         (name.size() >= 2 && name.compare(0, 2, "__") == 0);
}

int ValidatedGraphConfig::OutputStreamIndex(const std::string& name) const {
  auto it = stream_to_producer_.find(name);
  // -1 means that no output stream has this name.
  return it == stream_to_producer_.end() ? -1 : it->second;
}

int ValidatedGraphConfig::OutputSidePacketIndex(const std::string& name) const {
  auto it = side_packet_to_producer_.find(name);
  return it == side_packet_to_producer_.end() ? -1 : it->second;
}

}  // namespace korvel
