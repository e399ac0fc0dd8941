#ifndef KORVEL_FRAMEWORK_CALCULATOR_CONTEXT_H_
#define KORVEL_FRAMEWORK_CALCULATOR_CONTEXT_H_

#include <deque>
#include <memory>
#include <string>

#include "absl/status/status.h"
#include "korvel/framework/calculator.pb.h"
#include "korvel/framework/calculator_state.h"
#include "korvel/framework/counter.h"
#include "korvel/framework/graph_service.h"
#include "korvel/framework/input_stream.h"
#include "korvel/framework/input_stream_shard.h"
#include "korvel/framework/output_side_packet.h"
#include "korvel/framework/output_stream.h"
#include "korvel/framework/output_stream_shard.h"
#include "korvel/framework/packet_set.h"
#include "korvel/framework/tag_map.h"
#include "korvel/framework/timestamp.h"

namespace korvel {

// A calculator's view of the graph during one invocation (or, for a
// sequential node, all of them): its input packets, output streams, side
// packets, options, counters and the input timestamp. A per-invocation view
// over the node's CalculatorState (not owned). Used by one thread at a time;
// owned by the node's CalculatorContextManager.
class CalculatorContext {
 public:
  CalculatorContext(CalculatorState* calculator_state,
                    std::shared_ptr<tool::TagMap> input_tag_map,
                    std::shared_ptr<tool::TagMap> output_tag_map);
  CalculatorContext(const CalculatorContext&) = delete;
  CalculatorContext& operator=(const CalculatorContext&) = delete;

  const std::string& NodeName() const;
  int NodeId() const;
  const std::string& CalculatorType() const;
  // The node's `options`, or the default instance when it has none.
  const ostrel::CalculatorOptions& Options() const;
  // The node's options of type T.
  template <typename T>
  const T& Options() const {
    return State().Options<T>();
  }

  // Counter named node name + "-" + `name`, shared across the node's
  // contexts and runs of the graph.
  Counter* GetCounter(const std::string& name);

  const PacketSet& InputSidePackets() const;
  OutputSidePacketSet& OutputSidePackets();

  InputStreamShardSet& Inputs() { return inputs_; }
  const InputStreamShardSet& Inputs() const { return inputs_; }
  OutputStreamShardSet& Outputs() { return outputs_; }
  const OutputStreamShardSet& Outputs() const { return outputs_; }

  // Legacy views of the same shards, built on first use; later calls return
  // the same collection.
  InputStreamSet& InputStreams();
  OutputStreamSet& OutputStreams();

  // The current input timestamp: the oldest scheduled for this context, or
  // Unset when none is.
  Timestamp InputTimestamp() const {
    return input_timestamps_.empty() ? Timestamp::Unset()
                                     : input_timestamps_.front();
  }
  // Number of input timestamps scheduled for this context (a batch).
  int NumberOfTimestamps() const {
    return static_cast<int>(input_timestamps_.size());
  }
  // The context manager and the input policy schedule timestamps.
  void PushInputTimestamp(Timestamp input_timestamp) {
    input_timestamps_.push_back(input_timestamp);
  }
  void PopInputTimestamp();

  // The graph's status as the node closes; not OK when the run failed.
  void SetGraphStatus(const absl::Status& status) { graph_status_ = status; }
  const absl::Status& GraphStatus() const { return graph_status_; }

  // The object of a graph service, or null when the graph has none.
  template <typename T>
  std::shared_ptr<T> Service(const GraphService<T>& service) const {
    return State().GetServiceObject(service);
  }

  CalculatorState* GetCalculatorState() { return calculator_state_; }

 private:
  const CalculatorState& State() const;
  CalculatorState& State();

  CalculatorState* calculator_state_;
  InputStreamShardSet inputs_;
  OutputStreamShardSet outputs_;
  std::unique_ptr<InputStreamSet> input_streams_;
  std::unique_ptr<OutputStreamSet> output_streams_;
  std::deque<Timestamp> input_timestamps_;
  absl::Status graph_status_;
};

}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_CALCULATOR_CONTEXT_H_
