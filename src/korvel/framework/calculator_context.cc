/*
 * Implements CalculatorContext. Node identity, options, counters and side packets all come from
 * the shared CalculatorState through State(). The legacy stream sets are pointer views over the
 * context's own shards, built on first use.
 */
#include "korvel/framework/calculator_context.h"

#include <utility>

#include "base/logging.h"

namespace korvel {

CalculatorContext::CalculatorContext(
    CalculatorState* calculator_state,
    std::shared_ptr<tool::TagMap> input_tag_map,
    std::shared_ptr<tool::TagMap> output_tag_map)
    : calculator_state_(calculator_state),
      inputs_(std::move(input_tag_map)),
      outputs_(std::move(output_tag_map)) {}

const CalculatorState& CalculatorContext::State() const {
  // Every forwarding accessor below goes through State(), so a context built with a null state
  // crashes on its first such call.
  CHECK(calculator_state_);
  return *calculator_state_;
}

CalculatorState& CalculatorContext::State() {
  CHECK(calculator_state_);
  return *calculator_state_;
}

const std::string& CalculatorContext::NodeName() const {
  return State().NodeName();
}

int CalculatorContext::NodeId() const { return State().NodeId(); }

const std::string& CalculatorContext::CalculatorType() const {
  return State().CalculatorType();
}

const ostrel::CalculatorOptions& CalculatorContext::Options() const {
  return State().Options();
}

Counter* CalculatorContext::GetCounter(const std::string& name) {
  return State().GetCounter(name);
}

const PacketSet& CalculatorContext::InputSidePackets() const {
  return State().InputSidePackets();
}

OutputSidePacketSet& CalculatorContext::OutputSidePackets() {
  return State().OutputSidePackets();
}

InputStreamSet& CalculatorContext::InputStreams() {
  // The set is built once and holds pointers into inputs_, so it stays valid for as long as the
  // context does.
  if (input_streams_ == nullptr) {
    input_streams_ = std::make_unique<InputStreamSet>(inputs_.TagMap());
    for (CollectionItemId id = inputs_.BeginId(); id < inputs_.EndId(); ++id) {
      input_streams_->GetPtr(id) = &inputs_.Get(id);
    }
  }
  return *input_streams_;
}

OutputStreamSet& CalculatorContext::OutputStreams() {
  if (output_streams_ == nullptr) {
    output_streams_ = std::make_unique<OutputStreamSet>(outputs_.TagMap());
    for (CollectionItemId id = outputs_.BeginId(); id < outputs_.EndId();
         ++id) {
      output_streams_->GetPtr(id) = &outputs_.Get(id);
    }
  }
  return *output_streams_;
}

void CalculatorContext::PopInputTimestamp() {
  // Popping an empty queue does nothing, so extra pops leave InputTimestamp() at Unset.
  if (!input_timestamps_.empty()) input_timestamps_.pop_front();
}

}  // namespace korvel
