#ifndef KORVEL_FRAMEWORK_STREAM_HANDLER_IN_ORDER_OUTPUT_STREAM_HANDLER_H_
#define KORVEL_FRAMEWORK_STREAM_HANDLER_IN_ORDER_OUTPUT_STREAM_HANDLER_H_

#include <memory>

#include "korvel/framework/calculator_context.h"
#include "korvel/framework/calculator_context_manager.h"
#include "korvel/framework/ostrel_options.pb.h"
#include "korvel/framework/output_stream_handler.h"
#include "korvel/framework/tag_map.h"
#include "korvel/framework/timestamp.h"

namespace korvel {

// Publishes completed invocations strictly in input-timestamp order and
// interleaves bound-only updates between them. Registered as
// "InOrderOutputStreamHandler", the default output policy.
class InOrderOutputStreamHandler : public OutputStreamHandler {
 public:
  InOrderOutputStreamHandler(
      std::shared_ptr<tool::TagMap> tag_map,
      CalculatorContextManager* calculator_context_manager,
      const ostrel::OstrelOptions& options, bool calculator_run_in_parallel)
      : OutputStreamHandler(std::move(tag_map), calculator_context_manager,
                            options, calculator_run_in_parallel) {}

 private:
  void PropagationLoop() override
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(timestamp_mutex_);
  // Publishes the context's outputs with the mutex released, then decides
  // the next state and the next candidate context.
  void PropagatePackets(CalculatorContext** calculator_context,
                        Timestamp* context_timestamp)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(timestamp_mutex_);
  // Sends the task bound with the mutex released, then picks up work that
  // arrived meanwhile.
  void PropagationBound(CalculatorContext** calculator_context,
                        Timestamp* context_timestamp)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(timestamp_mutex_);
  // Takes the front context as the next candidate: its packets go next when
  // its timestamp is the oldest completed one; otherwise the loop idles.
  void TakeFrontContext(CalculatorContext** calculator_context,
                        Timestamp* context_timestamp)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(timestamp_mutex_);
};

}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_STREAM_HANDLER_IN_ORDER_OUTPUT_STREAM_HANDLER_H_
