#ifndef KORVEL_FRAMEWORK_GRAPH_OUTPUT_STREAM_H_
#define KORVEL_FRAMEWORK_GRAPH_OUTPUT_STREAM_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "korvel/framework/input_stream_handler.h"
#include "korvel/framework/input_stream_manager.h"
#include "korvel/framework/output_stream_manager.h"
#include "korvel/framework/packet.h"
#include "korvel/framework/packet_type.h"
#include "korvel/framework/timestamp.h"

namespace korvel {
namespace internal {

// A private consumer of one output stream of a graph, through which code
// outside the graph reads the stream. It is one more mirror of the stream's
// output stream manager, with its own input stream manager and handler, and
// its queue takes no part in throttling.
class GraphOutputStream {
 public:
  virtual ~GraphOutputStream() = default;

  // `output_stream_manager` is the stream's producer; not owned.
  absl::Status Initialize(const std::string& stream_name,
                          const PacketType* packet_type,
                          OutputStreamManager* output_stream_manager,
                          bool observe_timestamp_bounds = false);

  // Before every run. `notification_callback` runs on the thread that
  // delivered packets or a bound to the stream.
  void PrepareForRun(std::function<void()> notification_callback,
                     std::function<void(absl::Status)> error_callback);

  // Delivers what arrived; called through the notification callback.
  virtual absl::Status Notify() = 0;
  // Called by the graph, under its error mutex, when it records an error.
  virtual void NotifyError() = 0;

  InputStreamManager* input_stream() { return input_stream_.get(); }

 protected:
  // The input policy of the private consumer: it only forwards
  // notifications; packets are taken by Notify.
  class GraphOutputStreamHandler : public InputStreamHandler {
   public:
    GraphOutputStreamHandler(std::shared_ptr<tool::TagMap> tag_map,
                             CalculatorContextManager* cc_manager,
                             const ostrel::OstrelOptions& options,
                             bool calculator_run_in_parallel)
        : InputStreamHandler(std::move(tag_map), cc_manager, options,
                             calculator_run_in_parallel) {}

   protected:
    NodeReadiness GetNodeReadiness(Timestamp* min_stream_timestamp) override;
    void FillInputSet(Timestamp input_timestamp,
                      InputStreamShardSet* input_set) override;
  };

  bool observe_timestamp_bounds_ = false;
  std::mutex mutex_;
  bool notifying_ ABSL_GUARDED_BY(mutex_) = false;
  // The last packet or bound handed to the callback.
  Timestamp last_processed_ts_ = Timestamp::Unstarted();
  std::unique_ptr<InputStreamHandler> input_stream_handler_;
  std::unique_ptr<InputStreamManager> input_stream_;
};

// Calls a packet callback for every packet of the stream, in timestamp
// order, on the thread that delivered it; with observe_timestamp_bounds also
// an empty packet for each settled bound. At most one thread runs the
// callback of one observer at a time; the callback runs without any lock of
// the observer held.
class OutputStreamObserver : public GraphOutputStream {
 public:
  absl::Status Initialize(
      const std::string& stream_name, const PacketType* packet_type,
      std::function<absl::Status(const Packet&)> packet_callback,
      OutputStreamManager* output_stream_manager,
      bool observe_timestamp_bounds = false);

  // A failing callback ends delivery for this call and returns its error;
  // the next notification delivers again.
  absl::Status Notify() override;
  void NotifyError() override {}

 private:
  std::function<absl::Status(const Packet&)> packet_callback_;
};

}  // namespace internal
}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_GRAPH_OUTPUT_STREAM_H_
