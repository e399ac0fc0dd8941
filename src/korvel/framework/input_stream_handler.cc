/*
 * Decides when a node with input streams may run, and gives it its inputs. Producers push packets,
 * bounds and headers into per-stream input stream managers through the Add, Move,
 * SetNextTimestampBound and SetHeader methods. A failure goes to the error callback, and the
 * notify flag from a manager triggers the notification callback. The scheduler then calls
 * ScheduleInvocations. It repeatedly asks the subclass's GetNodeReadiness, prepares a calculator
 * context for each ready timestamp, fills it with FillInputSet (or later in FinalizeInputSet under
 * late preparation) and passes it to the schedule callback. PrepareForRun must run before each
 * run. SyncSet computes readiness and fills inputs over a subset of the streams.
 */
#include "korvel/framework/input_stream_handler.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "absl/strings/substitute.h"
#include "base/logging.h"
#include "util/task/status_macros.h"

namespace korvel {

InputStreamHandler::InputStreamHandler(
    std::shared_ptr<tool::TagMap> tag_map,
    CalculatorContextManager* calculator_context_manager,
    const ostrel::OstrelOptions& options, bool calculator_run_in_parallel)
    : input_stream_managers_(std::move(tag_map)),
      calculator_context_manager_(calculator_context_manager),
      options_(options),
      calculator_run_in_parallel_(calculator_run_in_parallel) {}

// Entry k points at element k of the caller's contiguous array. That array must hold at least as
// many managers as the tag map has entries, and it must outlive this handler.
absl::Status InputStreamHandler::InitializeInputStreamManagers(
    InputStreamManager* flat_input_stream_managers) {
  for (CollectionItemId id = input_stream_managers_.BeginId();
       id < input_stream_managers_.EndId(); ++id) {
    input_stream_managers_.Get(id) = flat_input_stream_managers + id.value();
  }
  return absl::OkStatus();
}

absl::Status InputStreamHandler::SetupInputShards(
    InputStreamShardSet* input_shards) {
  RET_CHECK(input_shards);
  for (CollectionItemId id = input_stream_managers_.BeginId();
       id < input_stream_managers_.EndId(); ++id) {
    const InputStreamManager* manager = input_stream_managers_.Get(id);
    // The shard keeps a pointer to the manager's name string, not a copy.
    input_shards->Get(id).SetName(&manager->Name());
    input_shards->Get(id).SetHeader(manager->Header());
  }
  return absl::OkStatus();
}

// Headers can arrive after SetupInputShards, so this copies the managers' current headers into the
// shards again.
void InputStreamHandler::UpdateInputShardHeaders(
    InputStreamShardSet* input_shards) {
  CHECK(input_shards);
  for (CollectionItemId id = input_stream_managers_.BeginId();
       id < input_stream_managers_.EndId(); ++id) {
    input_shards->Get(id).SetHeader(input_stream_managers_.Get(id)->Header());
  }
}

void InputStreamHandler::PrepareForRun(
    std::function<void()> headers_ready_callback,
    std::function<void()> notification_callback,
    std::function<void(CalculatorContext*)> schedule_callback,
    std::function<void(absl::Status)> error_callback) {
  headers_ready_callback_ = std::move(headers_ready_callback);
  notification_ = std::move(notification_callback);
  schedule_callback_ = std::move(schedule_callback);
  error_callback_ = std::move(error_callback);
  int unset_header_count = 0;
  for (CollectionItemId id = input_stream_managers_.BeginId();
       id < input_stream_managers_.EndId(); ++id) {
    InputStreamManager* manager = input_stream_managers_.Get(id);
    // Only streams that are not back edges are counted. SetHeader on a back edge returns before
    // decrementing, so back edges never hold up the headers-ready callback.
    if (!manager->BackEdge()) ++unset_header_count;
    manager->PrepareForRun();
  }
  unset_header_count_.store(unset_header_count);
  // Reset so that the new run can schedule its own close once.
  prepared_context_for_close_ = false;
}

void InputStreamHandler::ReportStatus(absl::Status status) {
  if (error_callback_) error_callback_(std::move(status));
}

// A pointer argument moves packets out of the caller's list. Any other type copies them. `if
// constexpr` picks the path at compile time.
template <typename Packets>
void InputStreamHandler::AddOrMovePackets(CollectionItemId id,
                                          Packets packets) {
  InputStreamManager* manager = input_stream_managers_.Get(id);
  bool notify = false;
  absl::Status status;
  if constexpr (std::is_pointer_v<Packets>) {
    status = manager->MovePackets(packets, &notify);
  } else {
    status = manager->AddPackets(packets, &notify);
  }
  if (!status.ok()) {
    ReportStatus(std::move(status));
    return;
  }
  // The notification goes out only when the manager reports that its state changed in a way worth
  // signalling.
  if (notify && notification_) notification_();
}

void InputStreamHandler::AddPackets(CollectionItemId id,
                                    const std::list<Packet>& packets) {
  // The explicit template argument keeps the list as a reference. Plain deduction would make
  // Packets a by-value std::list and copy it.
  AddOrMovePackets<const std::list<Packet>&>(id, packets);
}

void InputStreamHandler::MovePackets(CollectionItemId id,
                                     std::list<Packet>* packets) {
  AddOrMovePackets(id, packets);
}

void InputStreamHandler::SetNextTimestampBound(CollectionItemId id,
                                               Timestamp bound) {
  bool notify = false;
  absl::Status status =
      input_stream_managers_.Get(id)->SetNextTimestampBound(bound, &notify);
  if (!status.ok()) {
    ReportStatus(std::move(status));
    return;
  }
  if (notify && notification_) notification_();
}

void InputStreamHandler::SetHeader(CollectionItemId id, const Packet& header) {
  InputStreamManager* manager = input_stream_managers_.Get(id);
  absl::Status status = manager->SetHeader(header);
  if (!status.ok()) {
    ReportStatus(std::move(status));
    return;
  }
  if (manager->BackEdge()) return;
  // A header set more often than it was counted aborts here.
  CHECK_GT(unset_header_count_.load(), 0);
  // fetch_sub returns the value from before the decrement. With three non-back-edge streams, the
  // third header sees 1 and runs the headers-ready callback exactly once.
  if (unset_header_count_.fetch_sub(1, std::memory_order_acq_rel) == 1 &&
      headers_ready_callback_) {
    headers_ready_callback_();
  }
}

void InputStreamHandler::SetQueueSizeCallbacks(
    InputStreamManager::QueueSizeCallback becomes_full_callback,
    InputStreamManager::QueueSizeCallback becomes_not_full_callback) {
  for (CollectionItemId id = input_stream_managers_.BeginId();
       id < input_stream_managers_.EndId(); ++id) {
    input_stream_managers_.Get(id)->SetQueueSizeCallbacks(
        becomes_full_callback, becomes_not_full_callback);
  }
}

void InputStreamHandler::SetMaxQueueSize(int max_queue_size) {
  for (CollectionItemId id = input_stream_managers_.BeginId();
       id < input_stream_managers_.EndId(); ++id) {
    SetMaxQueueSize(id, max_queue_size);
  }
}

void InputStreamHandler::SetMaxQueueSize(CollectionItemId id,
                                         int max_queue_size) {
  input_stream_managers_.Get(id)->SetMaxQueueSize(max_queue_size);
}

// Returns true when at least one invocation was scheduled. `input_bound` stays Unset unless the
// node turns out not to be ready.
bool InputStreamHandler::ScheduleInvocations(int max_allowance,
                                             Timestamp* input_bound) {
  *input_bound = Timestamp::Unset();
  // A node without inputs is handed the default context unconditionally, even when `max_allowance`
  // is zero.
  if (input_stream_managers_.NumEntries() == 0) {
    // A source node has no readiness to query.
    schedule_callback_(
        calculator_context_manager_->GetDefaultCalculatorContext());
    return true;
  }
  if (max_allowance <= 0) return false;
  int invocations_scheduled = 0;
  while (true) {
    Timestamp input_timestamp = Timestamp::Done();
    const NodeReadiness node_readiness = GetNodeReadiness(&input_timestamp);
    switch (node_readiness) {
      case NodeReadiness::kReadyForProcess: {
        absl::StatusOr<CalculatorContext*> prepared =
            calculator_context_manager_->PrepareCalculatorContext(
                input_timestamp);
        if (!prepared.ok()) {
          ReportStatus(prepared.status());
          // A failed preparation stops scheduling. The result still reports any contexts that were
          // already scheduled.
          return invocations_scheduled > 0;
        }
        CalculatorContext* context = *prepared;
        calculator_context_manager_->PushInputTimestampToContext(
            context, input_timestamp);
        // Under late preparation the inputs are filled by FinalizeInputSet instead.
        if (!late_preparation_) {
          FillInputSet(input_timestamp, &context->Inputs());
        }
        // With a batch size of 3, a context collects ready timestamps and is scheduled only when
        // its third is pushed. Until then the loop asks for readiness again.
        if (context->NumberOfTimestamps() == batch_size_) {
          schedule_callback_(context);
          ++invocations_scheduled;
          // Stop once the caller's allowance of invocations is used up.
          if (invocations_scheduled >= max_allowance) return true;
        }
        break;
      }
      case NodeReadiness::kNotReady: {
        CalculatorContext* default_context =
            calculator_context_manager_->GetDefaultCalculatorContext();
        // When a batch is partly filled, the reported bound is the timestamp held in the default
        // context, not the readiness timestamp.
        if (batch_size_ > 1 && default_context->NumberOfTimestamps() > 0) {
          *input_bound = default_context->InputTimestamp();
        } else {
          *input_bound = input_timestamp;
        }
        return invocations_scheduled > 0;
      }
      case NodeReadiness::kReadyForClose: {
        // Close is scheduled only after all active contexts have finished, and at most once per
        // run.
        if (calculator_context_manager_->HasActiveContexts() ||
            prepared_context_for_close_) {
          return invocations_scheduled > 0;
        }
        CalculatorContext* default_context =
            calculator_context_manager_->GetDefaultCalculatorContext();
        // Pushing Done into the default context is what makes this invocation a close.
        calculator_context_manager_->PushInputTimestampToContext(
            default_context, Timestamp::Done());
        schedule_callback_(default_context);
        prepared_context_for_close_ = true;
        return true;
      }
      default:
        // Every readiness value handled above returns or breaks, so any other value aborts here.
        CHECK(node_readiness == NodeReadiness::kReadyForClose);
    }
  }
}

// Fills inputs only under late preparation. Otherwise ScheduleInvocations already filled them.
void InputStreamHandler::FinalizeInputSet(Timestamp timestamp,
                                          InputStreamShardSet* input_set) {
  if (late_preparation_) FillInputSet(timestamp, input_set);
}

void InputStreamHandler::ClearCurrentInputs(
    CalculatorContext* calculator_context) {
  CHECK(calculator_context);
  // This pops the timestamp of the invocation that finished and empties each shard's current
  // packet, ready for the next timestamp.
  calculator_context->PopInputTimestamp();
  InputStreamShardSet& inputs = calculator_context->Inputs();
  for (CollectionItemId id = inputs.BeginId(); id < inputs.EndId(); ++id) {
    inputs.Get(id).ClearCurrentPacket();
  }
}

void InputStreamHandler::Close() {
  for (CollectionItemId id = input_stream_managers_.BeginId();
       id < input_stream_managers_.EndId(); ++id) {
    input_stream_managers_.Get(id)->Close();
  }
}

// Batching is refused together with parallel execution or late preparation. A size of 1 skips
// those checks, and any size below 1 is rejected.
absl::Status InputStreamHandler::SetBatchSize(int batch_size) {
  if (batch_size != 1) {
    if (calculator_run_in_parallel_) {
      return absl::InvalidArgumentError(
          "Batching cannot be combined with parallel execution.");
    }
    if (late_preparation_) {
      return absl::InvalidArgumentError(
          "Batching cannot be combined with late preparation.");
    }
  }
  if (batch_size < 1) {
    return absl::InvalidArgumentError(
        "Batch size has to be greater than or equal to 1.");
  }
  batch_size_ = batch_size;
  return absl::OkStatus();
}

// SyncSet

InputStreamHandler::SyncSet::SyncSet(InputStreamHandler* input_stream_handler,
                                     std::vector<CollectionItemId> stream_ids)
    : input_stream_handler_(input_stream_handler),
      stream_ids_(std::move(stream_ids)) {}

void InputStreamHandler::SyncSet::PrepareForRun() {
  // Unset makes the first readiness check in a run compare against Unstarted, through the max in
  // GetReadiness.
  last_processed_ts_ = Timestamp::Unset();
}

// The smallest packet timestamp and the smallest bound of empty streams are tracked separately.
// Ready or not depends on how the two compare.
NodeReadiness InputStreamHandler::SyncSet::GetReadiness(
    Timestamp* min_stream_timestamp) {
  Timestamp min_bound = Timestamp::Done();
  Timestamp min_packet = Timestamp::Done();
  for (CollectionItemId id : stream_ids_) {
    const InputStreamManager* stream =
        input_stream_handler_->input_stream_managers_.Get(id);
    bool empty;
    const Timestamp stream_timestamp = stream->MinTimestampOrBound(&empty);
    if (empty) {
      min_bound = std::min(min_bound, stream_timestamp);
    } else {
      min_packet = std::min(min_packet, stream_timestamp);
    }
  }
  *min_stream_timestamp = std::min(min_packet, min_bound);
  // Every stream is Done, so the node may close.
  if (*min_stream_timestamp == Timestamp::Done()) {
    last_processed_ts_ = Timestamp::Done().PreviousAllowedInStream();
    return NodeReadiness::kReadyForClose;
  }
  if (!input_stream_handler_->process_timestamps_) {
    // With a packet at 7 and another stream bound at 8, the node runs at 7. If that bound were 7,
    // a packet at 7 could still arrive there, so the node is not ready.
    if (min_packet < min_bound) {
      last_processed_ts_ = min_packet;
      *min_stream_timestamp = min_packet;
      return NodeReadiness::kReadyForProcess;
    }
    return NodeReadiness::kNotReady;
  }
  // Bounds are processed too: run at the highest settled timestamp.
  const Timestamp settled =
      (min_packet == Timestamp::PostStream() &&
       min_bound > Timestamp::PostStream())
          ? Timestamp::PostStream()
          : min_bound.PreviousAllowedInStream();
  // With a bound of 10 and a packet at 7, the settled time is 9 and the node runs at 7. With no
  // packets it runs at 9, carrying bounds only. A PostStream packet with every bound beyond
  // PostStream runs at PostStream.
  const Timestamp input_timestamp = std::min(settled, min_packet);
  // Timestamps only move forward, so a timestamp already processed is never reported again.
  if (input_timestamp > std::max(last_processed_ts_, Timestamp::Unstarted())) {
    *min_stream_timestamp = input_timestamp;
    last_processed_ts_ = input_timestamp;
    return NodeReadiness::kReadyForProcess;
  }
  return NodeReadiness::kNotReady;
}

void InputStreamHandler::SyncSet::FillInputSet(Timestamp input_timestamp,
                                               InputStreamShardSet* input_set) {
  // The run aborts when the timestamp is not allowed in a stream, or when a pop reports dropped
  // packets. A stream with no packet at this timestamp adds an empty packet to its shard.
  CHECK(input_timestamp.IsAllowedInStream());
  CHECK(input_set);
  for (CollectionItemId id : stream_ids_) {
    InputStreamManager* stream =
        input_stream_handler_->input_stream_managers_.Get(id);
    int num_packets_dropped = 0;
    bool stream_is_done = false;
    Packet current_packet = stream->PopPacketAtTimestamp(
        input_timestamp, &num_packets_dropped, &stream_is_done);
    CHECK_EQ(num_packets_dropped, 0)
        << absl::Substitute("Dropped $0 packet(s) on input stream \"$1\".",
                            num_packets_dropped, stream->Name());
    input_set->Get(id).AddPacket(std::move(current_packet), stream_is_done);
  }
}

void InputStreamHandler::SyncSet::FillInputBounds(
    InputStreamShardSet* input_set) {
  for (CollectionItemId id : stream_ids_) {
    const InputStreamManager* stream =
        input_stream_handler_->input_stream_managers_.Get(id);
    const Timestamp bound = stream->MinTimestampOrBound(nullptr);
    // Each shard gets an empty packet at the stream's last settled timestamp. It is marked done
    // when the bound is Done.
    input_set->Get(id).AddPacket(
        Packet().At(bound.PreviousAllowedInStream()),
        bound == Timestamp::Done());
  }
}

}  // namespace korvel
