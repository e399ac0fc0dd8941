#ifndef KORVEL_FRAMEWORK_CALCULATOR_GRAPH_H_
#define KORVEL_FRAMEWORK_CALCULATOR_GRAPH_H_

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/base/optimization.h"
#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "korvel/framework/calculator.pb.h"
#include "korvel/framework/calculator_node.h"
#include "korvel/framework/counter_factory.h"
#include "korvel/framework/executor.h"
#include "korvel/framework/graph_output_stream.h"
#include "korvel/framework/graph_service_manager.h"
#include "korvel/framework/input_stream_manager.h"
#include "korvel/framework/output_side_packet_impl.h"
#include "korvel/framework/output_stream_manager.h"
#include "korvel/framework/output_stream_shard.h"
#include "korvel/framework/packet.h"
#include "korvel/framework/packet_generator_graph.h"
#include "korvel/framework/packet_type.h"
#include "korvel/framework/profiling_context.h"
#include "korvel/framework/scheduler.h"
#include "korvel/framework/thread_pool_executor.pb.h"
#include "korvel/framework/validated_graph_config.h"

namespace korvel {

struct GpuSharedData;

// The running dataflow graph. It owns the validated configuration, the
// executors, the packet-generator graph, every stream, side packet, node and
// observer, and the scheduler that runs the nodes.
//
// Use: Initialize once; attach observers; StartRun; add packets to the graph
// input streams (blocking while an input is throttled); WaitUntilIdle, or
// close the graph input streams and WaitUntilDone. Destroying a running graph
// cancels the run, waits for it and joins the worker threads.
//
// Thread-safety: Initialize, ObserveOutputStream, StartRun and the destructor
// must not run concurrently with anything else on the graph. Adds (also to
// the same input), closes, WaitUntilIdle and WaitUntilDone may be called from
// several threads at once. Errors of a run are recorded from any thread.
//
// Re-entrancy: an observer runs inside the graph's own work (a worker's task,
// or the add that delivered its packet). It may add packets, but must not
// wait for its graph or destroy it: the graph cannot become idle, nor end
// its run, while the observer runs. WaitUntilIdle and WaitUntilDone called
// from an observer of the same graph fail at once with FAILED_PRECONDITION;
// destroying the graph from one of its observers is a fatal error.
class CalculatorGraph {
 public:
  enum class GraphInputStreamAddMode {
    // An add to a throttled graph input blocks until it is unthrottled.
    WAIT_TILL_NOT_FULL = 0,
  };

  CalculatorGraph();
  virtual ~CalculatorGraph();

  CalculatorGraph(const CalculatorGraph&) = delete;
  CalculatorGraph& operator=(const CalculatorGraph&) = delete;

  // Validates `config` and initialises the graph from it. Returns after the
  // packet generators whose inputs are available have run.
  absl::Status Initialize(
      ostrel::CalculatorGraphConfig config,
      const std::map<std::string, Packet>& side_packets = {});
  // The same from an already validated configuration (taken over).
  absl::Status Initialize(
      std::unique_ptr<ValidatedGraphConfig> validated_graph,
      const std::map<std::string, Packet>& side_packets);

  // Calls `packet_callback` for every packet of the output stream, on the
  // thread that delivered it. Attach before StartRun: fails while a run is
  // in progress.
  absl::Status ObserveOutputStream(
      const std::string& stream_name,
      std::function<absl::Status(const Packet&)> packet_callback,
      bool observe_timestamp_bounds = false);

  // Prepares a run and starts it; returns without waiting. Fails while a
  // run is in progress (until WaitUntilDone has ended it).
  absl::Status StartRun(
      const std::map<std::string, Packet>& extra_side_packets,
      const std::map<std::string, Packet>& stream_headers = {});

  // Starts a run of a graph without graph input streams and waits for its
  // end.
  virtual absl::Status Run(
      const std::map<std::string, Packet>& extra_side_packets = {});

  // Adds one packet to a graph input stream, blocking while the input is
  // throttled. Fails outside a run, after an error of the run, and for an
  // empty packet. Timestamps of one input must increase from add to add.
  absl::Status AddPacketToInputStream(const std::string& stream_name,
                                      const Packet& packet);
  absl::Status AddPacketToInputStream(const std::string& stream_name,
                                      Packet&& packet);

