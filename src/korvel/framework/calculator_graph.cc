/*
 * Runs a validated dataflow graph of calculators: Initialize builds executors, the side packet
 * generator graph, stream managers and nodes once, and each run then goes StartRun, packet adds
 * and closes, WaitUntilDone. PrepareForRun computes the run's side packets, calls status handlers,
 * wires every node, graph input and observer to the scheduler through callbacks, and opens nodes.
 * Host threads add packets through GraphInputStream and block while a downstream queue is full;
 * UpdateThrottledNodes keeps full_input_streams_ current, and UnthrottleSources breaks stalls when
 * every queue is idle. Errors from any thread go to RecordError and are merged by
 * GetCombinedErrors. CleanupAfterRun resets the per-run state so another run can start.
 */
#include "korvel/framework/calculator_graph.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/string_view.h"
#include "absl/strings/substitute.h"
#include "base/logging.h"
#include "korvel/framework/delegating_executor.h"
#include "korvel/framework/scheduler_queue.h"
#include "korvel/framework/status_handler.h"
#include "korvel/framework/thread_pool_executor.h"
#include "korvel/framework/tool/fill_packet_set.h"
#include "korvel/framework/tool/status_util.h"
#include "korvel/gpu/gpu_shared_data_internal.h"
#include "korvel/framework/tag_map.h"
#include "korvel/util/cpu_util.h"
#include "util/task/status_builder.h"
#include "util/task/status_macros.h"

namespace korvel {
namespace {

// An unnamed executor config of this type makes the default executor run tasks on the application
// thread through the scheduler instead of a thread pool.
constexpr char kApplicationThreadExecutorType[] = "ApplicationThreadExecutor";
// Prefix of the combined status returned by the one-argument GetCombinedErrors, used for run and
// idle waits.
constexpr char kErrorPrefix[] = "CalculatorGraph::Run() failed in Run: ";
// Errors kept per run; later ones are counted, so a run that keeps failing
// cannot exhaust memory.
constexpr int kMaxErrorsKept = 1000;

// The graphs whose output stream observers the calling thread is running,
// innermost first: an observer may add to another graph whose observer then
// runs on the same thread.
class ObserverScope {
 public:
  // Pushes this scope onto the calling thread's chain; the previous innermost scope is saved so
  // the destructor can restore it.
  explicit ObserverScope(const CalculatorGraph* graph)
      : graph_(graph), outer_(innermost_) {
    innermost_ = this;
  }
  // Pops the scope; scopes live on the stack, so they end in reverse order and the chain stays
  // consistent.
  ~ObserverScope() { innermost_ = outer_; }
  ObserverScope(const ObserverScope&) = delete;
  ObserverScope& operator=(const ObserverScope&) = delete;

  // Walks the chain from innermost to outermost, so an observer of this graph anywhere in a nested
  // chain of observer calls counts.
  static bool Contains(const CalculatorGraph* graph) {
    for (const ObserverScope* scope = innermost_; scope != nullptr;
         scope = scope->outer_) {
      if (scope->graph_ == graph) return true;
    }
    return false;
  }

