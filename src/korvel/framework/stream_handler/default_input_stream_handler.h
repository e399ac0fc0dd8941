#ifndef KORVEL_FRAMEWORK_STREAM_HANDLER_DEFAULT_INPUT_STREAM_HANDLER_H_
#define KORVEL_FRAMEWORK_STREAM_HANDLER_DEFAULT_INPUT_STREAM_HANDLER_H_

#include <functional>
#include <memory>

#include "korvel/framework/calculator_context_manager.h"
#include "korvel/framework/input_stream_handler.h"
#include "korvel/framework/ostrel_options.pb.h"
#include "korvel/framework/tag_map.h"
#include "korvel/framework/timestamp.h"

namespace korvel {

// Releases all inputs of a node together: the node runs at timestamp t only
// when every input either has its packet at t or has moved its bound past
// t, so each invocation sees one timestamp across all inputs. Optionally
// batches several timestamps into one invocation
// (DefaultInputStreamHandlerOptions.batch_size). Registered as
// "DefaultInputStreamHandler", the policy of nodes that name none.
class DefaultInputStreamHandler : public InputStreamHandler {
 public:
  DefaultInputStreamHandler(std::shared_ptr<tool::TagMap> tag_map,
                            CalculatorContextManager* cc_manager,
                            const ostrel::OstrelOptions& options,
                            bool calculator_run_in_parallel);

  void PrepareForRun(std::function<void()> headers_ready_callback,
                     std::function<void()> notification_callback,
                     std::function<void(CalculatorContext*)> schedule_callback,
                     std::function<void(absl::Status)> error_callback) override;

 protected:
  NodeReadiness GetNodeReadiness(Timestamp* min_stream_timestamp) override;
  void FillInputSet(Timestamp input_timestamp,
                    InputStreamShardSet* input_set) override;

  // One sync set over every input, in id order.
  SyncSet sync_set_;
};

}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_STREAM_HANDLER_DEFAULT_INPUT_STREAM_HANDLER_H_
