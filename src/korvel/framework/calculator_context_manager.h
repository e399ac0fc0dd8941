#ifndef KORVEL_FRAMEWORK_CALCULATOR_CONTEXT_MANAGER_H_
#define KORVEL_FRAMEWORK_CALCULATOR_CONTEXT_MANAGER_H_

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "korvel/framework/calculator_context.h"
#include "korvel/framework/calculator_state.h"
#include "korvel/framework/tag_map.h"
#include "korvel/framework/timestamp.h"

namespace korvel {

// Owns the contexts through which one node's calculator sees its inputs and
// outputs. A sequential node uses its default context for everything; a
// node that runs invocations in parallel gets one context per input
// timestamp in flight, pooled and kept in timestamp order so that outputs
// can be published in order.
//
// The active and idle contexts are guarded by the manager's mutex; the
// default context is used without a lock (the node keeps its uses apart).
class CalculatorContextManager {
 public:
  using SetupShardsCallback = std::function<absl::Status(CalculatorContext*)>;

  CalculatorContextManager() = default;
  CalculatorContextManager(const CalculatorContextManager&) = delete;
  CalculatorContextManager& operator=(const CalculatorContextManager&) = delete;

  // `calculator_state` must not be null and outlives the manager.
  void Initialize(CalculatorState* calculator_state,
                  std::shared_ptr<tool::TagMap> input_tag_map,
                  std::shared_ptr<tool::TagMap> output_tag_map,
                  bool calculator_run_in_parallel);

  // Makes a fresh default context and connects its shards through
  // `setup_shards_callback`, whose status is returned.
  absl::Status PrepareForRun(SetupShardsCallback setup_shards_callback);
  // Drops every context, with any outputs they still hold.
  void CleanupAfterRun() ABSL_LOCKS_EXCLUDED(contexts_mutex_);

  // Requires PrepareForRun.
  CalculatorContext* GetDefaultCalculatorContext() const;

  // The context for an invocation at `input_timestamp`: the default one for
  // a sequential node, else a pooled or new one entered as active. A
  // parallel node fails when `input_timestamp` is already active.
  absl::StatusOr<CalculatorContext*> PrepareCalculatorContext(
      Timestamp input_timestamp)
      ABSL_LOCKS_EXCLUDED(contexts_mutex_);
  void PushInputTimestampToContext(CalculatorContext* calculator_context,
                                   Timestamp input_timestamp);

  // Parallel nodes only: the active context with the lowest input timestamp,
  // which goes to `context_timestamp`. Requires an active context.
  CalculatorContext* GetFrontCalculatorContext(Timestamp* context_timestamp)
      ABSL_LOCKS_EXCLUDED(contexts_mutex_);
  // Returns the lowest active context to the idle pool.
  void RecycleCalculatorContext() ABSL_LOCKS_EXCLUDED(contexts_mutex_);
  bool HasActiveContexts() ABSL_LOCKS_EXCLUDED(contexts_mutex_);

 private:
  std::unique_ptr<CalculatorContext> NewContext() const;

  CalculatorState* calculator_state_ = nullptr;
  std::shared_ptr<tool::TagMap> input_tag_map_;
  std::shared_ptr<tool::TagMap> output_tag_map_;
  bool calculator_run_in_parallel_ = false;
  SetupShardsCallback setup_shards_callback_;
  std::unique_ptr<CalculatorContext> default_context_;

  std::mutex contexts_mutex_;
  std::map<Timestamp, std::unique_ptr<CalculatorContext>> active_contexts_
      ABSL_GUARDED_BY(contexts_mutex_);
  std::deque<std::unique_ptr<CalculatorContext>> idle_contexts_
      ABSL_GUARDED_BY(contexts_mutex_);
};

}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_CALCULATOR_CONTEXT_MANAGER_H_