 private:
  const CalculatorGraph* const graph_;
  ObserverScope* const outer_;
  // thread_local, so observers running on different threads never see each other's scopes.
  static thread_local ObserverScope* innermost_;
};
thread_local ObserverScope* ObserverScope::innermost_ = nullptr;

// Shared by the destructor's CHECK and by RefuseWaitFromObserver so both report the same rule.
constexpr char kObserverRule[] =
    "an output stream observer must not wait for its own graph, which cannot "
    "become idle while the observer runs, nor destroy it";

// The error of a call that needs a started run outside one.
absl::Status RunNotStartedError(absl::string_view call) {
  return absl::FailedPreconditionError(absl::StrCat(
      "CalculatorGraph::", call, "() is called before StartRun()"));
}

}  // namespace

// Propagates the header to consumers before the intro data is locked; PrepareForRun calls this
// once per input every run, with an empty Packet when no header was given.
void CalculatorGraph::GraphInputStream::SetHeader(const Packet& header) {
  shard_.SetHeader(header);
  manager_->PropagateHeader();
  manager_->LockIntroData();
}

// The bound passed on is the next timestamp allowed after the last added packet. The CHECK fails
// on an empty shard, which is why adds refuse empty packets.
void CalculatorGraph::GraphInputStream::PropagateUpdatesToMirrors() {
  CHECK(!shard_.IsEmpty()) << "Shard with name \"" << manager_->Name()
                           << "\" failed";
  manager_->PropagateUpdatesToMirrors(
      shard_.LastAddedPacketTimestamp().NextAllowedInStream(), &shard_);
}

// Returns false when the stream is already closed, so CloseGraphInputStream counts each input
// once. Packets still in the shard are flushed with the Done bound before closing.
bool CalculatorGraph::GraphInputStream::Close() {
  if (manager_->IsClosed()) return false;
  if (!shard_.IsEmpty()) {
    manager_->PropagateUpdatesToMirrors(Timestamp::Done(), &shard_);
  }
  manager_->Close();
  return true;
}

CalculatorGraph::CalculatorGraph()
    : counter_factory_(std::make_unique<BasicCounterFactory>()),
      profiling_context_(std::make_shared<ProfilingContext>()),
      scheduler_(this) {}

CalculatorGraph::~CalculatorGraph() {
  // The shutdown below would wait for the task that runs the observer, and
  // that task would then return into a destroyed graph.
  CHECK(!InObserverCallback())
      << "CalculatorGraph destroyed from one of its own observers: "
      << kObserverRule;
  // End a started run and join the workers before anything they may still
  // touch (the scheduler and its queues, the nodes) is destroyed.
  scheduler_.Shutdown();
  executors_.clear();
}

// Validates the raw config against this graph's service manager, then takes the same path as a
// caller that validated it.
absl::Status CalculatorGraph::Initialize(
    ostrel::CalculatorGraphConfig config,
    const std::map<std::string, Packet>& side_packets) {
  auto validated_graph = std::make_unique<ValidatedGraphConfig>();
  RETURN_IF_ERROR(validated_graph->Initialize(
      std::move(config), /*graph_registry=*/nullptr,
      /*graph_options=*/nullptr, &service_manager_));
  return Initialize(std::move(validated_graph), side_packets);
}

absl::Status CalculatorGraph::Initialize(
    std::unique_ptr<ValidatedGraphConfig> validated_graph,
    const std::map<std::string, Packet>& side_packets) {
  // A second Initialize fails, whether or not the first one succeeded.
  RET_CHECK(!initialized_).SetNoLogging()
      << "CalculatorGraph can be initialized only once.";
  RET_CHECK(validated_graph->Initialized()).SetNoLogging()
      << "validated_graph is not initialized.";
  validated_graph_ = std::move(validated_graph);
  // Order matters: the generator graph needs the default executor, and nodes are built over the
  // stream and side packet arrays made by the two steps before them.
  RETURN_IF_ERROR(InitializeExecutors());
  RETURN_IF_ERROR(InitializePacketGeneratorGraph(side_packets));
  RETURN_IF_ERROR(InitializeStreams());
  RETURN_IF_ERROR(InitializeCalculatorNodes());
  initialized_ = true;
  return absl::OkStatus();
}

// Each config falls in one case. Its name may already be set by SetExecutor, in which case it must
// have no type. An unnamed config may have the application-thread type or no type, which gives
// options for the default pool. Any other config needs a type and is created from the registry.
// Example: configs "" with no type and "gpu" with a type give a gpu executor from the registry,
// then a default pool built from the first config's options.
absl::Status CalculatorGraph::InitializeExecutors() {
  const ostrel::ThreadPoolExecutorOptions* default_executor_options = nullptr;
  bool use_application_thread = false;
  for (const ostrel::ExecutorConfig& executor_config :
       validated_graph_->Config().executor()) {
    const std::string& name = executor_config.name();
    if (executors_.contains(name)) {
      if (!executor_config.type().empty()) {
        return absl::InvalidArgumentError(absl::StrCat(
            "ExecutorConfig for \"", name,
            "\" has a \"type\" field but is also provided to the graph with "
            "a CalculatorGraph::SetExecutor() call."));
      }
      continue;
    }
    if (name.empty()) {
      if (executor_config.type() == kApplicationThreadExecutorType) {
        use_application_thread = true;
        continue;
      }
      if (executor_config.type().empty()) {
        default_executor_options = &executor_config.options().GetExtension(
            ostrel::ThreadPoolExecutorOptions::ext);
        continue;
      }
    }
    if (executor_config.type().empty()) {
      return absl::InvalidArgumentError(absl::StrCat(
          "ExecutorConfig for \"", name,
          "\" does not have a \"type\" field. The executor \"", name,
          "\" must be provided to the graph with a "
          "CalculatorGraph::SetExecutor() call."));
    }
    ASSIGN_OR_RETURN(Executor * executor,
                     ExecutorRegistry::CreateByNameInNamespace(
                         validated_graph_->Package(), executor_config.type(),
                         executor_config.options()));
    // The name was checked against executors_ above, so the insertion here is a new one.
    CHECK_OK(SetExecutorInternal(name, std::shared_ptr<Executor>(executor)));
  }
  // Creates the default executor only when neither SetExecutor nor a typed unnamed config supplied
  // one.
  if (!executors_.contains("")) {
    RETURN_IF_ERROR(InitializeDefaultExecutor(default_executor_options,
                                              use_application_thread));
  }
  return absl::OkStatus();
}

absl::Status CalculatorGraph::SetExecutorInternal(
    const std::string& name, std::shared_ptr<Executor> executor) {
  // Setting the same executor object twice is accepted; a different one under a taken name fails
  // with AlreadyExists.
  auto [iter, inserted] = executors_.emplace(name, executor);
  if (!inserted) {
    if (iter->second == executor) return absl::OkStatus();
    return absl::AlreadyExistsError(absl::StrCat(
        "SetExecutor must be called only once for the executor \"", name,
        "\""));
  }
  // The empty name denotes the default executor, which the scheduler keeps apart from named ones.
  if (name.empty()) {
    scheduler_.SetExecutor(executor.get());
  } else {
    RETURN_IF_ERROR(scheduler_.SetNonDefaultExecutor(name, executor.get()));
  }
  return absl::OkStatus();
}

absl::Status CalculatorGraph::InitializeDefaultExecutor(
    const ostrel::ThreadPoolExecutorOptions* default_executor_options,
    bool use_application_thread) {
  // No thread pool: each task is handed to the scheduler's application-thread queue, and
  // use_application_thread_ later tells the generator graph there is no default executor.
  if (use_application_thread) {
    use_application_thread_ = true;
    CHECK_OK(SetExecutorInternal(
        "", std::make_shared<internal::DelegatingExecutor>(
                [this](std::function<void()> task) {
                  scheduler_.AddApplicationThreadTask(std::move(task));
                })));
    return absl::OkStatus();
  }
  int num_threads;
  // A configured num_threads other than 0 or -1 wins. Otherwise it is the larger of node count,
  // generator count and 1, capped at the core count. Example: 8 cores, 3 nodes and 5 generators
  // give 5; an empty graph gives 1.
  if (default_executor_options != nullptr &&
      default_executor_options->num_threads() != 0 &&
      default_executor_options->num_threads() != -1) {
    num_threads = default_executor_options->num_threads();
  } else {
    const ostrel::CalculatorGraphConfig& config = validated_graph_->Config();
    num_threads = std::min(
        NumCPUCores(),
        std::max({config.node_size(), config.packet_generator_size(), 1}));
  }
  return CreateDefaultThreadPool(default_executor_options, num_threads);
}

absl::Status CalculatorGraph::CreateDefaultThreadPool(
    const ostrel::ThreadPoolExecutorOptions* default_executor_options,
    int num_threads) {
  ostrel::OstrelOptions options;
  ostrel::ThreadPoolExecutorOptions* pool_options =
      options.MutableExtension(ostrel::ThreadPoolExecutorOptions::ext);
  if (default_executor_options != nullptr) {
    *pool_options = *default_executor_options;
  }
  // The copied options are kept, but the thread count is always the one chosen by the caller.
  pool_options->set_num_threads(num_threads);
  ASSIGN_OR_RETURN(Executor * executor, ThreadPoolExecutor::Create(options));
  return SetExecutorInternal("", std::shared_ptr<Executor>(executor));
}

absl::Status CalculatorGraph::InitializePacketGeneratorGraph(
    const std::map<std::string, Packet>& side_packets) {
  const auto& infos = validated_graph_->OutputSidePacketInfos();
  // One output side packet slot per validated info, indexed as the info list; nodes get this array
  // in AddNode.
  output_side_packets_ = std::make_unique<OutputSidePacketImpl[]>(infos.size());
  for (size_t i = 0; i < infos.size(); ++i) {
    RETURN_IF_ERROR(output_side_packets_[i].Initialize(infos[i].name,
                                                       infos[i].packet_type));
  }
  Executor* default_executor = nullptr;
  if (!use_application_thread_) {
    default_executor = executors_[""].get();
    CHECK(default_executor);
  }
  return packet_generator_graph_.Initialize(validated_graph_.get(),
                                            default_executor, side_packets);
}

absl::Status CalculatorGraph::InitializeStreams() {
  // Observers attach to their streams with this any-type packet type, so they accept packets of
  // every type.
  any_packet_type_.SetAny();

  const auto& input_infos = validated_graph_->InputStreamInfos();
  input_stream_managers_ =
      std::make_unique<InputStreamManager[]>(input_infos.size());
  for (size_t i = 0; i < input_infos.size(); ++i) {
    RETURN_IF_ERROR(input_stream_managers_[i].Initialize(
        input_infos[i].name, input_infos[i].packet_type,
        input_infos[i].back_edge));
  }
  const auto& output_infos = validated_graph_->OutputStreamInfos();
  output_stream_managers_ =
      std::make_unique<OutputStreamManager[]>(output_infos.size());
  for (size_t i = 0; i < output_infos.size(); ++i) {
    RETURN_IF_ERROR(output_stream_managers_[i].Initialize(
        output_infos[i].name, output_infos[i].packet_type));
  }

  // Graph-level input_stream entries are parsed as a tag map; each name must be an output stream
  // produced by the virtual graph input node.
  ASSIGN_OR_RETURN(
      std::shared_ptr<tool::TagMap> input_tag_map,
      tool::TagMap::Create(validated_graph_->Config().input_stream()));
  const int num_calculators = validated_graph_->CalculatorInfos().size();
  int position = 0;
  for (const std::string& stream_name : input_tag_map->Names()) {
    RET_CHECK(!graph_input_streams_.contains(stream_name)).SetNoLogging()
        << "CalculatorGraph Initialization failed, graph input stream \""
        << stream_name << "\" was specified twice.";
    const int output_stream_index =
        validated_graph_->OutputStreamIndex(stream_name);
    RET_CHECK_LE(0, output_stream_index).SetNoLogging();
    const EdgeInfo& edge_info = output_infos[output_stream_index];
    RET_CHECK(NodeTypeInfo::NodeType::GRAPH_INPUT_STREAM ==
              edge_info.parent_node.type)
            .SetNoLogging();
    // Graph inputs take node ids after the calculators, in tag map order. Example: 4 calculators
    // and inputs a and b give ids 4 and 5, the slots they use in full_input_streams_.
    graph_input_streams_[stream_name] = std::make_unique<GraphInputStream>(
        &output_stream_managers_[output_stream_index],
        num_calculators + position);
    ++position;
  }
  absl::MutexLock lock(&full_input_streams_mutex_);
  graph_input_stream_add_mode_ = GraphInputStreamAddMode::WAIT_TILL_NOT_FULL;
  return absl::OkStatus();
}

absl::Status CalculatorGraph::InitializeCalculatorNodes() {
  const int configured_max = validated_graph_->Config().max_queue_size();
  // 0 means the default of 100. Node hints can only raise the limit: configured 0 with a hint of
  // 250 gives 250.
  max_queue_size_ = configured_max != 0 ? configured_max : 100;
  std::vector<absl::Status> errors;
  const int num_calculators = validated_graph_->CalculatorInfos().size();
  // Errors from every node are gathered instead of stopping at the first, so one status lists all
  // bad nodes.
  for (int i = 0; i < num_calculators; ++i) {
    int buffer_size_hint = 0;
    absl::Status status =
        AddNode({NodeTypeInfo::NodeType::CALCULATOR, i}, &buffer_size_hint);
    if (!status.ok()) {
      errors.push_back(std::move(status));
      continue;
    }
    if (buffer_size_hint > 0) {
      max_queue_size_ = std::max(max_queue_size_, buffer_size_hint);
    }
  }
  if (!errors.empty()) {
    return tool::CombinedStatus(
        "CalculatorGraph::InitializeCalculatorNodes failed: ", errors);
  }
  VLOG(2) << "Maximum input stream queue size based on graph config: "
          << max_queue_size_;
  return absl::OkStatus();
}

absl::Status CalculatorGraph::InitializePacketGeneratorNodes(
    const std::vector<int>& non_scheduled_generators) {
  // The flag is set before the loop, so later runs skip this step whatever this call returns.
  if (packet_generator_nodes_added_) return absl::OkStatus();
  packet_generator_nodes_added_ = true;
  std::vector<absl::Status> errors;
  for (int index : non_scheduled_generators) {
    int buffer_size_hint = 0;
    absl::Status status = AddNode(
        {NodeTypeInfo::NodeType::PACKET_GENERATOR, index}, &buffer_size_hint);
    if (!status.ok()) errors.push_back(std::move(status));
  }
  return tool::CombinedStatus(
      "CalculatorGraph::InitializePacketGeneratorNodes failed: ", errors);
}

absl::Status CalculatorGraph::AddNode(NodeTypeInfo::NodeRef node_ref,
                                      int* buffer_size_hint) {
  // Calculators are added first, in index order, so nodes_[i] is calculator i;
  // UpdateThrottledNodes relies on that mapping.
  nodes_.push_back(std::make_unique<CalculatorNode>());
  RETURN_IF_ERROR(nodes_.back()->Initialize(
      validated_graph_.get(), node_ref, input_stream_managers_.get(),
      output_stream_managers_.get(), output_side_packets_.get(),
      buffer_size_hint, profiling_context_));
  MaybeFixupLegacyGpuNodeContract(*nodes_.back());
  return absl::OkStatus();
}

absl::Status CalculatorGraph::ObserveOutputStream(
    const std::string& stream_name,
    std::function<absl::Status(const Packet&)> packet_callback,
    bool observe_timestamp_bounds) {
  // Observers are attached between Initialize and StartRun only; the observer reads from the
  // stream's manager through its own input stream.
  RET_CHECK(initialized_).SetNoLogging()
      << "CalculatorGraph is not initialized.";
  if (run_active_) {
    return absl::FailedPreconditionError(absl::StrCat(
        "Unable to attach observer to output stream \"", stream_name,
        "\" while a run is in progress; attach observers before StartRun()."));
  }
  const int output_stream_index =
      validated_graph_->OutputStreamIndex(stream_name);
  if (output_stream_index < 0) {
    return absl::NotFoundError(absl::StrCat(
        "Unable to attach observer to output stream \"", stream_name,
        "\" because it doesn't exist."));
  }
  auto observer = std::make_shared<internal::OutputStreamObserver>();
  RETURN_IF_ERROR(observer->Initialize(
      stream_name, &any_packet_type_, std::move(packet_callback),
      &output_stream_managers_[output_stream_index], observe_timestamp_bounds));
  graph_output_streams_.push_back(std::move(observer));
  return absl::OkStatus();
}

absl::Status CalculatorGraph::StartRun(
    const std::map<std::string, Packet>& extra_side_packets,
    const std::map<std::string, Packet>& stream_headers) {
  RET_CHECK(initialized_).SetNoLogging()
      << "CalculatorGraph is not initialized.";
  if (run_active_) {
    return absl::FailedPreconditionError(
        "CalculatorGraph::StartRun() is called while a run is in progress; "
        "end it with WaitUntilDone() first.");
  }
  RETURN_IF_ERROR(PrepareForRun(extra_side_packets, stream_headers));
  // run_active_ is set only after preparation succeeds, so a failed StartRun leaves the graph
  // ready for another attempt.
  run_active_ = true;
  scheduler_.Start();
  return absl::OkStatus();
}

absl::Status CalculatorGraph::Run(
    const std::map<std::string, Packet>& extra_side_packets) {
  // Run suits graphs without graph input streams: it starts and waits, leaving no window for adds
  // or closes.
  RET_CHECK(graph_input_streams_.empty()).SetNoLogging()
      << "When using graph input streams, call StartRun() instead of Run() "
         "so that AddPacketToInputStream() and CloseInputStream() can be "
         "called.";
  RETURN_IF_ERROR(StartRun(extra_side_packets, {}));
  return WaitUntilDone();
}

absl::Status CalculatorGraph::PrepareForRun(
    const std::map<std::string, Packet>& extra_side_packets,
    const std::map<std::string, Packet>& stream_headers) {
  if (VLOG_IS_ON(1)) {
    for (const auto& [name, packet] : extra_side_packets) {
      VLOG(1) << "Adding extra_side_packet with name: " << name;
    }
  }
  {
    // Clears errors left from before, since status handlers and preparation may record new ones.
    absl::MutexLock lock(&error_mutex_);
    errors_.clear();
    num_dropped_errors_ = 0;
    has_error_ = false;
  }
  num_closed_graph_input_streams_ = 0;

  std::map<std::string, Packet> additional_side_packets;
  // A legacy "gpu_shared" side packet, if given, is used to set up the GPU service before services
  // and GPU are prepared.
  const auto legacy_sp_iter = extra_side_packets.find("gpu_shared");
  const Packet legacy_sp = legacy_sp_iter == extra_side_packets.end()
                               ? Packet()
                               : legacy_sp_iter->second;
  RETURN_IF_ERROR(MaybeSetUpGpuServiceFromLegacySidePacket(legacy_sp));
  RETURN_IF_ERROR(PrepareServices());
  RETURN_IF_ERROR(PrepareGpu());
  additional_side_packets = MaybeCreateLegacyGpuSidePacket(legacy_sp);
  const std::map<std::string, Packet>* run_side_packets = &extra_side_packets;
  // std::map::insert keeps existing keys, so a generated legacy packet wins over a caller packet
  // of the same name.
  if (!additional_side_packets.empty()) {
    additional_side_packets.insert(extra_side_packets.begin(),
                                   extra_side_packets.end());
    run_side_packets = &additional_side_packets;
  }

  current_run_side_packets_.clear();
  std::vector<int> non_scheduled_generators;
  // Runs the generators that can run now, fills the run's side packets, and lists the remaining
  // generators, which become nodes below.
  absl::Status generator_status = packet_generator_graph_.RunGraphSetup(
      *run_side_packets, &current_run_side_packets_,
      &non_scheduled_generators);
  // Status handlers see the generator result before it is returned, and their own failures are
  // recorded as errors.
  CallStatusHandlers(GraphRunState::PRE_RUN, generator_status);
  RETURN_IF_ERROR(generator_status);
  absl::Status error_status;
  // Errors here come from status handlers, since errors_ was cleared above.
  if (has_error_) {
    GetCombinedErrors(&error_status);
    LOG(ERROR) << error_status;
    return error_status;
  }
  if (VLOG_IS_ON(1)) {
    std::vector<std::string> names;
    for (const auto& [name, packet] : current_run_side_packets_) {
      names.push_back(name);
    }
    VLOG(1) << "Final input side packet names are: "
            << absl::StrJoin(names, ",");
  }
  if (!use_application_thread_) {
    RET_CHECK(executors_.contains("")) << "default_executor";
  }
  // The scheduler is reset before any node is assigned to a queue for this run.
  scheduler_.Reset();
  RETURN_IF_ERROR(InitializePacketGeneratorNodes(non_scheduled_generators));
  {
    absl::MutexLock lock(&full_input_streams_mutex_);
    // One set of full streams per calculator and per graph input, indexed by node id. A non-empty
    // vector is what Add and Close take as a run in progress.
    full_input_streams_.clear();
    full_input_streams_.resize(validated_graph_->CalculatorInfos().size() +
                               graph_input_streams_.size());
    num_throttled_nodes_ = 0;
  }
  auto error_callback = [this](absl::Status status) { RecordError(status); };
  for (auto& [name, stream] : graph_input_streams_) {
    stream->PrepareForRun(error_callback);
  }
  for (size_t i = 0; i < validated_graph_->OutputSidePacketInfos().size();
       ++i) {
    output_side_packets_[i].PrepareForRun(error_callback);
  }
  for (std::unique_ptr<CalculatorNode>& node_ptr : nodes_) {
    CalculatorNode* node = node_ptr.get();
    // Both queue size callbacks update throttling, whether a queue grew or shrank.
    auto throttle_callback = [this](InputStreamManager* stream,
                                    bool* stream_was_full) {
      UpdateThrottledNodes(stream, stream_was_full);
    };
    node->SetQueueSizeCallbacks(throttle_callback, throttle_callback);
    scheduler_.AssignNodeToSchedulerQueue(node);
    // The callbacks let a node ask the scheduler to open it, queue it as a source, or run it
    // unless throttled; a failure is recorded and checked with the others below.
    absl::Status status = node->PrepareForRun(
        current_run_side_packets_, service_manager_.ServicePackets(),
        [this, node]() { scheduler_.ScheduleNodeForOpen(node); },
        [this, node]() { scheduler_.AddNodeToSourcesQueue(node); },
        [this, node](CalculatorContext* cc) {
          scheduler_.ScheduleNodeIfNotThrottled(node, cc);
        },
        error_callback, counter_factory_.get());
    if (!status.ok()) RecordError(status);
  }
  for (auto& graph_output_stream : graph_output_streams_) {
    internal::GraphOutputStream* stream = graph_output_stream.get();
    // Each notification runs the host's callback outside scheduler code and inside an
    // ObserverScope, so a wait or destruction of this graph from the callback is refused.
    stream->PrepareForRun(
        [this, stream]() {
          // The observer's callback is the host's code.
          absl::Status status;
          {
            internal::SchedulerQueue::OutsideCodeScope outside_code;
            ObserverScope observer_scope(this);
            status = stream->Notify();
          }
          if (!status.ok()) RecordError(status);
          scheduler_.EmittedObservedOutput();
        },
        error_callback);
  }
  // Any error recorded during preparation ends the run before a node opens, with the same cleanup
  // as a finished run.
  if (GetCombinedErrors(&error_status)) {
    LOG(ERROR) << error_status;
    CleanupAfterRun(&error_status);
    return error_status;
  }
  for (std::unique_ptr<CalculatorNode>& node : nodes_) {
    node->SetMaxInputStreamQueueSize(max_queue_size_);
  }
  // Sources are registered with the scheduler separately from other nodes; has_sources_ records
  // that at least one exists.
  for (std::unique_ptr<CalculatorNode>& node : nodes_) {
    if (node->IsSource()) {
      scheduler_.AddUnopenedSourceNode(node.get());
      has_sources_ = true;
    }
  }
  VLOG(2) << "Opening calculators.";
  // Nodes are opened before headers are set on graph inputs.
  ScheduleAllOpenableNodes();
  for (auto& [name, stream] : graph_input_streams_) {
    const auto header = stream_headers.find(name);
    stream->SetHeader(header == stream_headers.end() ? Packet()
                                                     : header->second);
  }
  return absl::OkStatus();
}

void CalculatorGraph::ScheduleAllOpenableNodes() {
  for (std::unique_ptr<CalculatorNode>& node : nodes_) {
    if (node->ReadyForOpen()) scheduler_.ScheduleNodeForOpen(node.get());
  }
}

absl::Status CalculatorGraph::AddPacketToInputStream(
    const std::string& stream_name, const Packet& packet) {
  return AddPacketToInputStreamInternal(stream_name, packet);
}

absl::Status CalculatorGraph::AddPacketToInputStream(
    const std::string& stream_name, Packet&& packet) {
  return AddPacketToInputStreamInternal(stream_name, std::move(packet));
}

template <typename PacketT>
absl::Status CalculatorGraph::AddPacketToInputStreamInternal(
    const std::string& stream_name, PacketT&& packet) {
  // Only names from the graph's input_stream list are accepted.
  const auto stream_iter = graph_input_streams_.find(stream_name);
  RET_CHECK(stream_iter != graph_input_streams_.end()).SetNoLogging()
      << absl::Substitute(
             "AddPacketToInputStream called on input stream \"$0\" which is "
             "not a graph input stream.",
             stream_name);
  GraphInputStream* stream = stream_iter->second.get();
  const int node_id = stream->node_id();
  // Graph inputs have ids after the calculators, so their throttling slots never overlap a
  // calculator's.
  CHECK_GE(node_id, static_cast<int>(validated_graph_->CalculatorInfos().size()));
  // An empty packet carries nothing to deliver; refuse it instead of letting
  // it reach the propagation, which requires a queued packet.
  if (packet.IsEmpty()) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Empty packet added to graph input stream \"", stream_name, "\"."));
  }
  {
    absl::MutexLock lock(&full_input_streams_mutex_);
    if (full_input_streams_.empty()) {
      return RunNotStartedError("AddPacketToInputStream");
    }
    // Blocks while any queue fed by this input is full, unless the graph has an error. It rechecks
    // after each wake because the run may end or the streams may fill again.
    while (!has_error_ && !full_input_streams_[node_id].empty()) {
      scheduler_.WaitUntilGraphInputStreamUnthrottled(
          &full_input_streams_mutex_);
      // The run may have ended while this add was waiting.
      if (full_input_streams_.empty()) {
        return RunNotStartedError("AddPacketToInputStream");
      }
    }
    // Counted until its propagation has ended (see UnthrottleSources).
    ++adds_in_flight_;
  }
  // The shard and the propagation of one input are not thread-safe: adds to
  // the same input from several threads are serialised here.
  bool failed = has_error_;
  bool closed;
  {
    absl::MutexLock lock(&stream->add_mutex());
    closed = stream->IsClosed();
    // The packet is dropped when the graph already has an error or the input is closed; the
    // returned status says which.
    if (!failed && !closed) {
      stream->AddPacket(std::forward<PacketT>(packet));
      failed = has_error_;
      if (!failed) stream->PropagateUpdatesToMirrors();
    }
  }
  --adds_in_flight_;
  // Also after an error: an idle point that this add held off is handled
  // here.
  scheduler_.AddedPacketToGraphInputStream();
  // A closed input is reported as closed even when errors were also recorded.
  if (closed) {
    return absl::FailedPreconditionError(absl::StrCat(
        "Graph input stream \"", stream_name, "\" is closed."));
  }
  if (failed) {
    absl::Status error_status;
    GetCombinedErrors("Graph has errors: ", &error_status);
    return error_status;
  }
  VLOG(2) << "Packet added directly to: " << stream_name;
  return absl::OkStatus();
}

