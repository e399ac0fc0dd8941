/*
 * Keeps each input queue short by erasing old packets, on top of the all-inputs-together default
 * policy. Adding packets trims at once unless an invocation is pending. GetNodeReadiness trims,
 * asks the default policy and marks an invocation pending; FillInputSet trims again while keeping
 * at least one packet, then clears the mark. erase_mutex_ guards pending_ and kept_timestamp_, and
 * within a run kept_timestamp_ only rises, except where FillInputSet lowers it.
 */
#include "korvel/framework/stream_handler/fixed_size_input_stream_handler.h"

#include <algorithm>
#include <utility>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "korvel/framework/stream_handler/fixed_size_input_stream_handler.pb.h"

namespace korvel {
namespace {

// Falls back to the default option values when the extension is absent.
const ostrel::FixedSizeInputStreamHandlerOptions& Options(
    const ostrel::OstrelOptions& options) {
  return options.HasExtension(ostrel::FixedSizeInputStreamHandlerOptions::ext)
             ? options.GetExtension(
                   ostrel::FixedSizeInputStreamHandlerOptions::ext)
             : ostrel::FixedSizeInputStreamHandlerOptions::default_instance();
}

bool IsSpecial(Timestamp timestamp) {
  return timestamp == Timestamp::Unset() ||
         timestamp == Timestamp::Unstarted() ||
         timestamp == Timestamp::PreStream() ||
         timestamp == Timestamp::PostStream() ||
         timestamp == Timestamp::OneOverPostStream() ||
         timestamp == Timestamp::Done();
}

// One microsecond before `timestamp`, unless it is a special value.
Timestamp StepBack(Timestamp timestamp) {
  // Special values are returned unchanged, so no arithmetic is done on them.
  return IsSpecial(timestamp) ? timestamp : timestamp - TimestampDiff(1);
}

}  // namespace

REGISTER_INPUT_STREAM_HANDLER(FixedSizeInputStreamHandler);

FixedSizeInputStreamHandler::FixedSizeInputStreamHandler(
    std::shared_ptr<tool::TagMap> tag_map, CalculatorContextManager* cc_manager,
    const ostrel::OstrelOptions& options, bool calculator_run_in_parallel)
    : DefaultInputStreamHandler(std::move(tag_map), cc_manager, options,
                                calculator_run_in_parallel),
      trigger_queue_size_(std::max(1, Options(options).trigger_queue_size())),
      target_queue_size_(std::max(1, Options(options).target_queue_size())),
      fixed_min_size_(Options(options).fixed_min_size()) {
  // A size below 1 would discard every packet, or address a queue position
  // that does not exist.
  if (Options(options).trigger_queue_size() < 1 ||
      Options(options).target_queue_size() < 1) {
    // The sizes were clamped to 1 above, yet the bad configuration is still recorded as the
    // initialization status.
    SetInitializationStatus(absl::InvalidArgumentError(absl::StrCat(
        "FixedSizeInputStreamHandlerOptions: trigger_queue_size (",
        Options(options).trigger_queue_size(), ") and target_queue_size (",
        Options(options).target_queue_size(), ") must be at least 1.")));
  }
}

void FixedSizeInputStreamHandler::PrepareForRun(
    std::function<void()> headers_ready_callback,
    std::function<void()> notification_callback,
    std::function<void(CalculatorContext*)> schedule_callback,
    std::function<void(absl::Status)> error_callback) {
  {
    // Clears the previous run's pending mark and cut point before the base preparation.
    absl::MutexLock lock(&erase_mutex_);
    pending_ = false;
    kept_timestamp_ = Timestamp::Unset();
  }
  DefaultInputStreamHandler::PrepareForRun(
      std::move(headers_ready_callback), std::move(notification_callback),
      std::move(schedule_callback), std::move(error_callback));
}

void FixedSizeInputStreamHandler::AddPackets(
    CollectionItemId id, const std::list<Packet>& packets) {
  InputStreamHandler::AddPackets(id, packets);
  // Trimming is skipped while an invocation is pending, so packets chosen by GetNodeReadiness are
  // not erased before FillInputSet.
  TrimIfNotPending();
}

void FixedSizeInputStreamHandler::MovePackets(CollectionItemId id,
                                              std::list<Packet>* packets) {
  InputStreamHandler::MovePackets(id, packets);
  TrimIfNotPending();
}

void FixedSizeInputStreamHandler::TrimIfNotPending() {
  absl::MutexLock lock(&erase_mutex_);
  if (!pending_) EraseSurplusPackets(false);
}

void FixedSizeInputStreamHandler::EraseSurplusPackets(bool keep_one) {
  if (fixed_min_size_) {
    EraseAllSurplus();
  } else {
    EraseAnySurplus(keep_one);
  }
}

void FixedSizeInputStreamHandler::EraseAllSurplus() {
  Timestamp min_timestamp_all_streams = Timestamp::Max();
  for (InputStreamManager* stream : input_stream_managers_) {
    // Nothing is erased unless every stream holds at least trigger_queue_size_ packets.
    if (stream->QueueSize() < trigger_queue_size_) return;
    min_timestamp_all_streams =
        std::min(min_timestamp_all_streams,
                 stream->GetMinTimestampAmongNLatest(target_queue_size_));
  }
  // All streams are cut at one timestamp, the lowest over streams of the oldest among each
  // stream's target newest packets; trigger 3, target 2 and queues 1,2,3 and 2,3,4 give cut 2,
  // leaving 2,3 and 2,3,4.
  for (InputStreamManager* stream : input_stream_managers_) {
    stream->ErasePacketsEarlierThan(min_timestamp_all_streams);
  }
}

void FixedSizeInputStreamHandler::EraseAnySurplus(bool keep_one) {
  for (InputStreamManager* stream : input_stream_managers_) {
    const int queue_size = stream->QueueSize();
    // Below the trigger, keep is at least the queue size, so only streams at or above the trigger
    // are trimmed.
    const int keep = queue_size < trigger_queue_size_ ? trigger_queue_size_ - 1
                                                      : target_queue_size_;
    if (stream->QueueSize() > keep) {
      // The cut lies just past the (keep+1)-th newest packet: with target 2 and 1..5 queued that
      // packet is 3, the cut is 4, and 4 and 5 remain; max keeps one cut for all streams.
      kept_timestamp_ = std::max(
          kept_timestamp_,
          stream->GetMinTimestampAmongNLatest(keep + 1).NextAllowedInStream());
    }
  }
  if (keep_one) {
    // Lowers the cut to one before the lowest stream bound, so the stream whose newest packet is
    // oldest keeps that packet.
    kept_timestamp_ = std::min(kept_timestamp_, StepBack(MinStreamBound()));
  }
  for (InputStreamManager* stream : input_stream_managers_) {
    stream->ErasePacketsEarlierThan(kept_timestamp_);
  }
}

Timestamp FixedSizeInputStreamHandler::MinStreamBound() {
  Timestamp min_bound = Timestamp::Done();
  for (InputStreamManager* stream : input_stream_managers_) {
    const Timestamp newest = stream->GetMinTimestampAmongNLatest(1);
    // An empty stream contributes its bound, any other stream the timestamp after its newest
    // packet.
    const Timestamp bound = newest == Timestamp::Unset()
                                ? stream->MinTimestampOrBound(nullptr)
                                : newest.NextAllowedInStream();
    min_bound = std::min(min_bound, bound);
  }
  return min_bound;
}

Timestamp FixedSizeInputStreamHandler::MinTimestampToProcess() {
  Timestamp min_timestamp = Timestamp::Done();
  for (InputStreamManager* stream : input_stream_managers_) {
    bool empty;
    Timestamp timestamp = stream->MinTimestampOrBound(&empty);
    // An empty stream counts as one before its bound.
    if (empty) timestamp = StepBack(timestamp);
    min_timestamp = std::min(min_timestamp, timestamp);
  }
  return min_timestamp;
}

NodeReadiness FixedSizeInputStreamHandler::GetNodeReadiness(
    Timestamp* min_stream_timestamp) {
  absl::MutexLock lock(&erase_mutex_);
  if (pending_) return NodeReadiness::kNotReady;
  NodeReadiness readiness;
  // Repeats while the default policy picks a timestamp below the cut, because those packets are
  // about to be erased.
  do {
    EraseSurplusPackets(false);
    readiness = DefaultInputStreamHandler::GetNodeReadiness(min_stream_timestamp);
  } while (readiness == NodeReadiness::kReadyForProcess &&
           *min_stream_timestamp < kept_timestamp_);
  // Marking an invocation pending makes later readiness checks return kNotReady and stops trimming
  // on added packets until FillInputSet.
  pending_ = readiness == NodeReadiness::kReadyForProcess;
  return readiness;
}

void FixedSizeInputStreamHandler::FillInputSet(Timestamp input_timestamp,
                                               InputStreamShardSet* input_set) {
  CHECK(input_set);
  absl::MutexLock lock(&erase_mutex_);
  if (!pending_) {
    LOG(ERROR) << "FillInputSet called without GetNodeReadiness.";
  }
  EraseSurplusPackets(true);
  // The timestamp is recomputed because trimming may have removed the packets at input_timestamp.
  DefaultInputStreamHandler::FillInputSet(MinTimestampToProcess(), input_set);
  // Clearing the mark lets added packets trigger trimming again.
  pending_ = false;
}

}  // namespace korvel
