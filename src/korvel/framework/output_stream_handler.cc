/*
 * Holds the shared half of a node's output policy: it wires managers and shards, resets state per
 * run, and moves calculator output from shards to consumers. Sequential nodes publish directly
 * from PostProcess and UpdateTaskTimestampBound. Parallel nodes record completed input timestamps
 * and the latest task bound under timestamp_mutex_, and call the subclass's PropagationLoop only
 * when propagation_state_ is kIdle. In kPropagatingBound they mark a pending pass instead; in the
 * other states they only record. The order in a run is PrepareForRun, then PrepareOutputs and
 * Open, then PrepareOutputs and PostProcess per invocation, then Close.
 */
#include "korvel/framework/output_stream_handler.h"

#include <utility>

#include "base/logging.h"

namespace korvel {

OutputStreamHandler::OutputStreamHandler(
    std::shared_ptr<tool::TagMap> tag_map,
    CalculatorContextManager* calculator_context_manager,
    const ostrel::OstrelOptions& options, bool calculator_run_in_parallel)
    : output_stream_managers_(std::move(tag_map)),
      calculator_context_manager_(calculator_context_manager),
      options_(options),
      calculator_run_in_parallel_(calculator_run_in_parallel) {
  CHECK(calculator_context_manager_);
}

absl::Status OutputStreamHandler::InitializeOutputStreamManagers(
    OutputStreamManager* flat_output_stream_managers) {
  for (CollectionItemId id = output_stream_managers_.BeginId();
       id < output_stream_managers_.EndId(); ++id) {
    // The manager for an id is element id.value() of the flat array, so the array needs at least
    // NumOutputStreams entries, laid out in id order.
    output_stream_managers_.Get(id) = flat_output_stream_managers + id.value();
  }
  return absl::OkStatus();
}

absl::Status OutputStreamHandler::SetupOutputShards(
    OutputStreamShardSet* output_shards) {
  CHECK(output_shards);
  for (CollectionItemId id = output_stream_managers_.BeginId();
       id < output_stream_managers_.EndId(); ++id) {
    // Shards and managers share ids, so `output_shards` must hold an entry for every manager id.
    output_shards->Get(id).SetSpec(output_stream_managers_.Get(id)->Spec());
  }
  return absl::OkStatus();
}

void OutputStreamHandler::PrepareForRun(
    const std::function<void(absl::Status)>& error_callback) {
  for (OutputStreamManager* manager : output_stream_managers_) {
    manager->PrepareForRun(error_callback);
  }
  // The managers are reset outside the lock. Only the parallel bookkeeping is guarded, and
  // clearing it drops any timestamps left over from the previous run.
  std::lock_guard<std::mutex> lock(timestamp_mutex_);
  completed_input_timestamps_.clear();
  task_timestamp_bound_ = Timestamp::Unset();
  propagation_state_ = kIdle;
}

void OutputStreamHandler::Open(OutputStreamShardSet* output_shards) {
  CHECK(output_shards);
  // Passing Unstarted makes ComputeOutputTimestampBound skip the offset bound, so Open moves a
  // bound only by the packets it wrote or a bound it set. Headers go out after the packets;
  // LockIntroData then makes any later PropagateHeader an error.
  PropagateOutputPackets(Timestamp::Unstarted(), output_shards);
  for (OutputStreamManager* manager : output_stream_managers_) {
    manager->PropagateHeader();
    manager->LockIntroData();
  }
}

void OutputStreamHandler::PrepareOutputs(Timestamp input_timestamp,
                                         OutputStreamShardSet* output_shards) {
  CHECK(output_shards);
  for (CollectionItemId id = output_stream_managers_.BeginId();
       id < output_stream_managers_.EndId(); ++id) {
    output_stream_managers_.Get(id)->ResetShard(&output_shards->Get(id));
  }
}

void OutputStreamHandler::UpdateTaskTimestampBound(Timestamp timestamp) {
  // Without parallel invocations no bookkeeping is kept. Repeated or lower bounds are filtered per
  // stream by the NextTimestampBound check in TryPropagateTimestampBound.
  if (!calculator_run_in_parallel_) {
    TryPropagateTimestampBound(timestamp);
    return;
  }
  std::lock_guard<std::mutex> lock(timestamp_mutex_);
  // Policies whose streams accept falling timestamps (barrier) may report a
  // lower bound; a bound never moves back, so such a report changes nothing.
  if (timestamp <= task_timestamp_bound_) return;
  task_timestamp_bound_ = timestamp;
  // In kPropagatingBound the state becomes pending so that the running pass repeats. In the other
  // busy states the recorded bound simply waits for the thread that is propagating.
  if (propagation_state_ == kIdle) {
    PropagationLoop();
  } else if (propagation_state_ == kPropagatingBound) {
    propagation_state_ = kPropagationPending;
  }
}

void OutputStreamHandler::PostProcess(Timestamp input_timestamp) {
  if (!calculator_run_in_parallel_) {
    // A sequential node's output is always in the default context's shards and is published
    // immediately.
    PropagateOutputPackets(
        input_timestamp,
        &calculator_context_manager_->GetDefaultCalculatorContext()->Outputs());
    return;
  }
  std::lock_guard<std::mutex> lock(timestamp_mutex_);
  // A duplicate input timestamp collapses into one entry of the set.
  completed_input_timestamps_.insert(input_timestamp);
  if (propagation_state_ == kIdle) {
    PropagationLoop();
  } else if (propagation_state_ == kPropagatingBound) {
    propagation_state_ = kPropagationPending;
  }
}

void OutputStreamHandler::PropagateOutputPackets(
    Timestamp input_timestamp, OutputStreamShardSet* output_shards) {
  CHECK(output_shards);
  for (CollectionItemId id = output_stream_managers_.BeginId();
       id < output_stream_managers_.EndId(); ++id) {
    OutputStreamManager* manager = output_stream_managers_.Get(id);
    if (manager->IsClosed()) continue;
    OutputStreamShard* shard = &output_shards->Get(id);
    const Timestamp bound =
        manager->ComputeOutputTimestampBound(*shard, input_timestamp);
    manager->PropagateUpdatesToMirrors(bound, shard);
    if (shard->IsClosed()) manager->Close();
  }
}

void OutputStreamHandler::TryPropagateTimestampBound(Timestamp input_bound) {
  // These special timestamps yield no offset bound, so nothing is sent for them.
  if (input_bound == Timestamp::Unset() ||
      input_bound == Timestamp::Unstarted() ||
      input_bound == Timestamp::PreStream() ||
      input_bound == Timestamp::PostStream() ||
      input_bound == Timestamp::OneOverPostStream() ||
      input_bound == Timestamp::Done()) {
    return;
  }
  for (OutputStreamManager* manager : output_stream_managers_) {
    if (!manager->OffsetEnabled() || manager->IsClosed()) continue;
    // An input bound of 10 gives 10 with offset 0 and 8 with offset -2. The new bound is sent only
    // if the stream's stored bound is below it.
    const Timestamp new_bound = input_bound + manager->Offset();
    if (manager->NextTimestampBound() < new_bound) {
      // This throwaway shard carries only the bound and no packets. It gets the stream's spec like
      // a real shard does.
      OutputStreamShard empty_shard;
      empty_shard.SetSpec(manager->Spec());
      manager->PropagateUpdatesToMirrors(new_bound, &empty_shard);
    }
  }
}

void OutputStreamHandler::Close(OutputStreamShardSet* output_shards) {
  for (CollectionItemId id = output_stream_managers_.BeginId();
       id < output_stream_managers_.EndId(); ++id) {
    OutputStreamManager* manager = output_stream_managers_.Get(id);
    // With null shards nothing is flushed. Close still runs for every manager, and it sends Done
    // only for managers not already closed.
    if (output_shards != nullptr) {
      manager->PropagateUpdatesToMirrors(Timestamp::Done(),
                                         &output_shards->Get(id));
    }
    manager->Close();
  }
}

}  // namespace korvel