// An unknown name is InvalidArgument here, while an add to an unknown name fails a RET_CHECK.
absl::Status CalculatorGraph::CloseInputStream(const std::string& stream_name) {
  const auto stream_iter = graph_input_streams_.find(stream_name);
  if (stream_iter == graph_input_streams_.end()) {
    return absl::InvalidArgumentError(absl::Substitute(
        "CloseInputStream called on input stream \"$0\" which is not a "
        "graph input stream.",
        stream_name));
  }
  {
    absl::MutexLock lock(&full_input_streams_mutex_);
    if (full_input_streams_.empty()) {
      return RunNotStartedError("CloseInputStream");
    }
  }
  // Closing an input that is already closed is accepted and changes nothing.
  CloseGraphInputStream(stream_iter->second.get());
  return absl::OkStatus();
}

absl::Status CalculatorGraph::CloseAllInputStreams() {
  {
    absl::MutexLock lock(&full_input_streams_mutex_);
    if (full_input_streams_.empty()) {
      return RunNotStartedError("CloseAllInputStreams");
    }
  }
  for (auto& [name, stream] : graph_input_streams_) {
    CloseGraphInputStream(stream.get());
  }
  return absl::OkStatus();
}

void CalculatorGraph::CloseGraphInputStream(GraphInputStream* stream) {
  {
    absl::MutexLock lock(&stream->add_mutex());
    if (!stream->Close()) return;
  }
  // Only real closes are counted, so the scheduler is told once, when the last input closes.
  if (++num_closed_graph_input_streams_ == graph_input_streams_.size()) {
    scheduler_.ClosedAllGraphInputStreams();
  }
}

