/*
 * Publishes a node's outputs one completed invocation at a time, following the front calculator
 * context, and passes on the task timestamp bound when no invocation is waiting. PropagationLoop
 * is entered with timestamp_mutex_ held and moves between packets, bound and idle states; each
 * step releases the mutex while it publishes, so other threads may add completed timestamps or
 * raise the bound meanwhile, and the step rereads shared state after relocking.
 */
#include "korvel/framework/stream_handler/in_order_output_stream_handler.h"

#include "base/logging.h"

namespace korvel {

REGISTER_OUTPUT_STREAM_HANDLER(InOrderOutputStreamHandler);

void InOrderOutputStreamHandler::PropagationLoop() {
  CHECK_EQ(propagation_state_, kIdle);
  Timestamp context_timestamp;
  CalculatorContext* calculator_context = nullptr;
  if (calculator_context_manager_->HasActiveContexts()) {
    // With contexts outstanding, nothing can go out until some invocation has completed.
    if (completed_input_timestamps_.empty()) return;
    calculator_context = calculator_context_manager_->GetFrontCalculatorContext(
        &context_timestamp);
    const Timestamp completed_timestamp = *completed_input_timestamps_.begin();
    // The front context is older than the oldest completion, so its invocation is still running
    // and later ones wait behind it.
    if (context_timestamp < completed_timestamp) return;
    CHECK_EQ(context_timestamp, completed_timestamp);
    propagation_state_ = kPropagatingPackets;
  } else {
    propagation_state_ = kPropagatingBound;
  }
  while (propagation_state_ != kIdle) {
    if (propagation_state_ == kPropagatingPackets) {
      PropagatePackets(&calculator_context, &context_timestamp);
    } else {
      CHECK_EQ(kPropagatingBound, propagation_state_);
      PropagationBound(&calculator_context, &context_timestamp);
    }
  }
}

void InOrderOutputStreamHandler::PropagatePackets(
    CalculatorContext** calculator_context, Timestamp* context_timestamp) {
  // Released so publishing downstream does not hold the lock other completions need.
  timestamp_mutex_.unlock();
  PropagateOutputPackets(*context_timestamp, &(*calculator_context)->Outputs());
  calculator_context_manager_->RecycleCalculatorContext();
  timestamp_mutex_.lock();
  // The timestamp just published is the first of the set, since packets go out only when the front
  // context matches it.
  completed_input_timestamps_.erase(completed_input_timestamps_.begin());
  if (!completed_input_timestamps_.empty() ||
      calculator_context_manager_->HasActiveContexts()) {
    TakeFrontContext(calculator_context, context_timestamp);
    return;
  }
  // With nothing pending, the bound still goes out when it lies beyond the next timestamp after
  // the one just published.
  if (context_timestamp->NextAllowedInStream() < task_timestamp_bound_) {
    propagation_state_ = kPropagatingBound;
  } else {
    propagation_state_ = kIdle;
  }
}

void InOrderOutputStreamHandler::PropagationBound(
    CalculatorContext** calculator_context, Timestamp* context_timestamp) {
  // Copied under the lock because task_timestamp_bound_ may be raised while the mutex is released
  // below.
  const Timestamp bound_to_propagate = task_timestamp_bound_;
  timestamp_mutex_.unlock();
  TryPropagateTimestampBound(bound_to_propagate);
  timestamp_mutex_.lock();
  // An unchanged state means nothing new arrived during the send.
  if (propagation_state_ == kPropagatingBound) {
    propagation_state_ = kIdle;
    return;
  }
  CHECK_EQ(propagation_state_, kPropagationPending);
  if (calculator_context_manager_->HasActiveContexts()) {
    TakeFrontContext(calculator_context, context_timestamp);
  } else {
    // With no contexts left, the pending state can only come from a raised bound, which is sent on
    // the next pass.
    CHECK_LT(bound_to_propagate, task_timestamp_bound_);
    propagation_state_ = kPropagatingBound;
  }
}

void InOrderOutputStreamHandler::TakeFrontContext(
    CalculatorContext** calculator_context, Timestamp* context_timestamp) {
  *calculator_context =
      calculator_context_manager_->GetFrontCalculatorContext(context_timestamp);
  if (!completed_input_timestamps_.empty() &&
      *completed_input_timestamps_.begin() == *context_timestamp) {
    propagation_state_ = kPropagatingPackets;
  } else {
    propagation_state_ = kIdle;
  }
}

}  // namespace korvel
