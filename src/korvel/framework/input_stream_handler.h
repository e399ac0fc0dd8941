#ifndef KORVEL_FRAMEWORK_INPUT_STREAM_HANDLER_H_
#define KORVEL_FRAMEWORK_INPUT_STREAM_HANDLER_H_

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "korvel/framework/calculator_context.h"
#include "korvel/framework/calculator_context_manager.h"
#include "korvel/framework/collection.h"
#include "korvel/framework/collection_item_id.h"
#include "korvel/framework/input_stream_manager.h"
#include "korvel/framework/input_stream_shard.h"
#include "korvel/framework/ostrel_options.pb.h"
#include "korvel/framework/packet.h"
#include "korvel/framework/registration.h"
#include "korvel/framework/tag_map.h"
#include "korvel/framework/timestamp.h"

namespace korvel {

// The answer of an input policy's readiness query.
enum class NodeReadiness {
  kNotReady = 0,
  kReadyForProcess = 1,
  kReadyForClose = 2,
};

// A node's input policy: sits between the node's input stream managers and
// the node, stores what upstream delivers, and decides which packets form
// one invocation. Subclasses implement the decision (GetNodeReadiness) and
// the fill (FillInputSet).
//
// AddPackets, MovePackets, SetNextTimestampBound and SetHeader run on producer
// threads, concurrently with each other and with the node's scheduling.
// ScheduleInvocations runs on one thread at a time (the node's scheduling
// loop). No callback is invoked while a handler lock is held.
class InputStreamHandler {
 public:
  using InputStreamManagerSet = internal::Collection<InputStreamManager*>;

  // A group of input streams released together: the node may run at
  // timestamp t when every stream of the set either holds its packet at t or
  // has moved its bound past t.
  class SyncSet {
   public:
    SyncSet(InputStreamHandler* input_stream_handler,
            std::vector<CollectionItemId> stream_ids);

    // Forgets the last processed timestamp.
    void PrepareForRun();
    // Whether the set can run and at which timestamp; on kNotReady,
    // `min_stream_timestamp` receives the lowest timestamp any stream may
    // still bring.
    NodeReadiness GetReadiness(Timestamp* min_stream_timestamp);
    Timestamp LastProcessed() const { return last_processed_ts_; }
    // Moves each stream's packet at `input_timestamp` (or an empty packet
    // carrying its bound) into the shards.
    void FillInputSet(Timestamp input_timestamp, InputStreamShardSet* input_set);
    // Gives each stream's shard an empty packet just before what the stream
    // may still deliver; pops nothing.
    void FillInputBounds(InputStreamShardSet* input_set);

   private:
    InputStreamHandler* input_stream_handler_;
    std::vector<CollectionItemId> stream_ids_;
    Timestamp last_processed_ts_ = Timestamp::Unset();
  };

  InputStreamHandler(std::shared_ptr<tool::TagMap> tag_map,
                     CalculatorContextManager* calculator_context_manager,
                     const ostrel::OstrelOptions& options,
                     bool calculator_run_in_parallel);
  virtual ~InputStreamHandler() = default;
  InputStreamHandler(const InputStreamHandler&) = delete;
  InputStreamHandler& operator=(const InputStreamHandler&) = delete;

  // Points entry `id` at flat_input_stream_managers + id. Always OK.
  absl::Status InitializeInputStreamManagers(
      InputStreamManager* flat_input_stream_managers);
  int NumInputStreams() const { return input_stream_managers_.NumEntries(); }

  // Names each shard after its stream and copies the stream headers in.
  absl::Status SetupInputShards(InputStreamShardSet* input_shards);
  void UpdateInputShardHeaders(InputStreamShardSet* input_shards);

  // Stores the callbacks and resets every stream for a new run.
  virtual void PrepareForRun(
      std::function<void()> headers_ready_callback,
      std::function<void()> notification_callback,
      std::function<void(CalculatorContext*)> schedule_callback,
      std::function<void(absl::Status)> error_callback);

  // Queues packets on input `id`; an error goes to the error callback, a
  // queue that became non-empty to the notification callback.
  virtual void AddPackets(CollectionItemId id, const std::list<Packet>& packets);
  virtual void MovePackets(CollectionItemId id, std::list<Packet>* packets);
  void SetNextTimestampBound(CollectionItemId id, Timestamp bound);
  // Stores a header; the last non-back-edge header calls headers-ready.
  void SetHeader(CollectionItemId id, const Packet& header);