void CalculatorGraph::UpdateThrottledNodes(InputStreamManager* stream,
                                           bool* stream_was_full) {
  // Finds the producer of the stream. Throttling applies to the calculator's ancestor sources, or
  // to the graph input itself when the producer id is at or past the calculators. Example: with 4
  // calculators, a stream fed by input id 5 throttles only node 5.
  const int output_stream_index =
      validated_graph_->OutputStreamIndex(stream->Name());
  const NodeTypeInfo::NodeRef& producer =
      validated_graph_->OutputStreamInfos()[output_stream_index].parent_node;
  const int num_calculators = validated_graph_->CalculatorInfos().size();
  std::vector<int> node_ids;
  if (producer.index < num_calculators) {
    const auto& sources =
        validated_graph_->CalculatorInfos()[producer.index].AncestorSources();
    node_ids.assign(sources.begin(), sources.end());
  } else {
    node_ids.push_back(producer.index);
  }
  std::vector<CalculatorNode*> nodes_to_schedule;
  {
    absl::MutexLock lock(&full_input_streams_mutex_);
    const bool stream_is_full = stream->IsFull();
    // Outside a run there is nothing to throttle.
    if (*stream_was_full != stream_is_full && !full_input_streams_.empty()) {
      for (int node_id : node_ids) {
        VLOG(2) << "Stream \"" << stream->Name() << "\" is "
                << (stream_is_full ? "throttling" : "no longer throttling")
                << " node with node ID " << node_id;
        absl::flat_hash_set<InputStreamManager*>& full_streams =
            full_input_streams_[node_id];
        const bool was_throttled = !full_streams.empty();
        if (stream_is_full) {
          full_streams.insert(stream);
        } else {
          full_streams.erase(stream);
        }
        // num_throttled_nodes_ counts nodes whose set is non-empty: +1 when a set fills from
        // empty, -1 when it empties, 0 otherwise.
        num_throttled_nodes_ += static_cast<int>(!full_streams.empty()) -
                                static_cast<int>(was_throttled);
        // Graph inputs report each change between throttled and free to the scheduler, which wakes
        // waiting adds; calculators that become free are rescheduled if active and open.
        if (node_id >= num_calculators) {
          if (was_throttled && full_streams.empty()) {
            scheduler_.UnthrottledGraphInputStream();
          } else if (!was_throttled && !full_streams.empty()) {
            scheduler_.ThrottledGraphInputStream();
          }
        } else if (full_streams.empty()) {
          CalculatorNode* node = nodes_[node_id].get();
          if (node->Active() && !node->Closed()) {
            nodes_to_schedule.push_back(node);
          }
        }
      }
    }
    *stream_was_full = stream_is_full;
  }
  if (!nodes_to_schedule.empty()) {
    // Scheduling happens after the lock is released, so the scheduler never runs under
    // full_input_streams_mutex_.
    scheduler_.ScheduleUnthrottledReadyNodes(nodes_to_schedule);
  }
}

