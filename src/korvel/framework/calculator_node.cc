/*
 * Wraps one calculator or packet generator of a validated graph and drives it through a run.
 * Initialize wires the node's side packets, stream handlers and stream managers into the graph's
 * flat arrays by base index; PrepareForRun resets per-run state, installs the callbacks and
 * creates a fresh calculator; OpenNode, ProcessNode and CloseNode then call its Open, Process and
 * Close. The atomic word scheduling_ packs opened and active bits, a scheduling state and an
 * in-flight count, so CheckIfBecameReady, TryToBeginScheduling, EndScheduling and SchedulingLoop
 * coordinate concurrent invocations without the mutex, while status_mutex_ guards status_ and the
 * readiness flags. CleanupAfterRun closes whatever is still open and returns the node to the
 * uninitialized state.
 */
#include "korvel/framework/calculator_node.h"

#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/substitute.h"
#include "base/logging.h"
#include "korvel/framework/legacy_calculator_support.h"
#include "korvel/framework/scheduler_queue.h"
#include "korvel/framework/tool/name_util.h"
#include "korvel/framework/tool/status_util.h"
#include "util/task/status_builder.h"
#include "util/task/status_macros.h"

namespace korvel {

CalculatorNode::CalculatorNode() = default;

// Resolves the node's config from node_ref, then builds the side packets, stream handlers and
// streams in a fixed order: each handler must exist before the streams that are attached through
// it, and the input streams come last because they mirror onto the graph-wide output stream
// managers.
absl::Status CalculatorNode::Initialize(
    const ValidatedGraphConfig* validated_graph,
    NodeTypeInfo::NodeRef node_ref, InputStreamManager* input_stream_managers,
    OutputStreamManager* output_stream_managers,
    OutputSidePacketImpl* output_side_packets, int* buffer_size_hint,
    std::shared_ptr<ProfilingContext> profiling_context) {
  // buffer_size_hint is written further down, so a null pointer is rejected before any member is
  // changed.
  RET_CHECK(buffer_size_hint) << "buffer_size_hint is NULL";
  validated_graph_ = validated_graph;
  profiling_context_ = std::move(profiling_context);

  const ostrel::CalculatorGraphConfig::Node* node_config;
  // Calculators take their canonical name from the graph config. Generators get a synthesized
  // name, e.g. index 2 with generator "Foo" gives "__pg_2_Foo", and their node config comes from
  // the contract, not from the graph config.
  if (node_ref.type == NodeTypeInfo::NodeType::CALCULATOR) {
    node_config = &validated_graph_->Config().node(node_ref.index);
    name_ = tool::CanonicalNodeName(validated_graph_->Config(), node_ref.index);
    node_type_info_ = &validated_graph_->CalculatorInfos()[node_ref.index];
  } else if (node_ref.type == NodeTypeInfo::NodeType::PACKET_GENERATOR) {
    const ostrel::PacketGeneratorConfig& pg_config =
        validated_graph_->Config().packet_generator(node_ref.index);
    name_ = absl::StrCat("__pg_", node_ref.index, "_",
                         pg_config.packet_generator());
    node_type_info_ = &validated_graph_->GeneratorInfos()[node_ref.index];
    node_config = node_type_info_->Contract().GetNodeConfig();
  } else {
    return absl::InvalidArgumentError(
        "node_ref is not a calculator or packet generator");
  }

  // A max_in_flight of 0 is treated as 1, so the node runs one invocation at a time. Only values
  // above 1 put the context manager and both handlers into parallel mode.
  max_in_flight_ = node_config->max_in_flight();
  if (max_in_flight_ == 0) max_in_flight_ = 1;
  // An empty executor name leaves executor_ unchanged rather than clearing it.
  if (!node_config->executor().empty()) executor_ = node_config->executor();
  source_layer_ = node_config->source_layer();

  const CalculatorContract& contract = node_type_info_->Contract();
  // Output side packets must be set up before input side packets, which register mirrors in the
  // same graph-wide array that the output side packets point into.
  RETURN_IF_ERROR(InitializeOutputSidePackets(contract.OutputSidePackets(),
                                              output_side_packets));
  RETURN_IF_ERROR(InitializeInputSidePackets(output_side_packets));
  RETURN_IF_ERROR(InitializeOutputStreamHandler(
      node_config->output_stream_handler(), contract.Outputs()));
  RETURN_IF_ERROR(InitializeOutputStreams(output_stream_managers));

  // Built only after name_ is set, because the state is created from the name.
  calculator_state_ = std::make_unique<CalculatorState>(
      name_, Id(), node_config->calculator(), *node_config,
      profiling_context_);
  *buffer_size_hint = node_config->buffer_size_hint();
  calculator_context_manager_.Initialize(
      calculator_state_.get(), contract.Inputs().TagMap(),
      contract.Outputs().TagMap(),
      /*calculator_run_in_parallel=*/max_in_flight_ > 1);

  // The node's own handler wins; otherwise the one the calculator asks for.
  ostrel::InputStreamHandlerConfig handler_config =
      node_config->input_stream_handler();
  if (!node_config->input_stream_handler().has_input_stream_handler() &&
      !contract.GetInputStreamHandler().empty()) {
    handler_config.set_input_stream_handler(contract.GetInputStreamHandler());
    *handler_config.mutable_options() = contract.GetInputStreamHandlerOptions();
  }
  RETURN_IF_ERROR(
      InitializeInputStreamHandler(handler_config, contract.Inputs()));

  // The offset counts as enabled only when the contract's offset differs from the unset sentinel.
  // Every output stream of the handler gets the same flag and offset.
  const bool offset_enabled = contract.GetTimestampOffset() !=
                              TimestampDiff(Timestamp::Unset().Value());
  for (OutputStreamManager* manager : output_stream_handler_->OutputStreams()) {
    OutputStreamSpec* spec = manager->Spec();
    spec->offset_enabled = offset_enabled;
    spec->offset = contract.GetTimestampOffset();
  }
  input_stream_handler_->SetProcessTimestampBounds(
      contract.GetProcessTimestampBounds());

  return InitializeInputStreams(input_stream_managers, output_stream_managers);
}

// Points each output side packet of this node at its slot in the graph-wide array, e.g. with base
// index 5 and two entries, ids 0 and 1 map to slots 5 and 6. A negative base index is rejected.
absl::Status CalculatorNode::InitializeOutputSidePackets(
    const PacketTypeSet& output_side_packet_types,
    OutputSidePacketImpl* output_side_packets) {
  output_side_packets_ =
      std::make_unique<OutputSidePacketSet>(output_side_packet_types.TagMap());
  const int base_index = node_type_info_->OutputSidePacketBaseIndex();
  RET_CHECK_LE(0, base_index);
  for (CollectionItemId id = output_side_packets_->BeginId();
       id < output_side_packets_->EndId(); ++id) {
    output_side_packets_->GetPtr(id) =
        &output_side_packets[base_index + id.value()];
  }
  return absl::OkStatus();
}

// For input side packet i, the flat entry base+i gives the producing output side packet. That
// producer gets a mirror into this node's handler under id i, so the value reaches this node when
// it is set.
absl::Status CalculatorNode::InitializeInputSidePackets(
    OutputSidePacketImpl* output_side_packets) {
  const int base_index = node_type_info_->InputSidePacketBaseIndex();
  RET_CHECK_LE(0, base_index);
  const int count = node_type_info_->Contract().InputSidePackets().NumEntries();
  for (int i = 0; i < count; ++i) {
    const int upstream =
        validated_graph_->InputSidePacketInfos()[base_index + i].upstream;
    if (upstream < 0) continue;  // Comes from outside the graph.
    VLOG(2) << "Adding mirror for input side packet with id " << i
            << " and flat index " << base_index + i
            << " which will be connected to output side packet with flat "
               "index "
            << upstream;
    output_side_packets[upstream].AddMirror(&input_side_packet_handler_,
                                            CollectionItemId(i));
  }
  return absl::OkStatus();
}

// Looks the handler up by name in the graph's package namespace. An empty name is rejected here,
// with no default. A registry failure is kept, with the handler name appended to it.
absl::Status CalculatorNode::InitializeOutputStreamHandler(
    const ostrel::OutputStreamHandlerConfig& handler_config,
    const PacketTypeSet& output_stream_types) {
  const std::string& handler_name = handler_config.output_stream_handler();
  RET_CHECK(!handler_name.empty());
  absl::StatusOr<std::unique_ptr<OutputStreamHandler>> handler =
      OutputStreamHandlerRegistry::CreateByNameInNamespace(
          validated_graph_->Package(), handler_name,
          output_stream_types.TagMap(), &calculator_context_manager_,
          handler_config.options(),
          /*calculator_run_in_parallel=*/max_in_flight_ > 1);
  if (!handler.ok()) {
    return util::StatusBuilder(handler.status(), KV_LOC)
           << "\"" << handler_name
           << "\" is not a registered output stream handler.";
  }
  output_stream_handler_ = std::move(*handler);
  return absl::OkStatus();
}

// Built the same way as the output handler, but the result is the handler's own initialization
// status, so a handler whose options are invalid still fails Initialize.
absl::Status CalculatorNode::InitializeInputStreamHandler(
    const ostrel::InputStreamHandlerConfig& handler_config,
    const PacketTypeSet& input_stream_types) {
  const std::string& handler_name = handler_config.input_stream_handler();
  RET_CHECK(!handler_name.empty());
  absl::StatusOr<std::unique_ptr<InputStreamHandler>> handler =
      InputStreamHandlerRegistry::CreateByNameInNamespace(
          validated_graph_->Package(), handler_name,
          input_stream_types.TagMap(), &calculator_context_manager_,
          handler_config.options(),
          /*calculator_run_in_parallel=*/max_in_flight_ > 1);
  if (!handler.ok()) {
    return util::StatusBuilder(handler.status(), KV_LOC)
           << "\"" << handler_name
           << "\" is not a registered input stream handler.";
  }
  input_stream_handler_ = std::move(*handler);
  // A policy whose options are invalid (e.g. a bad batch size) says so here.
  return input_stream_handler_->InitializationStatus();
}

// Gives the handler the slice of the graph's managers that starts at this node's output base
// index.
absl::Status CalculatorNode::InitializeOutputStreams(
    OutputStreamManager* output_stream_managers) {
  RET_CHECK(output_stream_managers) << "output_stream_managers is NULL";
  RET_CHECK_LE(0, node_type_info_->OutputStreamBaseIndex());
  return output_stream_handler_->InitializeOutputStreamManagers(
      &output_stream_managers[node_type_info_->OutputStreamBaseIndex()]);
}

// Unlike input side packets, every input stream must have an upstream output stream (index at
// least 0). Each upstream manager gets a mirror into this node's input handler with the stream's
// id.
absl::Status CalculatorNode::InitializeInputStreams(
    InputStreamManager* input_stream_managers,
    OutputStreamManager* output_stream_managers) {
  RET_CHECK(input_stream_managers) << "input_stream_managers is NULL";
  RET_CHECK(output_stream_managers) << "output_stream_managers is NULL";
  const int base_index = node_type_info_->InputStreamBaseIndex();
  RET_CHECK_LE(0, base_index);
  RETURN_IF_ERROR(input_stream_handler_->InitializeInputStreamManagers(
      &input_stream_managers[base_index]));
  for (int i = 0; i < input_stream_handler_->NumInputStreams(); ++i) {
    const int output_stream_index =
        validated_graph_->InputStreamInfos()[base_index + i].upstream;
    RET_CHECK_LE(0, output_stream_index);
    VLOG(2) << "Adding mirror for input stream with id " << i
            << " and flat index " << base_index + i
            << " which will be connected to output stream with flat index "
            << output_stream_index;
    output_stream_managers[output_stream_index].AddMirror(
        input_stream_handler_.get(), CollectionItemId(i));
  }
  return absl::OkStatus();
}

// The ready-for-open, schedule and error callbacks are required. source_node_opened_callback may
// be empty, because NodeOpened tests it before calling it.
absl::Status CalculatorNode::PrepareForRun(
    const std::map<std::string, Packet>& all_side_packets,
    const std::map<std::string, Packet>& service_packets,
    std::function<void()> ready_for_open_callback,
    std::function<void()> source_node_opened_callback,
    std::function<void(CalculatorContext*)> schedule_callback,
    std::function<void(absl::Status)> error_callback,
    CounterFactory* counter_factory) {
  RET_CHECK(ready_for_open_callback) << "ready_for_open_callback is NULL";
  RET_CHECK(schedule_callback) << "schedule_callback is NULL";
  RET_CHECK(error_callback) << "error_callback is NULL";
  calculator_state_->ResetBetweenRuns();
  ready_for_open_callback_ = std::move(ready_for_open_callback);
  source_node_opened_callback_ = std::move(source_node_opened_callback);
  // Header readiness and input readiness are routed back into this node, where they drive open
  // readiness and scheduling.
  input_stream_handler_->PrepareForRun(
      [this]() { InputStreamHeadersReady(); },
      [this]() { CheckIfBecameReady(); }, std::move(schedule_callback),
      error_callback);
  output_stream_handler_->PrepareForRun(error_callback);

  // Optional side packets that the graph expects from outside and that this
  // run does not supply are left out, so the node does not wait for them.
  const CalculatorContract& contract = node_type_info_->Contract();
  const PacketTypeSet& contract_types = contract.InputSidePackets();
  std::vector<std::string> entries = contract_types.TagMap()->CanonicalEntries();
  // Walks backwards so that erasing entry i does not shift the entries still to be visited, which
  // keeps Names()[i] aligned with id i. Example: A, B, C with B optional, external and not
  // supplied leaves A, C.
  for (int i = static_cast<int>(entries.size()) - 1; i >= 0; --i) {
    const CollectionItemId id(i);
    const std::string& name = contract_types.TagMap()->Names()[i];
    if (contract_types.Get(id).IsOptional() &&
        validated_graph_->IsExternalSidePacket(name) &&
        all_side_packets.find(name) == all_side_packets.end()) {
      entries.erase(entries.begin() + i);
    }
  }
  // Ids shift after the removal (C goes from id 2 to id 1), so each remaining type is copied from
  // the contract by tag and index, not by id.
  ASSIGN_OR_RETURN(std::shared_ptr<tool::TagMap> tag_map,
                   tool::TagMap::Create(entries));
  input_side_packet_types_ = std::make_unique<PacketTypeSet>(tag_map);
  for (CollectionItemId id = input_side_packet_types_->BeginId();
       id < input_side_packet_types_->EndId(); ++id) {
    const auto [tag, index] = tag_map->TagAndIndexFromId(id);
    const PacketType& contract_type =
        contract_types.Get(contract_types.GetId(tag, index));
    PacketType& type = input_side_packet_types_->Get(id);
    type.SetSameAs(&contract_type);
    if (contract_type.IsOptional()) type.Optional();
  }
  RETURN_IF_ERROR(input_side_packet_handler_.PrepareForRun(
      input_side_packet_types_.get(), all_side_packets,
      [this]() { InputSidePacketsReady(); }, std::move(error_callback)));
  calculator_state_->SetInputSidePackets(
      &input_side_packet_handler_.InputSidePackets());
  calculator_state_->SetOutputSidePackets(output_side_packets_.get());
  calculator_state_->SetCounterFactory(counter_factory);

  // A required service that is missing fails preparation. An optional one is skipped and gets no
  // packet.
  for (const auto& [key, request] : contract.ServiceRequests()) {
    auto it = service_packets.find(key);
    if (it == service_packets.end()) {
      RET_CHECK(request.IsOptional())
          << "required service '" << key << "' was not provided";
      continue;
    }
    RETURN_IF_ERROR(
        calculator_state_->SetServicePacket(request.Service(), it->second));
  }

  // The context manager uses this callback to connect the shards of each context it creates to
  // this node's streams.
  RETURN_IF_ERROR(calculator_context_manager_.PrepareForRun(
      [this](CalculatorContext* cc) { return ConnectShardsToStreams(cc); }));

  // A fresh calculator is created on each run. CleanupAfterRun drops the previous one.
  ASSIGN_OR_RETURN(
      std::unique_ptr<internal::CalculatorBaseFactory> factory,
      CalculatorBaseRegistry::CreateByNameInNamespace(
          validated_graph_->Package(), calculator_state_->CalculatorType()));
  calculator_ = factory->CreateCalculator(GetDefaultCalculatorContext());

  // Only a successful OpenNode sets needs_to_close_ again.
  needs_to_close_ = false;
  std::lock_guard<std::mutex> lock(status_mutex_);
  status_ = kStatePrepared;
  // Zero means: neither opened nor active, idle, nothing in flight.
  scheduling_.store(0, std::memory_order_release);
  input_stream_headers_ready_called_ = false;
  input_side_packets_ready_called_ = false;
  // A node with no unset headers or no missing side packets starts out ready on that side, so only
  // the other readiness callback is still needed.
  input_stream_headers_ready_ = input_stream_handler_->UnsetHeaderCount() == 0;
  input_side_packets_ready_ =
      input_side_packet_handler_.MissingInputSidePacketCount() == 0;
  return absl::OkStatus();
}

// Sets up the input shards first and then the output shards of one context. It fails on a null
// context.
absl::Status CalculatorNode::ConnectShardsToStreams(
    CalculatorContext* calculator_context) {
  RET_CHECK(calculator_context);
  RETURN_IF_ERROR(
      input_stream_handler_->SetupInputShards(&calculator_context->Inputs()));
  return output_stream_handler_->SetupOutputShards(
      &calculator_context->Outputs());
}

// Valid only after Initialize has created the input stream handler. The CHECK aborts otherwise.
void CalculatorNode::SetQueueSizeCallbacks(
    InputStreamManager::QueueSizeCallback becomes_full_callback,
    InputStreamManager::QueueSizeCallback becomes_not_full_callback) {
  CHECK(input_stream_handler_);
  input_stream_handler_->SetQueueSizeCallbacks(
      std::move(becomes_full_callback), std::move(becomes_not_full_callback));
}

void CalculatorNode::SetMaxInputStreamQueueSize(int max_queue_size) {
  CHECK(input_stream_handler_);
  input_stream_handler_->SetMaxQueueSize(max_queue_size);
}

// Aborts unless status_ is still before kStateOpened in the state order, so the executor cannot
// change once the calculator has opened.
void CalculatorNode::SetExecutor(const std::string& executor) {
  std::lock_guard<std::mutex> lock(status_mutex_);
  CHECK_LT(status_, kStateOpened);
  executor_ = executor;
}

bool CalculatorNode::ReadyForOpen() const {
  std::lock_guard<std::mutex> lock(status_mutex_);
  return input_stream_headers_ready_ && input_side_packets_ready_;
}

// A closed node still counts as active.
bool CalculatorNode::Active() const {
  std::lock_guard<std::mutex> lock(status_mutex_);
  return status_ == kStateActive || status_ == kStateClosed;
}

// Reads the atomic flag without the mutex, so ProcessNode can test it cheaply on every call.
bool CalculatorNode::Closed() const {
  return closed_.load(std::memory_order_acquire);
}

// Each of the two readiness callbacks sets its own flag once and reads the other flag under the
// lock. Whichever arrives second calls ready_for_open_callback_, outside the lock. A second call,
// or a call in any state other than prepared, aborts.
void CalculatorNode::InputStreamHeadersReady() {
  bool ready_for_open = false;
  {
    std::lock_guard<std::mutex> lock(status_mutex_);
    CHECK_EQ(status_, kStatePrepared) << name_;
    CHECK(!input_stream_headers_ready_called_);
    input_stream_headers_ready_called_ = true;
    input_stream_headers_ready_ = true;
    ready_for_open = input_side_packets_ready_;
  }
  if (ready_for_open) ready_for_open_callback_();
}

// Mirrors InputStreamHeadersReady with the roles of the two flags swapped.
void CalculatorNode::InputSidePacketsReady() {
  bool ready_for_open = false;
  {
    std::lock_guard<std::mutex> lock(status_mutex_);
    CHECK_EQ(status_, kStatePrepared) << name_;
    CHECK(!input_side_packets_ready_called_);
    input_side_packets_ready_called_ = true;
    input_side_packets_ready_ = true;
    ready_for_open = input_stream_headers_ready_;
  }
  if (ready_for_open) ready_for_open_callback_();
}

// Installs cc as the scoped legacy context and marks the call as outside code, using the last
// observed quickness as a hint. It then records whether this call was quick, for the next call.
absl::Status CalculatorNode::CallCalculator(
    absl::Status (CalculatorBase::*method)(CalculatorContext*),
    CalculatorContext* cc) {
  LegacyCalculatorSupport::Scoped<CalculatorContext> scope(cc);
  internal::SchedulerQueue::OutsideCodeScope outside_code(CallsAreQuick());
  absl::Status status = (calculator_.get()->*method)(cc);
  quick_calls_.store(outside_code.Quick(), std::memory_order_relaxed);
  return status;
}

// True for a node with no input streams, no output streams and unchanged side packets. Open,
// Process and Close are then skipped, and any previous outputs are reused.
bool CalculatorNode::OutputsAreConstant(CalculatorContext* cc) {
  return input_stream_handler_->NumInputStreams() == 0 &&
         output_stream_handler_->NumOutputStreams() == 0 &&
         !input_side_packet_handler_.InputSidePacketsChanged();
}

// Runs Open on the default context at Timestamp::Unstarted, then pops that timestamp. For a
// source, Timestamp(0) is then pushed, and CloseNode later swaps it for Done.
absl::Status CalculatorNode::OpenNode() {
  VLOG(2) << "CalculatorNode::OpenNode() for " << name_;
  CalculatorContext* default_context = GetDefaultCalculatorContext();
  input_stream_handler_->UpdateInputShardHeaders(&default_context->Inputs());
  output_stream_handler_->PrepareOutputs(Timestamp::Unstarted(),
                                         &default_context->Outputs());
  calculator_context_manager_.PushInputTimestampToContext(
      default_context, Timestamp::Unstarted());

  absl::Status result;
  if (OutputsAreConstant(default_context)) {
    // Same side packets as the previous run: re-set what it produced.
    for (CollectionItemId id = output_side_packets_->BeginId();
         id < output_side_packets_->EndId(); ++id) {
      auto* side_packet =
          static_cast<OutputSidePacketImpl*>(output_side_packets_->GetPtr(id));
      // Empty packets are skipped, so only side packets set in the earlier run are set again.
      if (!side_packet->GetPacket().IsEmpty()) {
        side_packet->Set(side_packet->GetPacket());
      }
    }
  } else {
    result = CallCalculator(&CalculatorBase::Open, default_context);
  }

  default_context->PopInputTimestamp();
  if (IsSource()) {
    calculator_context_manager_.PushInputTimestampToContext(default_context,
                                                            Timestamp(0));
  }
  // The StatusStop check comes before the generic error check, so this case gets its own message.
  if (tool::IsStatusStop(result)) {
    // Open must not report a finished source. The node fails with a clear
    // error instead of ending the host process.
    return absl::InternalError(absl::Substitute(
        "Open() on node \"$0\" returned tool::StatusStop() which should only "
        "be used to signal that a source node is done producing data.",
        name_));
  }
  if (!result.ok()) {
    return util::StatusBuilder(std::move(result), KV_LOC).SetPrepend()
           << absl::Substitute("Calculator::Open() for node \"$0\" failed: ",
                               name_);
  }
  // Set only after a successful Open, so CleanupAfterRun calls Close only on calculators that did
  // open.
  needs_to_close_ = true;
  bool offset_enabled = false;
  for (OutputStreamManager* manager : output_stream_handler_->OutputStreams()) {
    offset_enabled = offset_enabled || manager->Spec()->offset_enabled;
  }
  // The warning needs an offset on at least one output and more than one input sync-set.
  if (offset_enabled && input_stream_handler_->SyncSetCount() > 1) {
    LOG(WARNING) << absl::Substitute(
        "Calculator node \"$0\" is configured with multiple input sync-sets "
        "and an output timestamp-offset, which will often conflict due to "
        "the order of packet arrival.  With multiple input sync-sets, use "
        "SetProcessTimestampBounds in place of SetTimestampOffset.",
        name_);
  }
  // The output handler is opened before the opened bit is set. Until that bit is set,
  // CheckIfBecameReady returns without scheduling anything.
  output_stream_handler_->Open(&default_context->Outputs());
  std::lock_guard<std::mutex> lock(status_mutex_);
  status_ = kStateOpened;
  scheduling_.fetch_or(kOpenedBit, std::memory_order_acq_rel);
  return absl::OkStatus();
}

// A node with inputs checks whether it can already be scheduled. A source, meaning no inputs but
// some outputs, reports that it opened. A node with neither does nothing.
void CalculatorNode::NodeOpened() {
  if (input_stream_handler_->NumInputStreams() != 0) {
    CheckIfBecameReady();
  } else if (output_stream_handler_->NumOutputStreams() != 0 &&
             source_node_opened_callback_) {
    source_node_opened_callback_();
  }
}

// Swaps the opened bit for the active bit in one compare-and-swap, keeping the state and the
// in-flight count. A failed exchange reloads word and retries. Once active, CheckIfBecameReady
// starts no passes, while TryToBeginScheduling and EndScheduling still act.
void CalculatorNode::ActivateNode() {
  std::lock_guard<std::mutex> lock(status_mutex_);
  CHECK_EQ(status_, kStateOpened) << name_;
  status_ = kStateActive;
  uint32_t word = scheduling_.load(std::memory_order_relaxed);
  while (!scheduling_.compare_exchange_weak(
      word, (word & ~uint32_t{kOpenedBit}) | kActiveBit,
      std::memory_order_acq_rel)) {
  }
}

// Reserves one in-flight slot if one is free. A failed exchange refreshes word, and the limit is
// checked again. Example: with max_in_flight_ 2 and 2 in flight it returns false. It does not look
// at the opened or active bits.
bool CalculatorNode::TryToBeginScheduling() {
  uint32_t word = scheduling_.load(std::memory_order_relaxed);
  while (InFlight(word) < max_in_flight_) {
    if (scheduling_.compare_exchange_weak(word, word + kOneInFlight,
                                          std::memory_order_acq_rel)) {
      return true;
    }
  }
  return false;
}

// Idle with a free slot: this thread claims Scheduling and runs the loop with the remaining
// allowance, e.g. max 3 with 1 in flight gives 2. Scheduling: it becomes Pending so the running
// loop makes another pass. Pending, or all slots in flight: the word is left unchanged, but the
// exchange still confirms that the word was current.
void CalculatorNode::CheckIfBecameReady() {
  uint32_t word = scheduling_.load(std::memory_order_relaxed);
  for (;;) {
    if ((word & kOpenedBit) == 0) return;
    const uint32_t state = word & kSchedulingStateMask;
    const int in_flight = InFlight(word);
    const bool start = state == kIdle && in_flight < max_in_flight_;
    uint32_t next = word;  // unchanged: pending already, or all in flight
    if (start) {
      next = WithState(word, kScheduling);
    } else if (state == kScheduling) {
      next = WithState(word, kSchedulingPending);
    }
    if (scheduling_.compare_exchange_weak(word, next,
                                          std::memory_order_acq_rel)) {
      if (start) SchedulingLoop(max_in_flight_ - in_flight);
      return;
    }
  }
}

// Releases one slot. If idle, this thread starts a pass, because a slot has just freed up.
// Otherwise it marks Pending so the running pass repeats. Once both the opened and active bits are
// cleared, as CloseNode does, it returns without touching the count.
void CalculatorNode::EndScheduling() {
  uint32_t word = scheduling_.load(std::memory_order_relaxed);
  for (;;) {
    if ((word & (kOpenedBit | kActiveBit)) == 0) return;
    CHECK_GE(InFlight(word), 1) << name_;
    const uint32_t state = word & kSchedulingStateMask;
    const uint32_t fewer = word - kOneInFlight;
    const bool start = state == kIdle;
    const uint32_t next =
        WithState(fewer, start ? kScheduling : kSchedulingPending);
    if (scheduling_.compare_exchange_weak(word, next,
                                          std::memory_order_acq_rel)) {
      if (start) {
        SchedulingLoop(max_in_flight_ - InFlight(fewer));
      }
      return;
    }
  }
}

// Repeats scheduling passes while the state stays Scheduling. After each pass, Pending with a free
// slot starts another pass with a recomputed allowance. Any other case goes Idle, including
// Pending with all slots full, in which case the next EndScheduling finds the state idle and
// starts the next pass.
void CalculatorNode::SchedulingLoop(int max_allowance) {
  uint32_t word;
  do {
    Timestamp input_bound;
    input_stream_handler_->ScheduleInvocations(max_allowance, &input_bound);
    // An unset bound means the handler reported none, and the output task bound is left as it is.
    if (input_bound != Timestamp::Unset()) {
      output_stream_handler_->UpdateTaskTimestampBound(input_bound);
    }
    // Pending means something changed while this pass ran: pass again if an
    // invocation may start, else go idle.
    word = scheduling_.load(std::memory_order_relaxed);
    for (;;) {
      const int in_flight = InFlight(word);
      const bool again = (word & kSchedulingStateMask) == kSchedulingPending &&
                         in_flight < max_in_flight_;
      const uint32_t next = WithState(word, again ? kScheduling : kIdle);
      if (scheduling_.compare_exchange_weak(word, next,
                                            std::memory_order_acq_rel)) {
        max_allowance = max_in_flight_ - in_flight;
        word = next;
        break;
      }
    }
  } while ((word & kSchedulingStateMask) == kScheduling);
}

Timestamp CalculatorNode::SourceProcessOrder(const CalculatorContext* cc) const {
  return calculator_->SourceProcessOrder(cc);
}

// A source runs Process at its context's timestamp and closes itself on StatusStop, closing its
// outputs. Other nodes may handle several timestamps in one context, but only when max_in_flight_
// is at most 1. Done must be the only timestamp, and it closes the node.
absl::Status CalculatorNode::ProcessNode(
    CalculatorContext* calculator_context) {
  if (IsSource()) {
    // A source that has already closed ignores further calls and returns OK.
    if (Closed()) return absl::OkStatus();
    const Timestamp input_timestamp = calculator_context->InputTimestamp();
    OutputStreamShardSet* outputs = &calculator_context->Outputs();
    output_stream_handler_->PrepareOutputs(input_timestamp, outputs);
    VLOG(2) << "Calling Calculator::Process() for node: " << name_;
    absl::Status result =
        CallCalculator(&CalculatorBase::Process, calculator_context);
    if (!result.ok() && !tool::IsStatusStop(result)) {
      return util::StatusBuilder(std::move(result), KV_LOC).SetPrepend()
             << absl::Substitute(
                    "Calculator::Process() for node \"$0\" failed: ", name_);
    }
    output_stream_handler_->PostProcess(input_timestamp);
    if (tool::IsStatusStop(result)) {
      return CloseNode(absl::OkStatus(), /*graph_run_ended=*/false);
    }
    return absl::OkStatus();
  }

  const int num_invocations =
      calculator_context->NumberOfTimestamps();
  if (num_invocations == 0) {
    return absl::InternalError("Calculator context has no input packets.");
  }
  absl::Status result;
  RET_CHECK(num_invocations <= 1 || max_in_flight_ <= 1)
      << "num_invocations:" << num_invocations
      << ", max_in_flight_:" << max_in_flight_;
  for (int i = 0; i < num_invocations; ++i) {
    const Timestamp input_timestamp = calculator_context->InputTimestamp();
    if (input_timestamp.IsAllowedInStream()) {
      input_stream_handler_->FinalizeInputSet(input_timestamp,
                                              &calculator_context->Inputs());
      output_stream_handler_->PrepareOutputs(input_timestamp,
                                             &calculator_context->Outputs());
      const bool verbose = VLOG_IS_ON(2);
      if (verbose) {
        VLOG(2) << "Calling Calculator::Process() for node: " << name_
                << " timestamp: " << input_timestamp;
      }
      if (OutputsAreConstant(calculator_context)) {
        result = absl::OkStatus();
      } else {
        result = CallCalculator(&CalculatorBase::Process, calculator_context);
      }
      if (verbose) {
        VLOG(2) << "Called Calculator::Process() for node: " << name_
                << " timestamp: " << input_timestamp;
      }
      // Inputs are cleared before the error check, so they are released on failure too.
      input_stream_handler_->ClearCurrentInputs(calculator_context);
      if (!result.ok() && !tool::IsStatusStop(result)) {
        return util::StatusBuilder(std::move(result), KV_LOC).SetPrepend()
               << absl::Substitute(
                      "Calculator::Process() for node \"$0\" failed: ", name_);
      }
      output_stream_handler_->PostProcess(input_timestamp);
      // StatusStop is returned after PostProcess, and any remaining timestamps in the batch are
      // not processed.
      if (!result.ok()) return result;  // StatusStop, kept above
    } else if (input_timestamp == Timestamp::Done()) {
      CHECK_EQ(calculator_context->NumberOfTimestamps(),
               1);
      return CloseNode(absl::OkStatus(), /*graph_run_ended=*/false);
    } else {
      RET_CHECK_FAIL() << "Invalid input timestamp in ProcessNode(). "
                          "timestamp: "
                       << input_timestamp;
    }
  }
  return result;
}

// Closes inputs, prepares outputs at Done and gives Close the graph status. With graph_run_ended
// the output streams are left for CleanupAfterRun. The closed state and the cleared scheduling
// bits are set even when Close fails, which turns EndScheduling and CheckIfBecameReady into
// no-ops.
absl::Status CalculatorNode::CloseNode(const absl::Status& graph_status,
                                       bool graph_run_ended) {
  {
    std::lock_guard<std::mutex> lock(status_mutex_);
    RET_CHECK_NE(status_, kStateClosed) << "CloseNode() must only be called once.";
  }
  CloseInputStreams();
  CalculatorContext* default_context = GetDefaultCalculatorContext();
  OutputStreamShardSet* outputs = &default_context->Outputs();
  output_stream_handler_->PrepareOutputs(Timestamp::Done(), outputs);
  // A source still holds Timestamp(0) from OpenNode, which is replaced with Done here.
  if (IsSource()) {
    default_context->PopInputTimestamp();
    calculator_context_manager_.PushInputTimestampToContext(default_context,
                                                            Timestamp::Done());
  }
  default_context->SetGraphStatus(graph_status);
  absl::Status result;
  if (!OutputsAreConstant(default_context)) {
    result = CallCalculator(&CalculatorBase::Close, default_context);
  }
  // Cleared before the result is examined, so a failed Close is not repeated by CleanupAfterRun.
  needs_to_close_ = false;
  if (tool::IsStatusStop(result)) {
    // Close must not report a finished source; fail the node instead of
    // ending the host process.
    result = absl::InternalError(absl::Substitute(
        "Close() on node \"$0\" returned tool::StatusStop() which should only "
        "be used to signal that a source node is done producing data.",
        name_));
  }
  if (!graph_run_ended) CloseOutputStreams(outputs);
  {
    std::lock_guard<std::mutex> lock(status_mutex_);
    status_ = kStateClosed;
    closed_.store(true, std::memory_order_release);
    scheduling_.fetch_and(~uint32_t{kOpenedBit | kActiveBit},
                          std::memory_order_acq_rel);
  }
  if (!result.ok()) {
    return util::StatusBuilder(std::move(result), KV_LOC).SetPrepend()
           << absl::Substitute("Calculator::Close() for node \"$0\" failed: ",
                               name_);
  }
  VLOG(2) << "Closed node " << name_;
  return absl::OkStatus();
}

// Returns early once the node is closed, so calling it after CloseNode, as CleanupAfterRun does,
// has no effect.
void CalculatorNode::CloseInputStreams() {
  {
    std::lock_guard<std::mutex> lock(status_mutex_);
    if (status_ == kStateClosed) return;
  }
  VLOG(2) << "Closing node " << name_ << " input streams.";
  input_stream_handler_->Close();
}

// Returns early once closed, like CloseInputStreams. A null outputs is passed on to the handler
// unchanged.
void CalculatorNode::CloseOutputStreams(OutputStreamShardSet* outputs) {
  {
    std::lock_guard<std::mutex> lock(status_mutex_);
    if (status_ == kStateClosed) return;
  }
  VLOG(2) << "Closing node " << name_ << " output streams.";
  output_stream_handler_->Close(outputs);
}

// A calculator that opened but never closed is closed here with the graph's status, at Done, and
// any error from that is ignored. The streams are then closed if they are still open, and all
// state returns to its initial values, so PrepareForRun can start the next run.
void CalculatorNode::CleanupAfterRun(const absl::Status& graph_status) {
  if (needs_to_close_) {
    calculator_context_manager_.PushInputTimestampToContext(
        GetDefaultCalculatorContext(), Timestamp::Done());
    CloseNode(graph_status, /*graph_run_ended=*/true).IgnoreError();
  }
  calculator_ = nullptr;
  calculator_context_manager_.CleanupAfterRun();
  CloseInputStreams();
  CloseOutputStreams(nullptr);
  std::lock_guard<std::mutex> lock(status_mutex_);
  status_ = kStateUninitialized;
  closed_.store(false, std::memory_order_release);
  scheduling_.store(0, std::memory_order_release);
}

}  // namespace korvel
