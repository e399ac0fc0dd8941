/*
 * Hands out a node's CalculatorContexts during a graph run. Initialize stores the state, tag maps
 * and mode. PrepareForRun then creates the default context and keeps the shard set-up callback for
 * any contexts made later. In parallel mode, PrepareCalculatorContext takes an idle context or
 * builds and sets up a new one, then files it under its input timestamp in an ordered map.
 * GetFrontCalculatorContext and RecycleCalculatorContext then work on the lowest timestamp.
 * CleanupAfterRun drops every context.
 */
#include "korvel/framework/calculator_context_manager.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "base/logging.h"

namespace korvel {

void CalculatorContextManager::Initialize(
    CalculatorState* calculator_state,
    std::shared_ptr<tool::TagMap> input_tag_map,
    std::shared_ptr<tool::TagMap> output_tag_map,
    bool calculator_run_in_parallel) {
  CHECK(calculator_state);
  calculator_state_ = calculator_state;
  input_tag_map_ = std::move(input_tag_map);
  output_tag_map_ = std::move(output_tag_map);
  calculator_run_in_parallel_ = calculator_run_in_parallel;
}

std::unique_ptr<CalculatorContext> CalculatorContextManager::NewContext()
    const {
  // All contexts share the same tag maps through shared_ptr.
  return std::make_unique<CalculatorContext>(calculator_state_, input_tag_map_,
                                             output_tag_map_);
}

absl::Status CalculatorContextManager::PrepareForRun(
    SetupShardsCallback setup_shards_callback) {
  setup_shards_callback_ = std::move(setup_shards_callback);
  default_context_ = NewContext();
  // The callback is kept so that later parallel contexts get the same shard set-up as the default
  // one.
  return setup_shards_callback_(default_context_.get());
}

void CalculatorContextManager::CleanupAfterRun() {
  // The default context is not guarded by the mutex, so it is reset before the lock is taken.
  default_context_.reset();
  std::lock_guard<std::mutex> lock(contexts_mutex_);
  active_contexts_.clear();
  idle_contexts_.clear();
}

CalculatorContext* CalculatorContextManager::GetDefaultCalculatorContext()
    const {
  CHECK(default_context_.get());
  return default_context_.get();
}

absl::StatusOr<CalculatorContext*>
CalculatorContextManager::PrepareCalculatorContext(Timestamp input_timestamp) {
  // A sequential node gets the default context for every timestamp, including repeats, and never
  // creates an active entry.
  if (!calculator_run_in_parallel_) return GetDefaultCalculatorContext();
  std::lock_guard<std::mutex> lock(contexts_mutex_);
  if (active_contexts_.contains(input_timestamp)) {
    return absl::FailedPreconditionError(absl::StrCat(
        "Multiple invocations with the same timestamps are not allowed with "
        "parallel execution, input_timestamp = ",
        input_timestamp.DebugString()));
  }
  std::unique_ptr<CalculatorContext> context;
  // A recycled context already had its shards set up, so the callback is skipped for it.
  if (!idle_contexts_.empty()) {
    context = std::move(idle_contexts_.front());
    idle_contexts_.pop_front();
  } else {
    context = NewContext();
    const absl::Status status = setup_shards_callback_(context.get());
    // A set-up failure here ends the process instead of being returned.
    CHECK(status.ok()) << "setup_shards_callback_(new_context.get()) is OK: "
                       << status;
  }
  CalculatorContext* result = context.get();
  active_contexts_.emplace(input_timestamp, std::move(context));
  return result;
}

void CalculatorContextManager::PushInputTimestampToContext(
    CalculatorContext* calculator_context, Timestamp input_timestamp) {
  CHECK(calculator_context);
  calculator_context->PushInputTimestamp(input_timestamp);
}

CalculatorContext* CalculatorContextManager::GetFrontCalculatorContext(
    Timestamp* context_timestamp) {
  CHECK(calculator_run_in_parallel_);
  std::lock_guard<std::mutex> lock(contexts_mutex_);
  CHECK(!active_contexts_.empty());
  // The map is ordered by Timestamp, so begin() is the lowest one: 5 comes before 7 whatever order
  // they were added in.
  auto front = active_contexts_.begin();
  *context_timestamp = front->first;
  return front->second.get();
}

void CalculatorContextManager::RecycleCalculatorContext() {
  std::lock_guard<std::mutex> lock(contexts_mutex_);
  // Recycling with nothing active does nothing.
  if (active_contexts_.empty()) return;
  auto front = active_contexts_.begin();
  idle_contexts_.push_back(std::move(front->second));
  active_contexts_.erase(front);
}

bool CalculatorContextManager::HasActiveContexts() {
  // Always false for a sequential node, whose default context is never entered as active.
  if (!calculator_run_in_parallel_) return false;
  std::lock_guard<std::mutex> lock(contexts_mutex_);
  return !active_contexts_.empty();
}

}  // namespace korvel