bool CalculatorGraph::IsNodeThrottled(int node_id) {
  // Asked on every scheduling of every node: answer the common case without
  // taking the graph-wide lock.
  if (max_queue_size_ == -1 || num_throttled_nodes_ == 0) return false;
  absl::MutexLock lock(&full_input_streams_mutex_);
  return max_queue_size_ != -1 && !full_input_streams_[node_id].empty();
}

// Called when every queue looks idle. Returns true when some full stream was found, whether its
// limit was raised or a deadlock error was recorded. Streams feeding observers are left out.
bool CalculatorGraph::UnthrottleSources() {
  absl::flat_hash_set<InputStreamManager*> full_streams;
  {
    absl::MutexLock lock(&full_input_streams_mutex_);
    // The scheduler saw every queue idle, but a host add may be on its way to
    // a consumer, or may have queued work since: then the graph is not stuck.
    // The add's end, or the queue's next idle point, looks again. New adds
    // wait for this mutex.
    if (adds_in_flight_ > 0 || !scheduler_.IsIdleNow()) return false;
    for (const auto& streams : full_input_streams_) {
      full_streams.insert(streams.begin(), streams.end());
    }
  }
  for (const auto& graph_output_stream : graph_output_streams_) {
    full_streams.erase(graph_output_stream->input_stream());
  }
  for (InputStreamManager* stream : full_streams) {
    if (validated_graph_->Config().report_deadlock()) {
      RecordError(absl::UnavailableError(absl::StrCat(
          "Detected a deadlock due to input throttling for: \"",
          stream->Name(),
          "\". All calculators are idle while packet sources remain active "
          "and throttled.  Consider adjusting \"max_queue_size\" or "
          "\"resolve_deadlock\".")));
      continue;
    }
    // Raising the limit to the current size plus one lets exactly one more packet in. Example: a
    // full queue of 100 gets a limit of 101.
    const int new_size = stream->QueueSize() + 1;
    stream->SetMaxQueueSize(new_size);
    // Static, so the count is shared by every graph in the process: the warning is logged on the
    // 1st, 101st, 201st resolution, and so on.
    static std::atomic<int64_t> num_resolutions{0};
    if (num_resolutions.fetch_add(1) % 100 == 0) {
      LOG(WARNING) << "Resolved a deadlock by increasing max_queue_size of "
                      "input stream: "
                   << stream->Name() << " to: " << new_size
                   << ". Consider increasing max_queue_size for better "
                      "performance.";
    }
  }
  return !full_streams.empty();
}