  // Ends a graph input stream for the rest of the run: its consumers see its
  // packets, then no more. Later adds to it fail; closing it again does
  // nothing. Fails outside a run and for a name that is not a graph input
  // stream. Once every graph input stream is closed the run ends when its
  // nodes are done, which WaitUntilDone waits for.
  absl::Status CloseInputStream(const std::string& stream_name);
  // Closes every graph input stream; fails outside a run.
  absl::Status CloseAllInputStreams();

  // Blocks until every node is idle; returns the run's errors so far (they
  // stay recorded). The run goes on. Fails at once from an observer of this
  // graph.
  absl::Status WaitUntilIdle();
  // Blocks until the run has ended, ends it and returns its result. A run
  // with graph input streams ends only after they are all closed (or on an
  // error). Fails at once from an observer of this graph.
  absl::Status WaitUntilDone();

  // True when the calling thread is running one of this graph's observers.
  bool InObserverCallback() const;

  // The first errors of the current run combined under `error_prefix`;
  // false when there are none.
  bool GetCombinedErrors(const std::string& error_prefix,
                         absl::Status* error_status);
  bool GetCombinedErrors(absl::Status* error_status);

  // Records an error of the run; safe from any thread.
  void RecordError(const absl::Status& error);

  bool HasError() const { return has_error_; }

  // Used by the scheduler.
  bool IsNodeThrottled(int node_id);
  // Relieves a throttling deadlock: raises the limit of every full stream,
  // or reports it. Does nothing, and returns false, unless every queue is
  // idle and no add is on its way, at the time of the call.
  bool UnthrottleSources();
  bool GraphInputStreamsClosed() const {
    return num_closed_graph_input_streams_ == graph_input_streams_.size();
  }

  const ostrel::CalculatorGraphConfig& Config() const {
    return validated_graph_->Config();
  }

 private:
  // The producing end of one graph input stream, and the id its virtual
  // source node has in the throttling.
  class GraphInputStream {
   public:
    GraphInputStream(OutputStreamManager* manager, int node_id)
        : manager_(manager), node_id_(node_id) {
      shard_.SetSpec(manager_->Spec());
    }

    void PrepareForRun(std::function<void(absl::Status)> error_callback) {
      manager_->PrepareForRun(std::move(error_callback));
    }
    void SetHeader(const Packet& header);
    void AddPacket(const Packet& packet) { shard_.AddPacket(packet); }
    void AddPacket(Packet&& packet) { shard_.AddPacket(std::move(packet)); }
    void PropagateUpdatesToMirrors();
    // Propagates what is queued and closes the stream; false, doing nothing,
    // when it was closed already.
    bool Close();
    bool IsClosed() const { return manager_->IsClosed(); }

    const std::string& GetName() const { return manager_->Name(); }
    int node_id() const { return node_id_; }
    // Serialises adds to this input: the shard is not thread-safe.
    absl::Mutex& add_mutex() { return add_mutex_; }

   private:
    OutputStreamManager* const manager_;
    const int node_id_;
    absl::Mutex add_mutex_;
    OutputStreamShard shard_;
  };

  // When status handlers run relative to a run.
  enum class GraphRunState { PRE_RUN, POST_RUN };

  template <typename PacketT>
  absl::Status AddPacketToInputStreamInternal(const std::string& stream_name,
                                              PacketT&& packet);
  // Closes `stream` unless it is closed; tells the scheduler when it was the
  // last open one.
  void CloseGraphInputStream(GraphInputStream* stream);

  // FAILED_PRECONDITION naming `operation` when called from an observer of
  // this graph; OK otherwise.
  absl::Status RefuseWaitFromObserver(const char* operation) const;

  absl::Status InitializeExecutors();
  absl::Status InitializePacketGeneratorGraph(
      const std::map<std::string, Packet>& side_packets);
  absl::Status InitializeStreams();
  absl::Status InitializeCalculatorNodes();
  absl::Status InitializePacketGeneratorNodes(
      const std::vector<int>& non_scheduled_generators);
  // Appends a node for `node_ref` to nodes_, even when it then fails to
  // initialize; on success fixes up a legacy GPU node's contract.
  // `buffer_size_hint` receives the node's queue size hint.
  absl::Status AddNode(NodeTypeInfo::NodeRef node_ref, int* buffer_size_hint);
  absl::Status SetExecutorInternal(const std::string& name,
                                   std::shared_ptr<Executor> executor);
  absl::Status InitializeDefaultExecutor(
      const ostrel::ThreadPoolExecutorOptions* default_executor_options,
      bool use_application_thread);
  absl::Status CreateDefaultThreadPool(
      const ostrel::ThreadPoolExecutorOptions* default_executor_options,
      int num_threads);

