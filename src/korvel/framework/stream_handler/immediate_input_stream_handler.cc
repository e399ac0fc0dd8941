/*
 * Runs a node whenever any single input has a packet or has just finished, keeping one SyncSet per
 * input. GetNodeReadiness queries each set not already marked and records in ready_timestamps_ the
 * timestamp at which it became ready; FillInputSet then hands packets only to sets whose recorded
 * timestamp equals the chosen invocation timestamp and bounds to the rest, clearing the marks it
 * used. Both take the same mutex as PrepareForRun, so a recorded timestamp stays in place from the
 * readiness check until the fill.
 */
#include "korvel/framework/stream_handler/immediate_input_stream_handler.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "base/logging.h"

namespace korvel {
namespace {

// Computed once on first use: the last timestamp a stream may carry before Done, used for the
// final bound-only invocation.
Timestamp DonePrecedingTimestamp() {
  static const Timestamp kDonePrecedingTimestamp =
      Timestamp::Done().PreviousAllowedInStream();
  return kDonePrecedingTimestamp;
}

}  // namespace

REGISTER_INPUT_STREAM_HANDLER(ImmediateInputStreamHandler);

ImmediateInputStreamHandler::ImmediateInputStreamHandler(
    std::shared_ptr<tool::TagMap> tag_map, CalculatorContextManager* cc_manager,
    const ostrel::OstrelOptions& options, bool calculator_run_in_parallel)
    : InputStreamHandler(tag_map, cc_manager, options,
                         calculator_run_in_parallel) {
  // Taken although no other thread sees the object yet, because the members it fills are annotated
  // as guarded by it.
  std::lock_guard<thread::AdaptiveMutex> lock(mutex_);
  for (int i = 0; i < tag_map->NumEntries(); ++i) {
    // Input i becomes sync set i holding only its own id, so sync_sets_ and ready_timestamps_
    // share the inputs' indexes.
    sync_sets_.emplace_back(this, std::vector<CollectionItemId>{i});
    ready_timestamps_.push_back(Timestamp::Unset());
  }
}

void ImmediateInputStreamHandler::PrepareForRun(
    std::function<void()> headers_ready_callback,
    std::function<void()> notification_callback,
    std::function<void(CalculatorContext*)> schedule_callback,
    std::function<void(absl::Status)> error_callback) {
  {
    std::lock_guard<thread::AdaptiveMutex> lock(mutex_);
    for (size_t i = 0; i < sync_sets_.size(); ++i) {
      sync_sets_[i].PrepareForRun();
      // Marks left from a previous run are dropped, so no set starts out counted as ready or
      // finished.
      ready_timestamps_[i] = Timestamp::Unset();
    }
  }
  InputStreamHandler::PrepareForRun(
      std::move(headers_ready_callback), std::move(notification_callback),
      std::move(schedule_callback), std::move(error_callback));
}

int ImmediateInputStreamHandler::SyncSetCount() {
  std::lock_guard<thread::AdaptiveMutex> lock(mutex_);
  return static_cast<int>(sync_sets_.size());
}

NodeReadiness ImmediateInputStreamHandler::GetNodeReadiness(
    Timestamp* min_stream_timestamp) {
  std::lock_guard<thread::AdaptiveMutex> lock(mutex_);
  if (sync_sets_.empty()) {
    *min_stream_timestamp = Timestamp::Done();
    return NodeReadiness::kReadyForClose;
  }
  Timestamp input_timestamp = Timestamp::Done();
  Timestamp min_bound = Timestamp::Done();
  bool stream_became_done = false;
  for (size_t i = 0; i < sync_sets_.size(); ++i) {
    // A set already found ready keeps its recorded timestamp until filled and is not queried
    // again; a Done mark leaves both minimums unchanged.
    if (ready_timestamps_[i] != Timestamp::Unset()) {
      input_timestamp = std::min(input_timestamp, ready_timestamps_[i]);
      min_bound = std::min(min_bound, ready_timestamps_[i]);
      continue;
    }
    SyncSet& sync_set = sync_sets_[i];
    // Read before GetReadiness so it reflects what this set last handed out.
    const Timestamp prev_timestamp = sync_set.LastProcessed();
    Timestamp stream_timestamp;
    const NodeReadiness readiness = sync_set.GetReadiness(&stream_timestamp);
    min_bound = std::min(min_bound, stream_timestamp);
    if (readiness == NodeReadiness::kReadyForClose) {
      CHECK_EQ(stream_timestamp, Timestamp::Done());
      if (ProcessTimestampBounds()) {
        // One last bound-only invocation for this stream.
        if (prev_timestamp < DonePrecedingTimestamp()) {
          ready_timestamps_[i] = DonePrecedingTimestamp();
          input_timestamp = std::min(input_timestamp, DonePrecedingTimestamp());
          min_bound = std::min(min_bound, DonePrecedingTimestamp());
        } else {
          ready_timestamps_[i] = Timestamp::Done();
        }
      } else if (prev_timestamp != Timestamp::Done()) {
        stream_became_done = true;
        ready_timestamps_[i] = Timestamp::Done();
      }
    } else if (readiness == NodeReadiness::kReadyForProcess) {
      ready_timestamps_[i] = stream_timestamp;
      input_timestamp = std::min(input_timestamp, stream_timestamp);
    }
  }
  *min_stream_timestamp = min_bound;
  // Every set is finished and nothing remains to hand out.
  if (min_bound == Timestamp::Done()) return NodeReadiness::kReadyForClose;
  // Example from the tests: input 0 closes while input 1 only has a bound at 30, so the node runs
  // at 30 with no packets, min_stream_timestamp keeping min_bound.
  if (input_timestamp == Timestamp::Done()) {
    // No set is ready; a stream that just finished still gets one
    // invocation at the lowest bound, where it is seen as done.
    return stream_became_done ? NodeReadiness::kReadyForProcess
                              : NodeReadiness::kNotReady;
  }
  *min_stream_timestamp = input_timestamp;
  return NodeReadiness::kReadyForProcess;
}

void ImmediateInputStreamHandler::FillInputSet(Timestamp input_timestamp,
                                               InputStreamShardSet* input_set) {
  std::lock_guard<thread::AdaptiveMutex> lock(mutex_);
  for (size_t i = 0; i < sync_sets_.size(); ++i) {
    // Example: sets recorded at 20 and 10 give an invocation at 10; only the second is filled and
    // cleared, and the first keeps 20 for the next check.
    if (ready_timestamps_[i] == input_timestamp) {
      sync_sets_[i].FillInputSet(input_timestamp, input_set);
      ready_timestamps_[i] = Timestamp::Unset();
    } else {
      sync_sets_[i].FillInputBounds(input_set);
    }
  }
}

}  // namespace korvel