void CalculatorGraph::RecordError(const absl::Status& error) {
  VLOG(2) << "RecordError called with " << error;
  absl::MutexLock lock(&error_mutex_);
  // The first 1000 errors are kept. The rest keep a single code, that of the first dropped one,
  // which turns into kUnknown once a later dropped error differs.
  if (errors_.size() < kMaxErrorsKept) {
    errors_.push_back(error);
  } else {
    // Keep the first errors and count the rest, with their common code;
    // aborting the host here would take it down for a graph fault.
    if (num_dropped_errors_ == 0) {
      dropped_errors_code_ = error.code();
    } else if (dropped_errors_code_ != error.code()) {
      dropped_errors_code_ = absl::StatusCode::kUnknown;
    }
    if (num_dropped_errors_++ == 0) {
      LOG(ERROR) << "More than " << kMaxErrorsKept
                 << " errors recorded in this run; further errors are "
                    "counted but not kept.";
    }
  }
  // The scheduler and every observer learn of the error right away, so waits and adds stop instead
  // of running on.
  has_error_ = true;
  scheduler_.SetHasError(true);
  for (const auto& stream : graph_output_streams_) stream->NotifyError();
}

// Returns false and leaves *error_status untouched when no error was kept; otherwise merges the
// kept errors under the prefix.
bool CalculatorGraph::GetCombinedErrors(const std::string& error_prefix,
                                        absl::Status* error_status) {
  absl::MutexLock lock(&error_mutex_);
  if (errors_.empty()) return false;
  absl::Status combined = tool::CombinedStatus(error_prefix, errors_);
  if (num_dropped_errors_ > 0) {
    // The note changes only the text: the code stays the one every recorded
    // error shares, or UNKNOWN.
    const absl::StatusCode code = combined.code() == dropped_errors_code_
                                      ? combined.code()
                                      : absl::StatusCode::kUnknown;
    absl::Status noted(code, absl::StrCat(combined.message(), "\n",
                                          num_dropped_errors_,
                                          " more errors were not kept."));
    // Payloads of the combined status are copied so the rebuilt status keeps them.
    combined.ForEachPayload(
        [&noted](absl::string_view url, const absl::Cord& payload) {
          noted.SetPayload(url, payload);
        });
    combined = std::move(noted);
  }
  *error_status = std::move(combined);
  return true;
}

