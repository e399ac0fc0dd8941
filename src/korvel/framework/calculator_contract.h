#ifndef KORVEL_FRAMEWORK_CALCULATOR_CONTRACT_H_
#define KORVEL_FRAMEWORK_CALCULATOR_CONTRACT_H_

#include <memory>
#include <string>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "korvel/framework/calculator.pb.h"
#include "korvel/framework/graph_service.h"
#include "korvel/framework/ostrel_options.pb.h"
#include "korvel/framework/packet_generator.pb.h"
#include "korvel/framework/packet_type.h"
#include "korvel/framework/status_handler.pb.h"
#include "korvel/framework/timestamp.h"
#include "korvel/framework/tool/options_map.h"

namespace korvel {

// What a node's calculator (or packet generator, or status handler)
// declares about itself before the graph runs: the packet type of each
// stream and side packet, the input policy it wants, whether it processes
// timestamp bounds, its output timestamp offset and the graph services it
// uses. Graph validation initialises it from the node's configuration, hands
// it to the contract method, validates and keeps it; afterwards it is only
// read. Not thread-safe.
class CalculatorContract {
 public:
  using ServiceRequestMap =
      absl::flat_hash_map<std::string, GraphServiceRequest>;

  CalculatorContract() = default;
  CalculatorContract(const CalculatorContract&) = delete;
  CalculatorContract& operator=(const CalculatorContract&) = delete;

  // From a calculator node; `node` must outlive the contract. UNKNOWN
  // listing every malformed stream or side-packet entry.
  absl::Status Initialize(const ostrel::CalculatorGraphConfig::Node& node);
  // From a packet generator; the contract builds and owns a wrapper node.
  absl::Status Initialize(const ostrel::PacketGeneratorConfig& node,
                          const std::string& package);
  // From a status handler: input side packets only.
  absl::Status Initialize(const ostrel::StatusHandlerConfig& node);

  // The node configuration (the wrapper node for a generator); null before
  // Initialize, and for a status handler.
  const ostrel::CalculatorGraphConfig::Node* GetNodeConfig() const {
    return node_config_;
  }
  // The node's options message; the default instance when absent.
  const ostrel::CalculatorOptions& Options() const {
    return node_config_ != nullptr
               ? node_config_->options()
               : ostrel::CalculatorOptions::default_instance();
  }
  // The node's options of type T (from `options` or `node_options`).
  template <typename T>
  const T& Options() const {
    return options_.Get<T>();
  }

  PacketTypeSet& Inputs() { return *inputs_; }
  const PacketTypeSet& Inputs() const { return *inputs_; }
  PacketTypeSet& Outputs() { return *outputs_; }
  const PacketTypeSet& Outputs() const { return *outputs_; }
  PacketTypeSet& InputSidePackets() { return *input_side_packets_; }
  const PacketTypeSet& InputSidePackets() const {
    return *input_side_packets_;
  }
  PacketTypeSet& OutputSidePackets() { return *output_side_packets_; }
  const PacketTypeSet& OutputSidePackets() const {
    return *output_side_packets_;
  }

  // The input policy the calculator asks for; used only when the node's
  // configuration names none.
  void SetInputStreamHandler(const std::string& name) {
    input_stream_handler_ = name;
  }
  void SetInputStreamHandlerOptions(const ostrel::OstrelOptions& options) {
    input_stream_handler_options_ = options;
  }
  const std::string& GetInputStreamHandler() const {
    return input_stream_handler_;
  }
  const ostrel::OstrelOptions& GetInputStreamHandlerOptions() const {
    return input_stream_handler_options_;
  }

  // The canonical node name, set by validation before the contract method.
  void SetNodeName(const std::string& node_name) { node_name_ = node_name; }
  const std::string& GetNodeName() const { return node_name_; }

  // Declares that the calculator uses `service`; the returned request may
  // be marked optional.
  GraphServiceRequest& UseService(const GraphServiceBase& service);
  const ServiceRequestMap& ServiceRequests() const { return service_requests_; }

  // The calculator also runs on timestamp-bound changes without packets.
  void SetProcessTimestampBounds(bool process_timestamps) {
    process_timestamps_ = process_timestamps;
  }
  bool GetProcessTimestampBounds() const { return process_timestamps_; }

  // Outputs trail the input timestamp by `offset`; Unset's value means none.
  void SetTimestampOffset(TimestampDiff offset) { timestamp_offset_ = offset; }
  TimestampDiff GetTimestampOffset() const { return timestamp_offset_; }

 private:
  const ostrel::CalculatorGraphConfig::Node* node_config_ = nullptr;
  std::unique_ptr<ostrel::CalculatorGraphConfig::Node> wrapper_config_;
  tool::OptionsMap options_;
  std::unique_ptr<PacketTypeSet> inputs_;
  std::unique_ptr<PacketTypeSet> outputs_;
  std::unique_ptr<PacketTypeSet> input_side_packets_;
  std::unique_ptr<PacketTypeSet> output_side_packets_;
  std::string input_stream_handler_;
  ostrel::OstrelOptions input_stream_handler_options_;
  std::string node_name_;
  ServiceRequestMap service_requests_;
  bool process_timestamps_ = false;
  TimestampDiff timestamp_offset_ = TimestampDiff(Timestamp::Unset().Value());
};

}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_CALCULATOR_CONTRACT_H_
