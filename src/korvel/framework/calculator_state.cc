/*
 * Implements the per-node state: the constructor copies the node's identity and configuration and
 * builds the typed options map, the side-packet setters refuse null, counters come from the shared
 * factory under node-prefixed names, and ResetBetweenRuns clears the per-run data.
 */
#include "korvel/framework/calculator_state.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "base/logging.h"

namespace korvel {

CalculatorState::CalculatorState(
    const std::string& node_name, int node_id,
    const std::string& calculator_type,
    const ostrel::CalculatorGraphConfig::Node& node_config,
    std::shared_ptr<ProfilingContext> profiling_context)
    : node_name_(node_name),
      node_id_(node_id),
      calculator_type_(calculator_type),
      node_config_(node_config),
      profiling_context_(std::move(profiling_context)) {
  // Runs in the body, after all members, including the stored node_config_, are constructed.
  options_.Initialize(node_config_);
}

void CalculatorState::SetInputSidePackets(const PacketSet* input_side_packets) {
  CHECK(input_side_packets);
  input_side_packets_ = input_side_packets;
}

void CalculatorState::SetOutputSidePackets(
    OutputSidePacketSet* output_side_packets) {
  CHECK(output_side_packets);
  output_side_packets_ = output_side_packets;
}

Counter* CalculatorState::GetCounter(const std::string& name) {
  CHECK(counter_factory_);
  // The prefix keeps nodes apart in one shared factory: node "a" asking for "frames" gets
  // "a-frames".
  return counter_factory_->GetCounter(absl::StrCat(node_name_, "-", name));
}

absl::Status CalculatorState::SetServicePacket(const GraphServiceBase& service,
                                               Packet packet) {
  return service_manager_.SetServicePacket(service, std::move(packet));
}

void CalculatorState::ResetBetweenRuns() {
  // Output side packets are left in place; only input side packets and the counter factory are
  // cleared.
  input_side_packets_ = nullptr;
  counter_factory_ = nullptr;
}

}  // namespace korvel