bool CalculatorGraph::GetCombinedErrors(absl::Status* error_status) {
  return GetCombinedErrors(kErrorPrefix, error_status);
}

bool CalculatorGraph::InObserverCallback() const {
  return ObserverScope::Contains(this);
}

absl::Status CalculatorGraph::RefuseWaitFromObserver(
    const char* operation) const {
  // Outside an observer callback of this graph the wait is allowed.
  if (!InObserverCallback()) return absl::OkStatus();
  return absl::FailedPreconditionError(
      absl::StrCat("CalculatorGraph::", operation,
                   "() called from an output stream observer of the same "
                   "graph: ",
                   kObserverRule, "."));
}

// Reports errors but does not clear them or end the run; the run goes on until WaitUntilDone.
absl::Status CalculatorGraph::WaitUntilIdle() {
  RETURN_IF_ERROR(RefuseWaitFromObserver("WaitUntilIdle"));
  RETURN_IF_ERROR(scheduler_.WaitUntilIdle());
  VLOG(2) << "Scheduler idle.";
  absl::Status status;
  if (GetCombinedErrors(&status)) {
    LOG(ERROR) << status;
    return status;
  }
  return absl::OkStatus();
}

absl::Status CalculatorGraph::WaitUntilDone() {
  RETURN_IF_ERROR(RefuseWaitFromObserver("WaitUntilDone"));
  VLOG(2) << "Waiting for scheduler to terminate...";
  // Cleanup runs whatever the errors, and the status is OK only when nothing was recorded.
  RETURN_IF_ERROR(scheduler_.WaitUntilDone());
  VLOG(2) << "Scheduler terminated.";
  absl::Status status;
  GetCombinedErrors(&status);
  CleanupAfterRun(&status);
  return status;
}

