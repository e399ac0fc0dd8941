#ifndef KORVEL_FRAMEWORK_STREAM_HANDLER_BARRIER_INPUT_STREAM_HANDLER_H_
#define KORVEL_FRAMEWORK_STREAM_HANDLER_BARRIER_INPUT_STREAM_HANDLER_H_

#include <functional>
#include <memory>

#include "korvel/framework/calculator_context_manager.h"
#include "korvel/framework/input_stream_handler.h"
#include "korvel/framework/ostrel_options.pb.h"
#include "korvel/framework/tag_map.h"
#include "korvel/framework/timestamp.h"

namespace korvel {

// Ignores timestamps: the node runs whenever every input holds a packet,
// and each invocation takes the oldest packet of every input, whatever its
// timestamp. The streams accept packets in any timestamp order. An input
// that is finished (empty, bound Done) closes the node at once. Registered
// as "BarrierInputStreamHandler".
class BarrierInputStreamHandler : public InputStreamHandler {
 public:
  BarrierInputStreamHandler(std::shared_ptr<tool::TagMap> tag_map,
                            CalculatorContextManager* cc_manager,
                            const ostrel::OstrelOptions& options,
                            bool calculator_run_in_parallel)
      : InputStreamHandler(std::move(tag_map), cc_manager, options,
                           calculator_run_in_parallel) {}

  void PrepareForRun(std::function<void()> headers_ready_callback,
                     std::function<void()> notification_callback,
                     std::function<void(CalculatorContext*)> schedule_callback,
                     std::function<void(absl::Status)> error_callback) override;

 protected:
  // Ready at the lowest head timestamp when every input holds a packet.
  NodeReadiness GetNodeReadiness(Timestamp* min_stream_timestamp) override;
  // Takes the oldest packet of every input.
  void FillInputSet(Timestamp input_timestamp,
                    InputStreamShardSet* input_set) override;
};

}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_STREAM_HANDLER_BARRIER_INPUT_STREAM_HANDLER_H_
