#ifndef KORVEL_FRAMEWORK_CALCULATOR_NODE_H_
#define KORVEL_FRAMEWORK_CALCULATOR_NODE_H_

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "korvel/framework/calculator.pb.h"
#include "korvel/framework/calculator_base.h"
#include "korvel/framework/calculator_context.h"
#include "korvel/framework/calculator_context_manager.h"
#include "korvel/framework/calculator_state.h"
#include "korvel/framework/counter_factory.h"
#include "korvel/framework/input_side_packet_handler.h"
#include "korvel/framework/input_stream_handler.h"
#include "korvel/framework/input_stream_manager.h"
#include "korvel/framework/output_side_packet_impl.h"
#include "korvel/framework/output_stream_handler.h"
#include "korvel/framework/output_stream_manager.h"
#include "korvel/framework/packet.h"
#include "korvel/framework/packet_type.h"
#include "korvel/framework/profiling_context.h"
#include "korvel/framework/timestamp.h"
#include "korvel/framework/validated_graph_config.h"

namespace korvel {

namespace internal {
class SchedulerQueue;
}  // namespace internal

// The runtime wrapper around one calculator of a graph run. The graph makes
// one node per calculator (and per packet generator that runs as a node),
// initialises it once, prepares it before every run and cleans it up after.
// During a run the scheduler queues drive it through OpenNode, ProcessNode
// and CloseNode on executor threads. A node is a source when it has no input
// streams and at least one output stream.
//
// Thread-safety: the status mutex guards the status, the in-flight count,
// the scheduling state and the readiness flags; it is never held while the
// calculator, a handler or a callback runs. Up to max_in_flight ProcessNode
// calls of one node run at once, each on its own context.
class CalculatorNode {
 public:
  CalculatorNode();
  CalculatorNode(const CalculatorNode&) = delete;
  CalculatorNode& operator=(const CalculatorNode&) = delete;

  // Once per graph. The three arrays are the graph's flat arrays; the node
  // uses the slices its node type information selects. `buffer_size_hint`
  // receives the configured hint.
  absl::Status Initialize(const ValidatedGraphConfig* validated_graph,
                          NodeTypeInfo::NodeRef node_ref,
                          InputStreamManager* input_stream_managers,
                          OutputStreamManager* output_stream_managers,
                          OutputSidePacketImpl* output_side_packets,
                          int* buffer_size_hint,
                          std::shared_ptr<ProfilingContext> profiling_context);

  // Before every run: makes the calculator and wires the callbacks.
  absl::Status PrepareForRun(
      const std::map<std::string, Packet>& all_side_packets,
      const std::map<std::string, Packet>& service_packets,
      std::function<void()> ready_for_open_callback,
      std::function<void()> source_node_opened_callback,
      std::function<void(CalculatorContext*)> schedule_callback,
      std::function<void(absl::Status)> error_callback,
      CounterFactory* counter_factory);

  void SetQueueSizeCallbacks(
      InputStreamManager::QueueSizeCallback becomes_full_callback,
      InputStreamManager::QueueSizeCallback becomes_not_full_callback);
  void SetMaxInputStreamQueueSize(int max_queue_size);
  // Not allowed once the node is opened.
  void SetExecutor(const std::string& executor);

  bool ReadyForOpen() const;
  // Active or closed.
  bool Active() const;
  bool Closed() const;

  // After a run, with the run's final status: closes a node that was opened
  // and never closed, drops the calculator and the contexts.
  void CleanupAfterRun(const absl::Status& graph_status);

  // Run-time operations, called by the scheduler and its queues.
  absl::Status OpenNode();
  void NodeOpened();
  void ActivateNode();
  absl::Status ProcessNode(CalculatorContext* calculator_context);
  absl::Status CloseNode(const absl::Status& graph_status,
                         bool graph_run_ended);
  bool TryToBeginScheduling();
  void EndScheduling();
  void CheckIfBecameReady();
  Timestamp SourceProcessOrder(const CalculatorContext* cc) const;

  const std::string& DebugName() const { return name_; }
  // Whether the calculator's last call returned quickly (see
  // SchedulerQueue::OutsideCodeScope); false until it was called.
  bool CallsAreQuick() const {
    return quick_calls_.load(std::memory_order_relaxed);
  }
  bool IsSource() const {
    return input_stream_handler_->NumInputStreams() == 0 &&
           output_stream_handler_->NumOutputStreams() != 0;
  }
  int source_layer() const { return source_layer_; }
  int Id() const {
    return node_type_info_ ? node_type_info_->Node().index : -1;
  }
  const std::string& Executor() const { return executor_; }
  const CalculatorState& GetCalculatorState() const {
    return *calculator_state_;
  }
  const CalculatorContract& Contract() const {
    return node_type_info_->Contract();
  }
  CalculatorContext* GetDefaultCalculatorContext() const {
    return calculator_context_manager_.GetDefaultCalculatorContext();
  }
  internal::SchedulerQueue* GetSchedulerQueue() const {
    return scheduler_queue_;
  }
  void SetSchedulerQueue(internal::SchedulerQueue* queue) {
    scheduler_queue_ = queue;
  }