void CalculatorGraph::CallStatusHandlers(GraphRunState graph_run_state,
                                         const absl::Status& status) {
  const auto& handler_infos = validated_graph_->StatusHandlerInfos();
  for (int i = 0; i < validated_graph_->Config().status_handler_size(); ++i) {
    const ostrel::StatusHandlerConfig& handler_config =
        validated_graph_->Config().status_handler(i);
    const std::string& handler_type = handler_config.status_handler();
    // Each handler gets the run's side packets named in its contract. If one is missing, its run
    // is skipped and an error is recorded.
    absl::StatusOr<std::unique_ptr<PacketSet>> packet_set =
        tool::FillPacketSet(handler_infos[i].Contract().InputSidePackets(),
                            current_run_side_packets_);
    if (!packet_set.ok()) {
      RecordError(tool::AddStatusPrefix(
          absl::StrCat("Skipping run of ", handler_type, ": "),
          packet_set.status()));
      continue;
    }
    absl::StatusOr<std::unique_ptr<internal::StaticAccessToStatusHandler>>
        access = internal::StaticAccessToStatusHandlerRegistry::
            CreateByNameInNamespace(validated_graph_->Package(), handler_type);
    // A handler type that is not registered stops the process instead of returning an error.
    CHECK(access.ok()) << handler_type << " is not registered.";
    absl::Status handler_result;
    // PRE_RUN handlers see the generator status; POST_RUN handlers see the run's final status. A
    // failing handler adds an error in both cases.
    if (graph_run_state == GraphRunState::PRE_RUN) {
      handler_result = (*access)->HandlePreRunStatus(
          handler_config.options(), **packet_set, status);
      if (!handler_result.ok()) {
        RecordError(tool::AddStatusPrefix(
            absl::StrCat(handler_type, "::HandlePreRunStatus failed: "),
            handler_result));
      }
    } else {
      handler_result = (*access)->HandleStatus(handler_config.options(),
                                               **packet_set, status);
      if (!handler_result.ok()) {
        RecordError(tool::AddStatusPrefix(
            absl::StrCat(handler_type, "::HandleStatus failed: "),
            handler_result));
      }
    }
  }
}

void CalculatorGraph::CleanupAfterRun(absl::Status* status) {
  for (auto& [name, stream] : graph_input_streams_) {
    // Closing under add_mutex waits for any add in progress on that input to finish.
    absl::MutexLock lock(&stream->add_mutex());
    stream->Close();
  }
  CallStatusHandlers(GraphRunState::POST_RUN, *status);
  // Post-run handlers may add errors, so the status is rebuilt. The CHECKs hold the rule that the
  // status is an error exactly when errors were recorded.
  if (has_error_) {
    GetCombinedErrors(status);
    CHECK(!status->ok());
  } else {
    CHECK_OK(*status);
  }
  for (std::unique_ptr<CalculatorNode>& node : nodes_) {
    node->CleanupAfterRun(*status);
  }
  for (auto& graph_output_stream : graph_output_streams_) {
    graph_output_stream->input_stream()->Close();
  }
  scheduler_.CleanupAfterRun();
  {
    absl::MutexLock lock(&error_mutex_);
    errors_.clear();
    num_dropped_errors_ = 0;
    has_error_ = false;
  }
  {
    // Emptying full_input_streams_ makes later adds and closes fail as not started, and wakes no
    // one by itself.
    absl::MutexLock lock(&full_input_streams_mutex_);
    full_input_streams_.clear();
    num_throttled_nodes_ = 0;
  }
  // Cleared last, after every reset, so a following StartRun starts from clean state.
  run_active_ = false;
}

}  // namespace korvel
