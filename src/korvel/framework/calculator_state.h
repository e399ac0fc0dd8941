#ifndef KORVEL_FRAMEWORK_CALCULATOR_STATE_H_
#define KORVEL_FRAMEWORK_CALCULATOR_STATE_H_

#include <memory>
#include <string>

#include "korvel/framework/calculator.pb.h"
#include "korvel/framework/counter.h"
#include "korvel/framework/counter_factory.h"
#include "korvel/framework/graph_service.h"
#include "korvel/framework/graph_service_manager.h"
#include "korvel/framework/output_side_packet.h"
#include "korvel/framework/packet.h"
#include "korvel/framework/packet_set.h"
#include "korvel/framework/profiling_context.h"
#include "korvel/framework/tool/options_map.h"

namespace korvel {

// The long-lived state of one node that its calculator contexts share: the
// node's identity and configuration, its side packets and counters for the
// current run, and the graph's service packets. Lives as long as the node;
// side packets and the counter factory are set before each run and
// forgotten after it.
class CalculatorState {
 public:
  CalculatorState(const std::string& node_name, int node_id,
                  const std::string& calculator_type,
                  const ostrel::CalculatorGraphConfig::Node& node_config,
                  std::shared_ptr<ProfilingContext> profiling_context);
  CalculatorState(const CalculatorState&) = delete;
  CalculatorState& operator=(const CalculatorState&) = delete;

  const std::string& NodeName() const { return node_name_; }
  int NodeId() const { return node_id_; }
  const std::string& CalculatorType() const { return calculator_type_; }
  const ostrel::CalculatorGraphConfig::Node& NodeConfig() const {
    return node_config_;
  }
  // The node's `options`, or the default instance when it has none.
  const ostrel::CalculatorOptions& Options() const {
    return node_config_.options();
  }
  // The node's options of type T (from `options` or `node_options`).
  template <typename T>
  const T& Options() const {
    return options_.Get<T>();
  }
  const std::shared_ptr<ProfilingContext>& GetSharedProfilingContext() const {
    return profiling_context_;
  }

  // Both must not be null; they stay owned by the node.
  void SetInputSidePackets(const PacketSet* input_side_packets);
  void SetOutputSidePackets(OutputSidePacketSet* output_side_packets);
  const PacketSet& InputSidePackets() const { return *input_side_packets_; }
  OutputSidePacketSet& OutputSidePackets() { return *output_side_packets_; }

  void SetCounterFactory(CounterFactory* counter_factory) {
    counter_factory_ = counter_factory;
  }
  CounterFactory* GetCounterFactory() { return counter_factory_; }
  // The graph's counter named node name + "-" + `name`. Requires a counter
  // factory.
  Counter* GetCounter(const std::string& name);

  // Stores the packet of `service`. Always OK.
  absl::Status SetServicePacket(const GraphServiceBase& service, Packet packet);
  Packet GetServicePacket(const GraphServiceBase& service) const {
    return service_manager_.GetServicePacket(service);
  }
  template <typename T>
  std::shared_ptr<T> GetServiceObject(const GraphService<T>& service) const {
    return service_manager_.GetServiceObject(service);
  }

  // Forgets the input side packets and the counter factory.
  void ResetBetweenRuns();

 private:
  const std::string node_name_;
  const int node_id_;
  const std::string calculator_type_;
  const ostrel::CalculatorGraphConfig::Node node_config_;
  tool::OptionsMap options_;
  std::shared_ptr<ProfilingContext> profiling_context_;
  GraphServiceManager service_manager_;
  const PacketSet* input_side_packets_ = nullptr;
  OutputSidePacketSet* output_side_packets_ = nullptr;
  CounterFactory* counter_factory_ = nullptr;
};

}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_CALCULATOR_STATE_H_
