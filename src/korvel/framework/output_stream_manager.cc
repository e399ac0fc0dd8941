/*
 * Holds the sending end of one output stream: it resets the spec, bound and closed flag per run,
 * derives a bound from a calculator's shard, and fans packets, bounds, headers and Done out to the
 * registered input-stream mirrors. ComputeOutputTimestampBound only derives a value.
 * PropagateUpdatesToMirrors stores that value and notifies the consumers, and ResetShard seeds the
 * next shard from what was stored. Because the bound and the closed flag are atomics, other
 * threads can read them without a lock.
 */
#include "korvel/framework/output_stream_manager.h"

#include <algorithm>
#include <utility>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "korvel/framework/input_stream_handler.h"

namespace korvel {

absl::Status OutputStreamManager::Initialize(const std::string& name,
                                             const PacketType* packet_type) {
  output_stream_spec_.name = name;
  output_stream_spec_.packet_type = packet_type;
  output_stream_spec_.offset_enabled = false;
  // Initialize ends with a run reset with no error callback. PrepareForRun never touches the
  // offset, so a SetOffset made after this point lasts across runs.
  PrepareForRun(nullptr);
  return absl::OkStatus();
}

void OutputStreamManager::PrepareForRun(
    std::function<void(absl::Status)> error_callback) {
  output_stream_spec_.error_callback = std::move(error_callback);
  output_stream_spec_.locked_intro_data = false;
  output_stream_spec_.header = Packet();
  // Each run starts with the bound at PreStream, not Unset.
  next_timestamp_bound_.store(Timestamp::PreStream(), std::memory_order_release);
  closed_.store(false, std::memory_order_release);
}

void OutputStreamManager::AddMirror(InputStreamHandler* input_stream_handler,
                                    CollectionItemId id) {
  CHECK(input_stream_handler);
  mirrors_.push_back({input_stream_handler, id});
}

void OutputStreamManager::SetMaxQueueSize(int max_queue_size) {
  for (const Mirror& mirror : mirrors_) {
    mirror.input_stream_handler->SetMaxQueueSize(mirror.id, max_queue_size);
  }
}

Timestamp OutputStreamManager::NextTimestampBound() const {
  return next_timestamp_bound_.load(std::memory_order_acquire);
}

bool OutputStreamManager::IsClosed() const {
  return closed_.load(std::memory_order_acquire);
}

void OutputStreamManager::Close() {
  // The exchange makes Close idempotent: only the first caller stores Done and notifies the
  // mirrors.
  if (closed_.exchange(true, std::memory_order_acq_rel)) return;
  next_timestamp_bound_.store(Timestamp::Done(), std::memory_order_release);
  for (const Mirror& mirror : mirrors_) {
    mirror.input_stream_handler->SetNextTimestampBound(mirror.id,
                                                       Timestamp::Done());
  }
}

void OutputStreamManager::PropagateHeader() {
  // Once LockIntroData has run in Open, any further header call is reported as an error and the
  // mirrors are left untouched.
  if (output_stream_spec_.locked_intro_data) {
    output_stream_spec_.TriggerErrorCallback(
        absl::FailedPreconditionError(absl::StrCat(
            "PropagateHeader must be called in CalculatorNode::OpenNode(). "
            "Stream: \"",
            output_stream_spec_.name, "\".")));
    return;
  }
  for (const Mirror& mirror : mirrors_) {
    mirror.input_stream_handler->SetHeader(mirror.id,
                                           output_stream_spec_.header);
  }
}

Timestamp OutputStreamManager::ComputeOutputTimestampBound(
    const OutputStreamShard& output_stream_shard,
    Timestamp input_timestamp) const {
  Timestamp bound = Timestamp::Unset();
  // Unstarted, which Open passes, skips the offset bound; only the shard's own bound and its last
  // packet count.
  if (input_timestamp != Timestamp::Unstarted()) {
    if (!input_timestamp.IsAllowedInStream()) {
      output_stream_spec_.TriggerErrorCallback(
          absl::FailedPreconditionError(absl::StrCat(
              "Invalid input timestamp to compute the output timestamp bound. "
              "Stream: \"",
              output_stream_spec_.name,
              "\", Timestamp: ", input_timestamp.DebugString(), ".")));
      return Timestamp::Unset();
    }
    if (output_stream_spec_.offset_enabled) {
      const TimestampDiff offset = output_stream_spec_.offset;
      Timestamp offset_bound;
      // The special inputs map as follows: PreStream gives Min, PostStream gives
      // OneOverPostStream, and Max gives PostStream for a non-negative offset, else the next
      // allowed timestamp after Max plus the offset. Any other input gives its next allowed
      // timestamp plus the offset; for example, input 100 gives 101 with offset 0 and 96 with
      // offset -5.
      if (input_timestamp == Timestamp::PreStream()) {
        offset_bound = Timestamp::Min();
      } else if (input_timestamp == Timestamp::PostStream()) {
        offset_bound = Timestamp::OneOverPostStream();
      } else if (input_timestamp == Timestamp::Max()) {
        offset_bound = offset.Value() >= 0
                           ? Timestamp::PostStream()
                           : (Timestamp::Max() + offset).NextAllowedInStream();
      } else {
        offset_bound = input_timestamp.NextAllowedInStream() + offset;
      }
      // The offset bound is used only if it lies above the shard's bound; otherwise the bound
      // stays Unset.
      if (offset_bound > output_stream_shard.NextTimestampBound()) {
        bound = offset_bound;
      }
    }
  }
  // The result is the highest of three values: the offset bound, the shard's updated bound, and
  // the timestamp just past the last packet. For example, a last packet at 50 and an offset bound
  // of 48 give 51.
  bound = std::max(bound, output_stream_shard.UpdatedNextTimestampBound());
  if (!output_stream_shard.IsEmpty()) {
    bound = std::max(
        bound,
        output_stream_shard.LastAddedPacketTimestamp().NextAllowedInStream());
  }
  return bound;
}

void OutputStreamManager::PropagateUpdatesToMirrors(
    Timestamp next_timestamp_bound, OutputStreamShard* output_stream_shard) {
  CHECK(output_stream_shard);
  std::list<Packet>* packets = output_stream_shard->OutputQueue();
  // An Unset bound leaves the stored bound unchanged while the packets are still delivered.
  if (next_timestamp_bound != Timestamp::Unset()) {
    next_timestamp_bound_.store(next_timestamp_bound,
                                std::memory_order_release);
  }
  if (VLOG_IS_ON(3)) {
    if (next_timestamp_bound != Timestamp::Unset()) {
      VLOG(3) << "Next timestamp bound for output "
              << output_stream_spec_.name << " is " << next_timestamp_bound;
    }
    VLOG(3) << "Output stream: " << output_stream_spec_.name
            << " queue size: " << packets->size();
    VLOG(3) << "Output stream: " << output_stream_spec_.name
            << " next timestamp: " << next_timestamp_bound;
  }
  // A bound that the last packet already implies is not sent separately. For example, with the
  // last packet at 50, a bound of 51 sends only the packet, while a bound of 60 sends both.
  const bool send_bound =
      next_timestamp_bound != Timestamp::Unset() &&
      (packets->empty() ||
       packets->back().Timestamp().NextAllowedInStream() !=
           next_timestamp_bound);
  const size_t num_mirrors = mirrors_.size();
  for (size_t i = 0; i < num_mirrors; ++i) {
    const Mirror& mirror = mirrors_[i];
    if (!packets->empty()) {
      // Every mirror but the last gets a copy of the packets, and the last takes the list by move,
      // so the order of mirrors_ decides which ones copy.
      if (i + 1 < num_mirrors) {
        mirror.input_stream_handler->AddPackets(mirror.id, *packets);
      } else {
        mirror.input_stream_handler->MovePackets(mirror.id, packets);
      }
    }
    if (send_bound) {
      mirror.input_stream_handler->SetNextTimestampBound(mirror.id,
                                                         next_timestamp_bound);
    }
  }
  // The queue is cleared even after the move, so the shard can be used again.
  output_stream_shard->ClearOutputQueue();
}

void OutputStreamManager::ResetShard(OutputStreamShard* output_stream_shard) {
  // The shard starts from the stored bound and closed flag, which means the calculator sees the
  // stream as it stood after the last propagation.
  output_stream_shard->Reset(
      next_timestamp_bound_.load(std::memory_order_acquire),
      closed_.load(std::memory_order_acquire));
}

}  // namespace korvel
