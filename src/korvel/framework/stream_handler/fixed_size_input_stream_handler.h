#ifndef KORVEL_FRAMEWORK_STREAM_HANDLER_FIXED_SIZE_INPUT_STREAM_HANDLER_H_
#define KORVEL_FRAMEWORK_STREAM_HANDLER_FIXED_SIZE_INPUT_STREAM_HANDLER_H_

#include <functional>
#include <list>
#include <memory>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "korvel/framework/calculator_context_manager.h"
#include "korvel/framework/ostrel_options.pb.h"
#include "korvel/framework/stream_handler/default_input_stream_handler.h"
#include "korvel/framework/tag_map.h"
#include "korvel/framework/timestamp.h"

namespace korvel {

// Like the default policy, but keeps a node from falling behind: whenever an
// input queue grows to the trigger size, older packets are discarded so the
// node only works on the newest ones (FixedSizeInputStreamHandlerOptions).
// Registered as "FixedSizeInputStreamHandler"; the registry refuses sizes
// below 1 (built directly, such a policy treats them as 1).
//
// The erase mutex serialises trimming with the readiness query and the
// fill; the stream managers' locks are taken inside it, one at a time.
class FixedSizeInputStreamHandler : public DefaultInputStreamHandler {
 public:
  FixedSizeInputStreamHandler(std::shared_ptr<tool::TagMap> tag_map,
                              CalculatorContextManager* cc_manager,
                              const ostrel::OstrelOptions& options,
                              bool calculator_run_in_parallel);

  // Also forgets the kept timestamp, so a new run may start at any
  // timestamp again.
  void PrepareForRun(std::function<void()> headers_ready_callback,
                     std::function<void()> notification_callback,
                     std::function<void(CalculatorContext*)> schedule_callback,
                     std::function<void(absl::Status)> error_callback) override
      ABSL_LOCKS_EXCLUDED(erase_mutex_);

  // Store as the base does, then trim unless an invocation is pending.
  void AddPackets(CollectionItemId id,
                  const std::list<Packet>& packets) override;
  void MovePackets(CollectionItemId id, std::list<Packet>* packets) override;

 protected:
  NodeReadiness GetNodeReadiness(Timestamp* min_stream_timestamp) override
      ABSL_LOCKS_EXCLUDED(erase_mutex_);
  // Fills at the minimum timestamp to process after a keep-one trim.
  void FillInputSet(Timestamp input_timestamp,
                    InputStreamShardSet* input_set) override
      ABSL_LOCKS_EXCLUDED(erase_mutex_);

 private:
  void EraseSurplusPackets(bool keep_one)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(erase_mutex_);
  // Trims every input to one common timestamp once all reach the trigger.
  void EraseAllSurplus() ABSL_EXCLUSIVE_LOCKS_REQUIRED(erase_mutex_);
  // Raises the kept timestamp past the surplus of any input, then trims.
  void EraseAnySurplus(bool keep_one)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(erase_mutex_);
  void TrimIfNotPending() ABSL_LOCKS_EXCLUDED(erase_mutex_);
  Timestamp MinStreamBound();
  Timestamp MinTimestampToProcess();

  const int trigger_queue_size_;
  const int target_queue_size_;
  const bool fixed_min_size_;
  absl::Mutex erase_mutex_;
  bool pending_ ABSL_GUARDED_BY(erase_mutex_) = false;
  Timestamp kept_timestamp_ ABSL_GUARDED_BY(erase_mutex_) = Timestamp::Unset();
};

}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_STREAM_HANDLER_FIXED_SIZE_INPUT_STREAM_HANDLER_H_