 private:
  enum NodeStatus {
    kStateUninitialized = 0,
    kStatePrepared = 1,
    kStateOpened = 2,
    kStateActive = 3,
    kStateClosed = 4,
  };
  // The scheduling word: the loop's state in the low bits, whether the node
  // is opened or active, and the invocations in flight from bit 8 up.
  enum SchedulingBits : uint32_t {
    kIdle = 0,
    kScheduling = 1,
    kSchedulingPending = 2,
    kSchedulingStateMask = 3,
    kOpenedBit = 4,
    kActiveBit = 8,
    kOneInFlight = 1 << 8,
  };
  static uint32_t WithState(uint32_t word, uint32_t state) {
    return (word & ~uint32_t{kSchedulingStateMask}) | state;
  }
  static int InFlight(uint32_t word) {
    return static_cast<int>(word / kOneInFlight);
  }

  absl::Status InitializeOutputSidePackets(
      const PacketTypeSet& output_side_packet_types,
      OutputSidePacketImpl* output_side_packets);
  absl::Status InitializeInputSidePackets(
      OutputSidePacketImpl* output_side_packets);
  absl::Status InitializeOutputStreamHandler(
      const ostrel::OutputStreamHandlerConfig& handler_config,
      const PacketTypeSet& output_stream_types);
  absl::Status InitializeInputStreamHandler(
      const ostrel::InputStreamHandlerConfig& handler_config,
      const PacketTypeSet& input_stream_types);
  absl::Status InitializeOutputStreams(
      OutputStreamManager* output_stream_managers);
  absl::Status InitializeInputStreams(
      InputStreamManager* input_stream_managers,
      OutputStreamManager* output_stream_managers);
  absl::Status ConnectShardsToStreams(CalculatorContext* calculator_context);
  void InputStreamHeadersReady();
  void InputSidePacketsReady();
  // Schedules invocations while the node stays ready; entered in the
  // scheduling state with the number of invocations it may start.
  void SchedulingLoop(int max_allowance);
  bool OutputsAreConstant(CalculatorContext* cc);
  void CloseInputStreams();
  void CloseOutputStreams(OutputStreamShardSet* outputs);
  // Runs `method` of the calculator with `cc` as the thread's current
  // context, as code outside the framework (see SchedulerQueue).
  absl::Status CallCalculator(
      absl::Status (CalculatorBase::*method)(CalculatorContext*),
      CalculatorContext* cc);

  std::unique_ptr<CalculatorBase> calculator_;
  std::unique_ptr<CalculatorState> calculator_state_;
  std::string name_;
  std::string executor_;
  int source_layer_ = 0;

  // A plain mutex, like the other per-node locks, so it stays out of the
  // process's mutex deadlock detection; the invocation path does not take it.
  mutable std::mutex status_mutex_;
  NodeStatus status_ ABSL_GUARDED_BY(status_mutex_) = kStateUninitialized;
  // Mirrors `status_ == kStateClosed` for lock-free reads.
  std::atomic<bool> closed_{false};
  // See CallsAreQuick.
  std::atomic<bool> quick_calls_{false};
  int max_in_flight_ = 1;
  // See SchedulingBits. Changed only by compare-and-swap, so every change
  // sees the stream updates made before the previous one: a thread that
  // finds the loop running marks it pending, and the loop looks again. The
  // status bits mirror `status_` and change under the status mutex.
  std::atomic<uint32_t> scheduling_{0};
  std::function<void()> ready_for_open_callback_;
  std::function<void()> source_node_opened_callback_;
  bool input_stream_headers_ready_called_ ABSL_GUARDED_BY(status_mutex_) =
      false;
  bool input_side_packets_ready_called_ ABSL_GUARDED_BY(status_mutex_) = false;
  bool input_stream_headers_ready_ ABSL_GUARDED_BY(status_mutex_) = false;
  bool input_side_packets_ready_ ABSL_GUARDED_BY(status_mutex_) = false;

  CalculatorContextManager calculator_context_manager_;
  std::shared_ptr<ProfilingContext> profiling_context_;
  std::unique_ptr<PacketTypeSet> input_side_packet_types_;
  InputSidePacketHandler input_side_packet_handler_;
  std::unique_ptr<OutputSidePacketSet> output_side_packets_;
  std::unique_ptr<InputStreamHandler> input_stream_handler_;
  std::unique_ptr<OutputStreamHandler> output_stream_handler_;
  bool needs_to_close_ = false;
  internal::SchedulerQueue* scheduler_queue_ = nullptr;
  const ValidatedGraphConfig* validated_graph_ = nullptr;
  const NodeTypeInfo* node_type_info_ = nullptr;
};

}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_CALCULATOR_NODE_H_
