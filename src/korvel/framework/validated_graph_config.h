#ifndef KORVEL_FRAMEWORK_VALIDATED_GRAPH_CONFIG_H_
#define KORVEL_FRAMEWORK_VALIDATED_GRAPH_CONFIG_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/status/status.h"
#include "korvel/framework/calculator.pb.h"
#include "korvel/framework/calculator_contract.h"
#include "korvel/framework/graph_service_manager.h"
#include "korvel/framework/packet.h"
#include "korvel/framework/packet_type.h"
#include "korvel/framework/subgraph.h"

namespace korvel {

class ValidatedGraphConfig;

// What the validated graph knows of one packet generator, calculator node or
// status handler: its kind and position, its contract after the component
// declared its packet types, and where its stream and side-packet ends start
// in the edge tables of the validated graph. Filled during validation, then
// read-only.
class NodeTypeInfo {
 public:
  enum class NodeType : int32_t {
    UNKNOWN = 0,
    CALCULATOR = 1,
    PACKET_GENERATOR = 2,
    GRAPH_INPUT_STREAM = 3,
    STATUS_HANDLER = 4,
  };

  // A node by kind and position in its own list of the configuration. A
  // graph input stream is a virtual node whose index is the number of
  // calculator nodes plus the stream's position among the graph inputs.
  struct NodeRef {
    NodeRef() = default;
    NodeRef(NodeType node_type, int node_index)
        : type(node_type), index(node_index) {}
    NodeType type = NodeType::UNKNOWN;
    int index = -1;
  };

  NodeTypeInfo();
  NodeTypeInfo(NodeTypeInfo&&) noexcept;
  NodeTypeInfo& operator=(NodeTypeInfo&&) noexcept;
  ~NodeTypeInfo();

  // Fills the record of calculator node `node_index`: its contract from the
  // node and from the calculator's contract method, checked.
  absl::Status Initialize(const ValidatedGraphConfig& validated_graph,
                          const ostrel::CalculatorGraphConfig::Node& node,
                          int node_index);
  // The same for packet generator `generator_index`.
  absl::Status Initialize(const ValidatedGraphConfig& validated_graph,
                          const ostrel::PacketGeneratorConfig& generator,
                          int generator_index);
  // The same for status handler `handler_index`.
  absl::Status Initialize(const ValidatedGraphConfig& validated_graph,
                          const ostrel::StatusHandlerConfig& handler,
                          int handler_index);

  const NodeRef& Node() const { return node_; }
  const CalculatorContract& Contract() const { return *contract_; }
  CalculatorContract& Contract() { return *contract_; }

  // Index, in the validated graph's edge table, of the node's first end of
  // each kind; the node's ends follow contiguously in contract id order.
  int InputSidePacketBaseIndex() const { return input_side_packet_base_index_; }
  int OutputSidePacketBaseIndex() const {
    return output_side_packet_base_index_;
  }
  int InputStreamBaseIndex() const { return input_stream_base_index_; }
  int OutputStreamBaseIndex() const { return output_stream_base_index_; }

  // For a calculator: the source calculators and graph input streams (by
  // virtual index) whose packets can reach it.
  const absl::flat_hash_set<int>& AncestorSources() const {
    return ancestor_sources_;
  }

  // The display text of a node kind; fatal for a value outside the enum.
  static std::string NodeTypeToString(NodeType node_type);

 private:
  friend class ValidatedGraphConfig;

  // Held through a pointer so records can move while contracts stay put.
  std::unique_ptr<CalculatorContract> contract_;
  int input_side_packet_base_index_ = 0;
  int output_side_packet_base_index_ = 0;
  int input_stream_base_index_ = 0;
  int output_stream_base_index_ = 0;
  NodeRef node_;
  absl::flat_hash_set<int> ancestor_sources_;
};

// One stream end or side-packet end of the graph.
struct EdgeInfo {
  // For an input end: the index of the output end that feeds it in the
  // matching output table; -1 when not known, and always on output ends.
  int upstream = -1;
  // The node that owns this end.
  NodeTypeInfo::NodeRef parent_node;
  // The bare stream or side-packet name.
  std::string name;
  // The end's declared type, owned by the parent's contract (or by the
  // validated graph for a graph input stream).
  PacketType* packet_type = nullptr;
  // The input is marked as a back edge in the node's input_stream_info.
  bool back_edge = false;
};

// A graph configuration turned into its canonical, checked form: legacy
// fields converted, subgraphs expanded, a default executor added, the
// graph-wide input stream handler pushed into the nodes, nodes sorted when
// needed, every node's contract filled and checked, and every input end
// connected to the output end that feeds it, with types resolved.
//
// `Initialize` runs once on the caller's thread. Afterwards nothing changes,
// so any number of threads may read the object without locks.
class ValidatedGraphConfig {
 public:
  ValidatedGraphConfig() = default;
  ValidatedGraphConfig(const ValidatedGraphConfig&) = delete;
  ValidatedGraphConfig& operator=(const ValidatedGraphConfig&) = delete;

  // Validates `input_config`. `graph_registry` (null: the process-wide one),
  // `graph_options` (null: an empty node) and `service_manager` are passed on
  // to subgraph expansion. A second call fails. After a failure the object
  // holds partial tables and must not be used.
  absl::Status Initialize(
      ostrel::CalculatorGraphConfig input_config,
      const GraphRegistry* graph_registry = nullptr,
      const ostrel::CalculatorGraphConfig::Node* graph_options = nullptr,
      const GraphServiceManager* service_manager = nullptr);

