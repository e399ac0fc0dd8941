/*
 * Implements the per-invocation output shard: calculators add packets and bounds, each checked
 * against the shared OutputStreamSpec, and failures go to the spec's error callback instead of
 * being returned. A shard keeps two bounds: the current one and the one this invocation changed.
 * Reset sets the second to Unset, so the collector can tell whether anything moved. Queued packets
 * live in a std::list, and ClearOutputQueue keeps a few emptied nodes for reuse.
 */
#include "korvel/framework/output_stream_shard.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "base/logging.h"

namespace korvel {

void OutputStreamSpec::TriggerErrorCallback(const absl::Status& status) const {
  // A shard whose spec has no callback ends the process here on its first error.
  CHECK(error_callback);
  error_callback(status);
}

void OutputStreamShard::SetSpec(OutputStreamSpec* output_stream_spec) {
  CHECK(output_stream_spec);
  spec_ = output_stream_spec;
}

const std::string& OutputStreamShard::Name() const { return spec_->name; }

absl::Status OutputStreamShard::CheckPacket(const Packet& packet) {
  // Checked first, so a closed stream reports the closed error even for a packet that would also
  // fail the timestamp or type check.
  if (closed_) {
    return absl::FailedPreconditionError(
        absl::StrCat("Packet sent to closed stream \"", Name(), "\"."));
  }
  const Timestamp timestamp = packet.Timestamp();
  if (!timestamp.IsAllowedInStream()) {
    return absl::InvalidArgumentError(absl::StrCat(
        "In stream \"", Name(),
        "\", timestamp not specified or set to illegal value: ",
        timestamp.DebugString()));
  }
  absl::Status status = spec_->packet_type->Validate(packet);
  if (!status.ok()) {
    return absl::Status(
        status.code(),
        absl::StrCat("Packet type mismatch on calculator outputting to stream \"",
                     Name(), "\": ", status.message()));
  }
  return absl::OkStatus();
}

template <typename P>
void OutputStreamShard::AddPacketInternal(P&& packet) {
  // An empty packet on an open stream queues nothing; it only moves the bound past its timestamp,
  // so an empty packet at 10 sets bound 11. On a closed stream it falls through to the
  // closed-stream error.
  if (!closed_ && packet.IsEmpty()) {
    SetNextTimestampBound(packet.Timestamp().NextAllowedInStream());
    return;
  }
  absl::Status status = CheckPacket(packet);
  if (!status.ok()) {
    spec_->TriggerErrorCallback(status);
    return;
  }
  // Computed before the packet may be moved into the queue, so the timestamp is never read from a
  // moved-from packet.
  const Timestamp bound = packet.Timestamp().NextAllowedInStream();
  if (spare_nodes_.empty()) {
    output_queue_.push_back(std::forward<P>(packet));
  } else {
    // Reuses a spare node: the packet is assigned into it, then splice moves the node to the end
    // of the queue without allocating.
    spare_nodes_.front() = std::forward<P>(packet);
    output_queue_.splice(output_queue_.end(), spare_nodes_,
                         spare_nodes_.begin());
  }
  // Both bounds follow the last packet, so a packet at 11 gives bound 12, replacing any bound set
  // earlier, whether lower or higher.
  next_timestamp_bound_ = bound;
  updated_next_timestamp_bound_ = bound;
}

void OutputStreamShard::AddPacket(const Packet& packet) {
  AddPacketInternal(packet);
}

void OutputStreamShard::AddPacket(Packet&& packet) {
  AddPacketInternal(std::move(packet));
}

void OutputStreamShard::SetNextTimestampBound(Timestamp bound) {
  // Only these three are refused; anything else, including PreStream, Min and OneOverPostStream,
  // is stored as given.
  if (bound == Timestamp::Unset() || bound == Timestamp::Unstarted() ||
      bound == Timestamp::Done()) {
    spec_->TriggerErrorCallback(absl::InvalidArgumentError(
        absl::StrCat("In stream \"", Name(),
                     "\", timestamp bound set to illegal value: ",
                     bound.DebugString())));
    return;
  }
  next_timestamp_bound_ = bound;
  updated_next_timestamp_bound_ = bound;
}

void OutputStreamShard::Close() {
  closed_ = true;
  // A Done bound tells consumers that no further timestamp will come.
  next_timestamp_bound_ = Timestamp::Done();
  updated_next_timestamp_bound_ = Timestamp::Done();
}

void OutputStreamShard::SetOffset(TimestampDiff offset) {
  if (spec_->locked_intro_data) {
    spec_->TriggerErrorCallback(absl::FailedPreconditionError(absl::StrCat(
        "SetOffset must be called from Calculator::Open(). Stream: \"", Name(),
        "\".")));
    return;
  }
  // The offset lives in the shared spec, so it applies to every shard of the stream.
  spec_->offset = offset;
  spec_->offset_enabled = true;
}

void OutputStreamShard::SetHeader(const Packet& header) {
  if (closed_) {
    spec_->TriggerErrorCallback(absl::FailedPreconditionError(absl::StrCat(
        "SetHeader must be called before the stream is closed. Stream: \"",
        Name(), "\".")));
    return;
  }
  if (spec_->locked_intro_data) {
    spec_->TriggerErrorCallback(absl::FailedPreconditionError(absl::StrCat(
        "SetHeader must be called from Calculator::Open(). Stream: \"", Name(),
        "\".")));
    return;
  }
  spec_->header = header;
}

Timestamp OutputStreamShard::LastAddedPacketTimestamp() const {
  if (output_queue_.empty()) return Timestamp::Unset();
  return output_queue_.back().Timestamp();
}

void OutputStreamShard::ClearOutputQueue() {
  constexpr size_t kMaxSpareNodes = 4;
  // Emptying each packet first releases its payload now, not later when the spare node is reused
  // or dropped.
  for (Packet& packet : output_queue_) packet = Packet();
  spare_nodes_.splice(spare_nodes_.end(), output_queue_);
  while (spare_nodes_.size() > kMaxSpareNodes) spare_nodes_.pop_back();
}

void OutputStreamShard::Reset(Timestamp bound, bool close) {
  ClearOutputQueue();
  next_timestamp_bound_ = bound;
  // Unset marks that this invocation has not yet changed the bound.
  updated_next_timestamp_bound_ = Timestamp::Unset();
  closed_ = close;
}

}  // namespace korvel
