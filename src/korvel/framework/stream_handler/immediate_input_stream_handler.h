#ifndef KORVEL_FRAMEWORK_STREAM_HANDLER_IMMEDIATE_INPUT_STREAM_HANDLER_H_
#define KORVEL_FRAMEWORK_STREAM_HANDLER_IMMEDIATE_INPUT_STREAM_HANDLER_H_

#include <functional>
#include <memory>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "korvel/framework/calculator_context_manager.h"
#include "korvel/framework/input_stream_handler.h"
#include "korvel/framework/ostrel_options.pb.h"
#include "korvel/framework/tag_map.h"
#include "korvel/framework/timestamp.h"
#include "thread/adaptive_mutex.h"

namespace korvel {

// Runs a node as soon as any one input has something for it. Each input is
// its own sync set; an invocation carries the packets of the inputs that are
// ready and only bounds for the others. Timestamps increase within each
// input but not across inputs: a packet at 20 on one input may be delivered
// before a packet at 10 that arrives later on another. Registered as
// "ImmediateInputStreamHandler".
class ImmediateInputStreamHandler : public InputStreamHandler {
 public:
  ImmediateInputStreamHandler(std::shared_ptr<tool::TagMap> tag_map,
                              CalculatorContextManager* cc_manager,
                              const ostrel::OstrelOptions& options,
                              bool calculator_run_in_parallel);

  void PrepareForRun(std::function<void()> headers_ready_callback,
                     std::function<void()> notification_callback,
                     std::function<void(CalculatorContext*)> schedule_callback,
                     std::function<void(absl::Status)> error_callback) override
      ABSL_LOCKS_EXCLUDED(mutex_);
  int SyncSetCount() override ABSL_LOCKS_EXCLUDED(mutex_);

 protected:
  NodeReadiness GetNodeReadiness(Timestamp* min_stream_timestamp) override
      ABSL_LOCKS_EXCLUDED(mutex_);
  void FillInputSet(Timestamp input_timestamp,
                    InputStreamShardSet* input_set) override
      ABSL_LOCKS_EXCLUDED(mutex_);

 private:
  // Taken on every readiness check: a plain mutex, outside the process's
  // mutex deadlock detection.
  thread::AdaptiveMutex mutex_;
  std::vector<SyncSet> sync_sets_ ABSL_GUARDED_BY(mutex_);
  // Per sync set: the timestamp at which it was found ready and not yet
  // filled; Unset for none, Done once it is finished.
  std::vector<Timestamp> ready_timestamps_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_STREAM_HANDLER_IMMEDIATE_INPUT_STREAM_HANDLER_H_