  void SetQueueSizeCallbacks(
      InputStreamManager::QueueSizeCallback becomes_full_callback,
      InputStreamManager::QueueSizeCallback becomes_not_full_callback);
  void SetMaxQueueSize(int max_queue_size);
  void SetMaxQueueSize(CollectionItemId id, int max_queue_size);

  virtual int SyncSetCount() { return 1; }

  // Turns what is ready into at most `max_allowance` scheduled invocations.
  // Returns whether one was scheduled; `input_bound` receives the lowest
  // timestamp the inputs may still bring when nothing more is ready.
  bool ScheduleInvocations(int max_allowance, Timestamp* input_bound);

  // Fills the inputs just before running, for policies with late
  // preparation; otherwise nothing.
  void FinalizeInputSet(Timestamp timestamp, InputStreamShardSet* input_set);
  // Pops the context's current input timestamp and its consumed packets.
  void ClearCurrentInputs(CalculatorContext* calculator_context);
  // Closes every input stream.
  void Close();

  // Rejects batching with parallel execution or late preparation, and sizes
  // below 1.
  absl::Status SetBatchSize(int batch_size);
  void SetProcessTimestampBounds(bool process_ts) {
    process_timestamps_ = process_ts;
  }
  bool ProcessTimestampBounds() const { return process_timestamps_; }
  int UnsetHeaderCount() const {
    return unset_header_count_.load(std::memory_order_relaxed);
  }
  // The verdict on the options this policy was built with (batch size,
  // queue sizes). The registry refuses to hand out a policy whose verdict is
  // not OK, so a node never runs with rejected options.
  const absl::Status& InitializationStatus() const {
    return initialization_status_;
  }

 protected:
  // Decides whether the node can run and at which timestamp.
  virtual NodeReadiness GetNodeReadiness(Timestamp* min_stream_timestamp) = 0;
  // Moves the packets for `input_timestamp` into the shards.
  virtual void FillInputSet(Timestamp input_timestamp,
                            InputStreamShardSet* input_set) = 0;

  // Called by constructors of policies whose options are invalid.
  void SetInitializationStatus(absl::Status status) {
    if (initialization_status_.ok()) initialization_status_ = std::move(status);
  }

  InputStreamManagerSet input_stream_managers_;
  CalculatorContextManager* const calculator_context_manager_;
  const ostrel::OstrelOptions options_;
  const bool calculator_run_in_parallel_;
  bool late_preparation_ = false;

 private:
  template <typename Packets>
  void AddOrMovePackets(CollectionItemId id, Packets packets);
  void ReportStatus(absl::Status status);

  bool prepared_context_for_close_ = false;
  std::function<void()> notification_;
  std::function<void(CalculatorContext*)> schedule_callback_;
  std::function<void(absl::Status)> error_callback_;
  int batch_size_ = 1;
  bool process_timestamps_ = false;
  std::function<void()> headers_ready_callback_;
  std::atomic<int> unset_header_count_{0};
  absl::Status initialization_status_;
};

// Input policies by registered name. A lookup fails with the policy's
// InitializationStatus when its options are rejected.
using InputStreamHandlerRegistry = GlobalFactoryRegistry<
    absl::StatusOr<std::unique_ptr<InputStreamHandler>>,
    std::shared_ptr<tool::TagMap>, CalculatorContextManager*,
    const ostrel::OstrelOptions&, bool>;

}  // namespace korvel

// Registers input policy `name` under its class name.
#define REGISTER_INPUT_STREAM_HANDLER(name)                                  \
  KORVEL_REGISTER_FACTORY_FUNCTION_QUALIFIED(                               \
      ::korvel::InputStreamHandlerRegistry, input_handler_registration, name, \
      [](std::shared_ptr<::korvel::tool::TagMap> tag_map,                    \
         ::korvel::CalculatorContextManager* cc_manager,                     \
         const ::ostrel::OstrelOptions& options, bool run_in_parallel)       \
          -> absl::StatusOr<std::unique_ptr<::korvel::InputStreamHandler>> { \
        auto handler = std::make_unique<name>(std::move(tag_map), cc_manager, \
                                              options, run_in_parallel);     \
        if (!handler->InitializationStatus().ok()) {                         \
          return handler->InitializationStatus();                            \
        }                                                                    \
        return std::unique_ptr<::korvel::InputStreamHandler>(                \
            std::move(handler));                                             \
      })

#endif  // KORVEL_FRAMEWORK_INPUT_STREAM_HANDLER_H_