  absl::Status PrepareForRun(
      const std::map<std::string, Packet>& extra_side_packets,
      const std::map<std::string, Packet>& stream_headers);
  void ScheduleAllOpenableNodes();
  void UpdateThrottledNodes(InputStreamManager* stream, bool* stream_was_full);
  void CallStatusHandlers(GraphRunState graph_run_state,
                          const absl::Status& status);
  void CleanupAfterRun(absl::Status* status);

  // Services and the legacy "gpu_shared" side packet.
  absl::Status PrepareServices();
  absl::Status MaybeSetUpGpuServiceFromLegacySidePacket(Packet legacy_sp);
  absl::Status PrepareGpu();
  std::map<std::string, Packet> MaybeCreateLegacyGpuSidePacket(
      Packet legacy_sp);
  // Nodes that take the legacy "GPU_SHARED" side packet require the GPU
  // service.
  void MaybeFixupLegacyGpuNodeContract(CalculatorNode& node);

  // The legacy GPU object a run made for the "gpu_shared" side packet.
  std::unique_ptr<GpuSharedData> legacy_gpu_shared_;
  bool initialized_ = false;
  PacketType any_packet_type_;
  std::unique_ptr<ValidatedGraphConfig> validated_graph_;
  PacketGeneratorGraph packet_generator_graph_;
  bool has_sources_ = false;
  std::unique_ptr<InputStreamManager[]> input_stream_managers_;
  std::unique_ptr<OutputStreamManager[]> output_stream_managers_;
  std::unique_ptr<OutputSidePacketImpl[]> output_side_packets_;
  std::vector<std::unique_ptr<CalculatorNode>> nodes_;
  bool packet_generator_nodes_added_ = false;
  std::vector<std::shared_ptr<internal::GraphOutputStream>>
      graph_output_streams_;
  // Read at every scheduling of every node, written only at the start of a
  // run and when throttling changes; kept off the cache line that every host
  // add writes (the mutex and adds_in_flight_ below).
  int max_queue_size_ = -1;
  // How many entries of full_input_streams_ are not empty; written under the
  // mutex, read without it as a fast test.
  std::atomic<int> num_throttled_nodes_{0};

  alignas(ABSL_CACHELINE_SIZE) absl::Mutex full_input_streams_mutex_;
  GraphInputStreamAddMode graph_input_stream_add_mode_
      ABSL_GUARDED_BY(full_input_streams_mutex_) =
          GraphInputStreamAddMode::WAIT_TILL_NOT_FULL;
  // Entry i: the full input streams that throttle node i (calculators, then
  // one entry per graph input stream). Empty outside a run.
  std::vector<absl::flat_hash_set<InputStreamManager*>> full_input_streams_
      ABSL_GUARDED_BY(full_input_streams_mutex_);
  // Graph input adds between their throttle test and the end of their
  // propagation. Raised under the mutex; while positive the graph is not
  // stuck, whatever the scheduler queues say (see UnthrottleSources).
  std::atomic<int> adds_in_flight_{0};

  alignas(ABSL_CACHELINE_SIZE)
      absl::flat_hash_map<std::string, std::unique_ptr<GraphInputStream>>
          graph_input_streams_;
  std::unique_ptr<CounterFactory> counter_factory_;
  std::map<std::string, std::shared_ptr<Executor>> executors_;
  std::map<std::string, Packet> current_run_side_packets_;
  GraphServiceManager service_manager_;

  absl::Mutex error_mutex_;
  std::vector<absl::Status> errors_ ABSL_GUARDED_BY(error_mutex_);
  // Errors recorded beyond the kept ones, and their common code (UNKNOWN
  // when they differ).
  int64_t num_dropped_errors_ ABSL_GUARDED_BY(error_mutex_) = 0;
  absl::StatusCode dropped_errors_code_ ABSL_GUARDED_BY(error_mutex_) =
      absl::StatusCode::kOk;
  bool use_application_thread_ = false;
  std::atomic<bool> has_error_{false};
  // From a successful StartRun to the end of that run.
  std::atomic<bool> run_active_{false};
  std::atomic<unsigned int> num_closed_graph_input_streams_{0};
  std::shared_ptr<ProfilingContext> profiling_context_;
  internal::Scheduler scheduler_;
};

}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_CALCULATOR_GRAPH_H_
