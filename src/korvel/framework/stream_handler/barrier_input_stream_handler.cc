/*
 * Runs a node whenever every input holds a packet, pairing queue heads regardless of their
 * timestamps. GetNodeReadiness scans the streams, and FillInputSet then pops one packet from each.
 */
#include "korvel/framework/stream_handler/barrier_input_stream_handler.h"

#include <algorithm>
#include <utility>

#include "base/logging.h"

namespace korvel {

REGISTER_INPUT_STREAM_HANDLER(BarrierInputStreamHandler);

void BarrierInputStreamHandler::PrepareForRun(
    std::function<void()> headers_ready_callback,
    std::function<void()> notification_callback,
    std::function<void(CalculatorContext*)> schedule_callback,
    std::function<void(absl::Status)> error_callback) {
  InputStreamHandler::PrepareForRun(
      std::move(headers_ready_callback), std::move(notification_callback),
      std::move(schedule_callback), std::move(error_callback));
  // Turns off timestamp ordering on every stream, so packets may arrive in any timestamp order.
  for (InputStreamManager* stream : input_stream_managers_) {
    stream->DisableTimestamps();
  }
}

// Reports the lowest head timestamp: heads 10 and 3 give kReadyForProcess at 3. An empty input
// that is not done still lowers the minimum with its bound, but the result is kNotReady.
NodeReadiness BarrierInputStreamHandler::GetNodeReadiness(
    Timestamp* min_stream_timestamp) {
  *min_stream_timestamp = Timestamp::Done();
  bool all_available = true;
  for (InputStreamManager* stream : input_stream_managers_) {
    bool empty;
    const Timestamp stream_timestamp = stream->MinTimestampOrBound(&empty);
    if (empty) {
      // One finished input closes the node even if other inputs still hold packets.
      if (stream_timestamp == Timestamp::Done()) {
        *min_stream_timestamp = Timestamp::Done();
        return NodeReadiness::kReadyForClose;
      }
      all_available = false;
    }
    *min_stream_timestamp = std::min(*min_stream_timestamp, stream_timestamp);
  }
  // With no inputs the minimum stays Done, so at least one input is required.
  CHECK_NE(*min_stream_timestamp, Timestamp::Done());
  return all_available ? NodeReadiness::kReadyForProcess
                       : NodeReadiness::kNotReady;
}

void BarrierInputStreamHandler::FillInputSet(Timestamp input_timestamp,
                                             InputStreamShardSet* input_set) {
  CHECK(input_timestamp.IsAllowedInStream());
  CHECK(input_set);
  for (CollectionItemId id = input_stream_managers_.BeginId();
       id < input_stream_managers_.EndId(); ++id) {
    bool stream_is_done = false;
    // Pops the head of each stream without looking at input_timestamp, so the packets may carry
    // different timestamps.
    Packet current_packet =
        input_stream_managers_.Get(id)->PopQueueHead(&stream_is_done);
    input_set->Get(id).AddPacket(std::move(current_packet), stream_is_done);
  }
}

}  // namespace korvel
