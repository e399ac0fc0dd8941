#ifndef KORVEL_FRAMEWORK_OUTPUT_STREAM_SHARD_H_
#define KORVEL_FRAMEWORK_OUTPUT_STREAM_SHARD_H_

#include <functional>
#include <list>
#include <string>

#include "absl/status/status.h"
#include "korvel/framework/collection.h"
#include "korvel/framework/output_stream.h"
#include "korvel/framework/packet.h"
#include "korvel/framework/packet_type.h"
#include "korvel/framework/timestamp.h"

namespace korvel {

// The fixed description of one output stream, owned by its
// OutputStreamManager and shared by every shard of the stream. Written only
// while the node opens, before parallel invocations begin.
struct OutputStreamSpec {
  // Calls the error callback with `status`; the callback must be set.
  void TriggerErrorCallback(const absl::Status& status) const;

  std::string name;
  const PacketType* packet_type = nullptr;
  std::function<void(absl::Status)> error_callback;
  // Once true, header and offset can no longer change (set after Open).
  bool locked_intro_data = false;
  bool offset_enabled = false;
  TimestampDiff offset = TimestampDiff(0);
  Packet header;
};

// One output stream as written by one invocation: the packets added, in
// order, and the bound as the calculator left it. Used by the one thread
// running the invocation; the output stream manager collects it afterwards.
class OutputStreamShard : public OutputStream {
 public:
  OutputStreamShard() = default;

  // `spec` must not be null; it outlives the shard.
  void SetSpec(OutputStreamSpec* spec);

  const std::string& Name() const override;
  void AddPacket(const Packet& packet) override;
  void AddPacket(Packet&& packet) override;
  void SetNextTimestampBound(Timestamp bound) override;
  Timestamp NextTimestampBound() const override { return next_timestamp_bound_; }
  void Close() override;
  bool IsClosed() const override { return closed_; }
  void SetOffset(TimestampDiff offset) override;
  bool OffsetEnabled() const override { return spec_->offset_enabled; }
  TimestampDiff Offset() const override { return spec_->offset; }
  void SetHeader(const Packet& header) override;
  const Packet& Header() const override { return spec_->header; }

  // The timestamp of the last queued packet, Unset when none is queued.
  Timestamp LastAddedPacketTimestamp() const;
  // The bound as changed by this invocation; Unset when it changed nothing.
  Timestamp UpdatedNextTimestampBound() const {
    return updated_next_timestamp_bound_;
  }
  bool IsEmpty() const { return output_queue_.empty(); }
  std::list<Packet>* OutputQueue() { return &output_queue_; }
  const std::list<Packet>& OutputQueue() const { return output_queue_; }

  // Drops the queued packets. The list nodes of a few are kept for the next
  // packets, so a stream that sends one packet per invocation allocates none.
  void ClearOutputQueue();

  // Prepares the shard for an invocation: no packets, bound `bound`, no
  // bound update, closed as `close`.
  void Reset(Timestamp bound, bool close);

 private:
  // Checks `packet` and returns the status to report, OK when it may be
  // queued. An empty packet only raises the bound.
  absl::Status CheckPacket(const Packet& packet);
  template <typename P>
  void AddPacketInternal(P&& packet);

  OutputStreamSpec* spec_ = nullptr;
  std::list<Packet> output_queue_;
  // Emptied nodes for output_queue_.
  std::list<Packet> spare_nodes_;
  bool closed_ = false;
  Timestamp next_timestamp_bound_ = Timestamp::Unset();
  Timestamp updated_next_timestamp_bound_ = Timestamp::Unset();
};

// The output shards of one context, one per output stream of the node.
using OutputStreamShardSet = internal::Collection<OutputStreamShard>;

}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_OUTPUT_STREAM_SHARD_H_
