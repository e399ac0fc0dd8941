/*
 * Lets code outside a graph read one of the graph's output streams. Initialize builds a private
 * input stream manager and a handler for that single stream and adds the handler as a mirror of
 * the stream's output stream manager. When the producer delivers packets or a bound, the handler
 * runs the notification callback installed by PrepareForRun, which leads to Notify.
 * OutputStreamObserver's Notify then drains the private queue into the packet callback in
 * timestamp order. The mutex and the `notifying_` flag make sure only one thread drains at a time.
 */
#include "korvel/framework/graph_output_stream.h"

#include <utility>
#include <vector>

#include "absl/strings/substitute.h"
#include "base/logging.h"
#include "util/task/status_builder.h"
#include "util/task/status_macros.h"

namespace korvel {
namespace internal {

// The order matters: the handler must exist and be bound to the initialized input stream manager
// before it is registered as a mirror, since the producer pushes into it from then on.
absl::Status GraphOutputStream::Initialize(
    const std::string& stream_name, const PacketType* packet_type,
    OutputStreamManager* output_stream_manager, bool observe_timestamp_bounds) {
  RET_CHECK(output_stream_manager);
  absl::StatusOr<std::shared_ptr<tool::TagMap>> tag_map =
      tool::TagMap::Create(std::vector<std::string>{stream_name});
  // The tag map holds exactly one entry, `stream_name`, so the stream is always id 0. A name that
  // the tag map rejects aborts the process instead of returning an error.
  CHECK_OK(tag_map.status());
  observe_timestamp_bounds_ = observe_timestamp_bounds;
  // There is no calculator context manager and the handler never runs in parallel, because this
  // handler only forwards notifications and never schedules a calculator.
  input_stream_handler_ = std::make_unique<GraphOutputStreamHandler>(
      *tag_map, /*cc_manager=*/nullptr, ostrel::OstrelOptions(),
      /*calculator_run_in_parallel=*/false);
  // With bounds on, bound-only updates also raise notifications, so Notify can report settled
  // bounds.
  input_stream_handler_->SetProcessTimestampBounds(observe_timestamp_bounds);
  input_stream_ = std::make_unique<InputStreamManager>();
  RETURN_IF_ERROR(input_stream_->Initialize(stream_name, packet_type,
                                            /*back_edge=*/false))
      .SetPrepend();
  RETURN_IF_ERROR(input_stream_handler_->InitializeInputStreamManagers(
      input_stream_.get()));
  // Id 0 matches the single entry of the tag map built above.
  output_stream_manager->AddMirror(input_stream_handler_.get(),
                                   CollectionItemId(0));
  return absl::OkStatus();
}

// Nothing waits for headers here, so the headers-ready callback does nothing. No node is ever
// scheduled, so the schedule callback is null.
void GraphOutputStream::PrepareForRun(
    std::function<void()> notification_callback,
    std::function<void(absl::Status)> error_callback) {
  input_stream_handler_->PrepareForRun(
      /*headers_ready_callback=*/[] {}, std::move(notification_callback),
      /*schedule_callback=*/nullptr, std::move(error_callback));
}

// Readiness is never queried, because Notify reads the input stream manager directly. Reaching
// this method aborts the process.
NodeReadiness GraphOutputStream::GraphOutputStreamHandler::GetNodeReadiness(
    Timestamp* min_stream_timestamp) {
  LOG(FATAL) << "GraphOutputStreamHandler::GetNodeReadiness should never be "
                "invoked.";
  return NodeReadiness::kNotReady;
}

// Packets are popped by Notify and never placed in an input set, so this method also aborts if
// called.
void GraphOutputStream::GraphOutputStreamHandler::FillInputSet(
    Timestamp input_timestamp, InputStreamShardSet* input_set) {
  LOG(FATAL) << "GraphOutputStreamHandler::FillInputSet should never be "
                "invoked.";
}

absl::Status OutputStreamObserver::Initialize(
    const std::string& stream_name, const PacketType* packet_type,
    std::function<absl::Status(const Packet&)> packet_callback,
    OutputStreamManager* output_stream_manager, bool observe_timestamp_bounds) {
  RET_CHECK(output_stream_manager);
  // The callback is stored before the base Initialize registers the mirror, so it is already set
  // when the first notification can arrive.
  packet_callback_ = std::move(packet_callback);
  return GraphOutputStream::Initialize(stream_name, packet_type,
                                       output_stream_manager,
                                       observe_timestamp_bounds);
}

absl::Status OutputStreamObserver::Notify() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Another thread is already draining, so this call returns at once and leaves the new data to
    // that thread's loop.
    if (notifying_) return absl::OkStatus();
    notifying_ = true;
  }
  // A failing callback ends this loop; the flag is cleared so that the next
  // notification delivers the rest instead of silencing the observer.
  auto stop_notifying = [this] {
    std::lock_guard<std::mutex> lock(mutex_);
    notifying_ = false;
  };
  while (true) {
    bool empty;
    const Timestamp min_timestamp = input_stream_->MinTimestampOrBound(&empty);
    if (empty) {
      // A Done bound ends the stream, so it is never reported as a settled bound.
      if (observe_timestamp_bounds_ && min_timestamp != Timestamp::Done()) {
        // A bound of 10 means no packet can come before 10, so 9 is settled and reported.
        // PostStream is reported as itself.
        const Timestamp settled = min_timestamp == Timestamp::PostStream()
                                      ? Timestamp::PostStream()
                                      : min_timestamp.PreviousAllowedInStream();
        // This skips a bound that has already been reported. It also skips a bound at or below the
        // last packet delivered.
        if (last_processed_ts_ < settled) {
          absl::Status status = packet_callback_(Packet().At(settled));
          if (!status.ok()) {
            stop_notifying();
            return util::StatusBuilder(std::move(status), KV_LOC);
          }
          last_processed_ts_ = settled;
        }
      }
      // The stream is checked again under the mutex before the flag is cleared. If data arrived
      // meanwhile, for example from a thread whose Notify returned early at the flag check, the
      // loop goes on and delivers it instead of leaving it queued.
      std::lock_guard<std::mutex> lock(mutex_);
      bool still_empty;
      if (input_stream_->MinTimestampOrBound(&still_empty) == min_timestamp &&
          still_empty) {
        notifying_ = false;
        return absl::OkStatus();
      }
      continue;
    }
    int num_packets_dropped = 0;
    bool stream_is_done = false;
    // The packet at the smallest timestamp is popped, so delivery stays in timestamp order.
    Packet packet = input_stream_->PopPacketAtTimestamp(
        min_timestamp, &num_packets_dropped, &stream_is_done);
    // The flag is cleared first, so the RET_CHECK's error return does not leave the observer
    // marked as draining.
    if (num_packets_dropped != 0) {
      stop_notifying();
      RET_CHECK_EQ(num_packets_dropped, 0) << absl::Substitute(
          "Dropped $0 packet(s) on input stream \"$1\".", num_packets_dropped,
          input_stream_->Name());
    }
    absl::Status status = packet_callback_(packet);
    if (!status.ok()) {
      stop_notifying();
      return util::StatusBuilder(std::move(status), KV_LOC);
    }
    // This records the packet's timestamp, so a later bound at or below it is not reported again.
    last_processed_ts_ = min_timestamp;
  }
}

}  // namespace internal
}  // namespace korvel
