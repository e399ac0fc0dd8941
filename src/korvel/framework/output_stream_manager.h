#ifndef KORVEL_FRAMEWORK_OUTPUT_STREAM_MANAGER_H_
#define KORVEL_FRAMEWORK_OUTPUT_STREAM_MANAGER_H_

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "korvel/framework/collection_item_id.h"
#include "korvel/framework/output_stream_shard.h"
#include "korvel/framework/packet_type.h"
#include "korvel/framework/timestamp.h"

namespace korvel {

class InputStreamHandler;

// The sending end of one output stream of one node. After an invocation it
// works out the stream's new bound from the calculator's shard and delivers
// the shard's packets and, when the packets do not imply it, the bound to
// every consumer (mirror). It also forwards the header once per run and
// closes the stream.
//
// Takes no lock: the bound and the closed flag are atomics, and no consumer is
// called while either changes. Mirrors are added before the first run.
class OutputStreamManager {
 public:
  // One consumer: an input policy and the input id the stream has there.
  struct Mirror {
    InputStreamHandler* input_stream_handler;
    CollectionItemId id;
  };

  OutputStreamManager() = default;
  OutputStreamManager(const OutputStreamManager&) = delete;
  OutputStreamManager& operator=(const OutputStreamManager&) = delete;

  // Stores name and type (not owned), disables the offset, prepares a run.
  absl::Status Initialize(const std::string& name,
                          const PacketType* packet_type);
  // Resets header, bound and closed flag; errors go to `error_callback`.
  void PrepareForRun(std::function<void(absl::Status)> error_callback);

  const std::string& Name() const { return output_stream_spec_.name; }
  OutputStreamSpec* Spec() { return &output_stream_spec_; }

  // `input_stream_handler` must not be null.
  void AddMirror(InputStreamHandler* input_stream_handler, CollectionItemId id);
  // Applies the queue limit to every consumer's input.
  void SetMaxQueueSize(int max_queue_size);

  Timestamp NextTimestampBound() const;
  bool IsClosed() const;
  // Sends Done to every consumer, once.
  void Close();

  // Sends the header to every consumer; refused once the intro data is
  // locked.
  void PropagateHeader();
  void LockIntroData() { output_stream_spec_.locked_intro_data = true; }
  bool OffsetEnabled() const { return output_stream_spec_.offset_enabled; }
  TimestampDiff Offset() const { return output_stream_spec_.offset; }
  // Set by the node from the calculator contract.
  void SetOffset(TimestampDiff offset) {
    output_stream_spec_.offset_enabled = true;
    output_stream_spec_.offset = offset;
  }

  // The bound the stream has after an invocation at `input_timestamp` that
  // wrote `output_stream_shard`; Unset when the invocation changed nothing.
  Timestamp ComputeOutputTimestampBound(
      const OutputStreamShard& output_stream_shard,
      Timestamp input_timestamp) const;

  // Stores `next_timestamp_bound` (unless Unset) and delivers the shard's
  // packets and the bound to the consumers; empties the shard. The last
  // consumer receives the packets by move.
  void PropagateUpdatesToMirrors(Timestamp next_timestamp_bound,
                                 OutputStreamShard* output_stream_shard);

  // Prepares `output_stream_shard` for an invocation with this stream's
  // bound and closed flag.
  void ResetShard(OutputStreamShard* output_stream_shard);

 private:
  OutputStreamSpec output_stream_spec_;
  std::vector<Mirror> mirrors_;
  // Written by the producing node's invocations, which its output policy
  // serialises, and at the start and end of a run; read by any thread. Each
  // is read on its own: no reader needs the pair to agree.
  std::atomic<Timestamp> next_timestamp_bound_{Timestamp::Unset()};
  std::atomic<bool> closed_{false};
};

}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_OUTPUT_STREAM_MANAGER_H_