  // Checks the caller's side packets against the side packets that the graph
  // needs but does not produce.
  absl::Status ValidateRequiredSidePackets(
      const std::map<std::string, Packet>& side_packets) const;

  // Fails when a given side packet is also produced inside the graph.
  absl::Status CanAcceptSidePackets(
      const std::map<std::string, Packet>& side_packets) const;

  // "default", "gpu" and every name of two or more characters starting "__".
  static bool IsReservedExecutorName(const std::string& name);

  // The most worker threads that the thread-pool executors of one graph may
  // ask for in all (num_threads of their ostrel.ThreadPoolExecutorOptions,
  // the graph-level num_threads included): far above what a graph can keep
  // busy, and low enough that a mistyped count is refused instead of
  // exhausting the process's memory or thread limit.
  static constexpr int64_t kMaxThreads = 1024;

  bool Initialized() const { return initialized_; }
  const ostrel::CalculatorGraphConfig& Config() const { return config_; }
  const std::string& Package() const { return config_.package(); }

  const std::vector<NodeTypeInfo>& CalculatorInfos() const {
    return calculators_;
  }
  const std::vector<NodeTypeInfo>& GeneratorInfos() const {
    return packet_generators_;
  }
  const std::vector<NodeTypeInfo>& StatusHandlerInfos() const {
    return status_handlers_;
  }
  // Generators and calculators in execution order.
  const std::vector<NodeTypeInfo*>& SortedNodes() const {
    return sorted_nodes_;
  }

  const std::vector<EdgeInfo>& InputStreamInfos() const {
    return input_streams_;
  }
  const std::vector<EdgeInfo>& OutputStreamInfos() const {
    return output_streams_;
  }
  const std::vector<EdgeInfo>& InputSidePacketInfos() const {
    return input_side_packets_;
  }
  const std::vector<EdgeInfo>& OutputSidePacketInfos() const {
    return output_side_packets_;
  }

  // The index of the output end that produces `name`, or -1.
  int OutputStreamIndex(const std::string& name) const;
  int OutputSidePacketIndex(const std::string& name) const;

  // Whether side packet `name` must come from the caller: some node needs it
  // and no node of the graph produces it.
  bool IsExternalSidePacket(const std::string& name) const {
    return required_side_packets_.contains(name);
  }
  // Names of the side packets that must come from the caller, each with the
  // input-side-packet ends that need it.
  const std::map<std::string, std::vector<int>>& RequiredSidePackets() const {
    return required_side_packets_;
  }

 private:
  // Legacy conversion, subgraph expansion, default executor and the
  // graph-wide input stream handler.
  absl::Status PerformBasicTransforms(
      const GraphRegistry* graph_registry,
      const ostrel::CalculatorGraphConfig::Node* graph_options,
      const GraphServiceManager* service_manager);
  absl::Status AddDefaultExecutor();
  absl::Status InitializeSortedNodes();

  // Fill the edge tables. With `need_sorting_ptr` given, a producer that
  // comes after its consumer sets the flag instead of failing.
  absl::Status InitializeSidePacketInfo(bool* need_sorting_ptr);
  absl::Status InitializeStreamInfo(bool* need_sorting_ptr);
  void ClearEdgeTables();
  void AddInputSidePacketsForNode(NodeTypeInfo* node_type_info);
  absl::Status AddOutputSidePacketsForNode(NodeTypeInfo* node_type_info,
                                           bool* need_sorting_ptr);
  absl::Status AddInputStreamsForNode(NodeTypeInfo* node_type_info,
                                      bool* need_sorting_ptr);
  absl::Status AddOutputStreamsForNode(NodeTypeInfo* node_type_info);
  absl::Status AddOutputStream(NodeTypeInfo::NodeRef node,
                               const std::string& name,
                               PacketType* packet_type);

  // Orders generators and calculators so producers come first.
  absl::Status TopologicalSortNodes();
  absl::Status FillUpstreamFieldForBackEdges();
  absl::Status ValidateSidePacketTypes() const;
  absl::Status ValidateStreamTypes() const;
  absl::Status ComputeSourceDependence();
  absl::Status ValidateExecutors() const;
  // Fails when the thread-pool executors ask for more than kMaxThreads.
  absl::Status ValidateThreadCounts() const;

  // The name of a node in error texts.
  std::string NodeDebugName(const NodeTypeInfo::NodeRef& node) const;

  bool initialized_ = false;
  ostrel::CalculatorGraphConfig config_;
  std::vector<NodeTypeInfo> calculators_;
  std::vector<NodeTypeInfo> packet_generators_;
  std::vector<NodeTypeInfo> status_handlers_;
  std::vector<NodeTypeInfo*> sorted_nodes_;
  std::map<std::string, int> stream_to_producer_;
  std::map<std::string, int> side_packet_to_producer_;
  std::vector<std::unique_ptr<PacketType>> owned_packet_types_;
  std::map<std::string, std::vector<int>> required_side_packets_;
  std::vector<EdgeInfo> input_streams_;
  std::vector<EdgeInfo> output_streams_;
  std::vector<EdgeInfo> input_side_packets_;
  std::vector<EdgeInfo> output_side_packets_;
};

}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_VALIDATED_GRAPH_CONFIG_H_
