#ifndef KORVEL_FRAMEWORK_OUTPUT_STREAM_HANDLER_H_
#define KORVEL_FRAMEWORK_OUTPUT_STREAM_HANDLER_H_

#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "korvel/framework/calculator_context_manager.h"
#include "korvel/framework/collection.h"
#include "korvel/framework/ostrel_options.pb.h"
#include "korvel/framework/output_stream_manager.h"
#include "korvel/framework/output_stream_shard.h"
#include "korvel/framework/registration.h"
#include "korvel/framework/tag_map.h"
#include "korvel/framework/timestamp.h"

namespace korvel {

// A node's output policy: after each invocation it pushes what the
// calculator wrote through the node's output stream managers, and turns the
// node's input bound into output bounds for streams with an offset. A node
// running invocations in parallel still publishes them in input-timestamp
// order: the thread that finds the policy idle publishes everything that
// can be published; others only record their work. No lock is held while
// consumers are called.
class OutputStreamHandler {
 public:
  using OutputStreamManagerSet = internal::Collection<OutputStreamManager*>;

  // `calculator_context_manager` must not be null.
  OutputStreamHandler(std::shared_ptr<tool::TagMap> tag_map,
                      CalculatorContextManager* calculator_context_manager,
                      const ostrel::OstrelOptions& options,
                      bool calculator_run_in_parallel);
  virtual ~OutputStreamHandler() = default;
  OutputStreamHandler(const OutputStreamHandler&) = delete;
  OutputStreamHandler& operator=(const OutputStreamHandler&) = delete;

  // Points entry `id` at flat_output_stream_managers + id. Always OK.
  absl::Status InitializeOutputStreamManagers(
      OutputStreamManager* flat_output_stream_managers);
  // Points every shard at its stream's spec.
  absl::Status SetupOutputShards(OutputStreamShardSet* output_shards);
  int NumOutputStreams() const { return output_stream_managers_.NumEntries(); }
  const OutputStreamManagerSet& OutputStreams() const {
    return output_stream_managers_;
  }

  void PrepareForRun(const std::function<void(absl::Status)>& error_callback)
      ABSL_LOCKS_EXCLUDED(timestamp_mutex_);
  // After the calculator's Open: publishes what Open wrote, sends the
  // headers and locks them and the offsets.
  void Open(OutputStreamShardSet* output_shards);
  // Resets every shard before an invocation (and before Open and Close).
  void PrepareOutputs(Timestamp input_timestamp,
                      OutputStreamShardSet* output_shards);
  // The node's input bound rose to `timestamp`.
  void UpdateTaskTimestampBound(Timestamp timestamp)
      ABSL_LOCKS_EXCLUDED(timestamp_mutex_);
  // The invocation at `input_timestamp` finished.
  void PostProcess(Timestamp input_timestamp)
      ABSL_LOCKS_EXCLUDED(timestamp_mutex_);
  // Delivers the shards' packets and bounds; closes streams the calculator
  // closed.
  void PropagateOutputPackets(Timestamp input_timestamp,
                              OutputStreamShardSet* output_shards);
  // Sends input_bound + offset to consumers of streams with an offset.
  void TryPropagateTimestampBound(Timestamp input_bound);
  // Flushes `output_shards` (may be null) with bound Done and closes every
  // stream.
  void Close(OutputStreamShardSet* output_shards);

 protected:
  enum PropagationState {
    kIdle = 0,
    kPropagatingPackets = 1,
    kPropagatingBound = 2,
    kPropagationPending = 3,
  };

  // Publishes whatever can be published. Entered with the timestamp mutex
  // held and the state kIdle.
  virtual void PropagationLoop() ABSL_EXCLUSIVE_LOCKS_REQUIRED(timestamp_mutex_) = 0;

  OutputStreamManagerSet output_stream_managers_;
  CalculatorContextManager* const calculator_context_manager_;
  const ostrel::OstrelOptions options_;
  const bool calculator_run_in_parallel_;

  std::mutex timestamp_mutex_;
  std::set<Timestamp> completed_input_timestamps_
      ABSL_GUARDED_BY(timestamp_mutex_);
  Timestamp task_timestamp_bound_ ABSL_GUARDED_BY(timestamp_mutex_) =
      Timestamp::Unset();
  PropagationState propagation_state_ ABSL_GUARDED_BY(timestamp_mutex_) =
      kIdle;
};

using OutputStreamHandlerRegistry = GlobalFactoryRegistry<
    std::unique_ptr<OutputStreamHandler>, std::shared_ptr<tool::TagMap>,
    CalculatorContextManager*, const ostrel::OstrelOptions&, bool>;

}  // namespace korvel

// Registers output policy `name` under its class name.
#define REGISTER_OUTPUT_STREAM_HANDLER(name)                                   \
  KORVEL_REGISTER_FACTORY_FUNCTION_QUALIFIED(                                 \
      ::korvel::OutputStreamHandlerRegistry, output_handler_registration,     \
      name,                                                                   \
      [](std::shared_ptr<::korvel::tool::TagMap> tag_map,                      \
         ::korvel::CalculatorContextManager* cc_manager,                       \
         const ::ostrel::OstrelOptions& options, bool run_in_parallel)         \
          -> std::unique_ptr<::korvel::OutputStreamHandler> {                  \
        return std::make_unique<name>(std::move(tag_map), cc_manager,          \
                                      options, run_in_parallel);               \
      })

#endif  // KORVEL_FRAMEWORK_OUTPUT_STREAM_HANDLER_H_
