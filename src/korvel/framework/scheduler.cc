/*
 * Runs one graph: each node is mapped to the queue of its executor, opened source nodes wait in a
 * priority queue and are activated one layer at a time, and every queue's idle transitions update
 * a count under `state_mutex_`. When that count reaches zero, HandleIdle decides whether to quit,
 * activate the next source layer or ask the graph to unthrottle sources. Set-up calls must come
 * before Start; CleanupAfterRun ends a run and Reset prepares the next. Threads blocked in
 * WaitUntilIdle, WaitUntilDone or on throttling share `state_cond_var_` and run application-thread
 * tasks while they wait.
 */
#include "korvel/framework/scheduler.h"

#include <utility>

#include "base/logging.h"
#include "korvel/framework/calculator_graph.h"
#include "korvel/framework/calculator_node.h"
#include "util/task/status_macros.h"

namespace korvel {
namespace internal {

// Layer first, node id to break ties, so begin() of `unopened_sources_` is the lowest-layer
// unopened source.
bool Scheduler::SourceLayerCompare::operator()(const CalculatorNode* a,
                                               const CalculatorNode* b) const {
  if (a->source_layer() != b->source_layer()) {
    return a->source_layer() < b->source_layer();
  }
  return a->Id() < b->Id();
}

// Every queue is built over `shared_`; errors passed to its error callback are recorded in the
// graph.
Scheduler::Scheduler(CalculatorGraph* graph)
    : graph_(graph), default_queue_(&shared_) {
  shared_.error_callback = [this](const absl::Status& error) {
    graph_->RecordError(error);
  };
  default_queue_.SetIdleCallback(
      [this](bool idle) { QueueIdleStateChanged(idle); });
  // `scheduler_queues_` lists every queue, the default one first, so running state, submission,
  // Reset and cleanup reach all of them.
  scheduler_queues_.push_back(&default_queue_);
}

Scheduler::~Scheduler() { Shutdown(); }

// Only a started scheduler is cancelled and waited on; WaitUntilDone fails before Start.
void Scheduler::Shutdown() {
  bool started;
  {
    absl::MutexLock lock(&state_mutex_);
    started = state_ != STATE_NOT_STARTED;
  }
  if (started) {
    Cancel();
    WaitUntilDone().IgnoreError();
  }
}

// `state_` is atomic, so this check reads it without the mutex.
void Scheduler::SetExecutor(Executor* executor) {
  CHECK(state_ == STATE_NOT_STARTED)
      << "SetExecutor must not be called after the scheduler has started";
  default_queue_.SetExecutor(executor);
}

absl::Status Scheduler::SetNonDefaultExecutor(const std::string& name,
                                              Executor* executor) {
  RET_CHECK(state_ == STATE_NOT_STARTED)
      << "SetNonDefaultExecutor must not be called after the scheduler has "
         "started";
  // emplace does not replace an existing entry, so a repeated name is reported, not overwritten.
  auto inserted = non_default_queues_.emplace(
      name, std::make_unique<SchedulerQueue>(&shared_));
  RET_CHECK(inserted.second)
      << "SetNonDefaultExecutor must be called only once for the executor \""
      << name << "\"";
  SchedulerQueue* queue = inserted.first->second.get();
  queue->SetIdleCallback([this](bool idle) { QueueIdleStateChanged(idle); });
  queue->SetExecutor(executor);
  scheduler_queues_.push_back(queue);
  return absl::OkStatus();
}

// An empty executor name selects the default queue; a name never passed to SetNonDefaultExecutor
// is fatal.
SchedulerQueue* Scheduler::QueueOf(CalculatorNode* node) {
  const std::string& executor = node->Executor();
  if (executor.empty()) return &default_queue_;
  auto iter = non_default_queues_.find(executor);
  CHECK(iter != non_default_queues_.end());
  return iter->second.get();
}

void Scheduler::AssignNodeToSchedulerQueue(CalculatorNode* node) {
  node->SetSchedulerQueue(QueueOf(node));
}

void Scheduler::AddUnopenedSourceNode(CalculatorNode* node) {
  CHECK(state_ == STATE_NOT_STARTED)
      << "AddUnopenedSourceNode can only be called before starting the "
         "scheduler";
  unopened_sources_.insert(node);
}

void Scheduler::ScheduleNodeForOpen(CalculatorNode* node) {
  VLOG(1) << "Scheduling OpenNode of calculator " << node->DebugName();
  node->GetSchedulerQueue()->AddNodeForOpen(node);
}

// Under the state mutex because HandleIdleOnce reads `sources_queue_`; leaving `unopened_sources_`
// means this node no longer holds back higher layers in TryToScheduleNextSourceLayer.
void Scheduler::AddNodeToSourcesQueue(CalculatorNode* node) {
  absl::MutexLock lock(&state_mutex_);
  sources_queue_.push(
      SchedulerQueue::Item(node, node->GetDefaultCalculatorContext()));
  unopened_sources_.erase(node);
}

void Scheduler::ScheduleNodeIfNotThrottled(CalculatorNode* node,
                                           CalculatorContext* cc) {
  // A throttled node is skipped here.
  if (!graph_->IsNodeThrottled(node->Id())) {
    node->GetSchedulerQueue()->AddNode(node, cc);
  }
}

// Each node is added with its default context and without a throttling check; only source nodes
// are accepted.
void Scheduler::ScheduleUnthrottledReadyNodes(
    const std::vector<CalculatorNode*>& nodes) {
  for (CalculatorNode* node : nodes) {
    CHECK(node->IsSource());
    node->GetSchedulerQueue()->AddNode(node,
                                       node->GetDefaultCalculatorContext());
  }
}

void Scheduler::SetQueuesRunning(bool running) {
  for (SchedulerQueue* queue : scheduler_queues_) queue->SetRunning(running);
}

void Scheduler::SubmitWaitingTasksOnQueues() {
  for (SchedulerQueue* queue : scheduler_queues_) {
    queue->SubmitWaitingTasksToExecutor();
  }
}

// HandleIdle runs at once under the mutex, so a graph that is already idle can quit or activate
// its first source layer; waiting tasks are submitted only after the mutex is released.
void Scheduler::Start() {
  VLOG(2) << "Starting scheduler";
  shared_.timer.StartRun();
  {
    absl::MutexLock lock(&state_mutex_);
    CHECK(state_ == STATE_NOT_STARTED);
    state_ = STATE_RUNNING;
    SetQueuesRunning(true);
    HandleIdle();
  }
  SubmitWaitingTasksOnQueues();
}

// Counts queues that are not idle. Example: two queues turn busy (2), one idles (1), the other
// idles (0): waiters wake and HandleIdle runs.
void Scheduler::QueueIdleStateChanged(bool idle) {
  absl::MutexLock lock(&state_mutex_);
  non_idle_queue_count_ += idle ? -1 : 1;
  VLOG(2) << "active queues: " << non_idle_queue_count_;
  if (non_idle_queue_count_ == 0) {
    state_cond_var_.SignalAll();
    HandleIdle();
  }
}

// Only one thread runs the decision loop at a time; it repeats HandleIdleOnce while events arrived
// during a pass and no quit was decided, then calls Quit under the mutex.
void Scheduler::HandleIdle() {
  if (handling_idle_) {
    // The thread inside has released the mutex; it looks again before it
    // leaves, so this event is not lost.
    VLOG(2) << "HandleIdle: already in progress";
    idle_event_pending_ = true;
    return;
  }
  handling_idle_ = true;
  bool quit = false;
  do {
    idle_event_pending_ = false;
    quit = HandleIdleOnce();
  } while (!quit && idle_event_pending_);
  if (quit) {
    VLOG(2) << "HandleIdle: quitting";
    Quit();
  }
  handling_idle_ = false;
}

bool Scheduler::HandleIdleOnce() {
  while (IsIdle() &&
         (state_ == STATE_RUNNING || state_ == STATE_CANCELLING)) {
    // Only trailing closed sources are popped; the scan stops at the first one still open.
    while (!active_sources_.empty() && active_sources_.back()->Closed()) {
      active_sources_.pop_back();
    }
    if (shared_.has_error) return true;
    if (active_sources_.empty()) {
      if (sources_queue_.empty()) {
        if (graph_input_streams_closed_) return true;
      } else {
        VLOG(2) << "HandleIdle: activating sources";
        const bool did_activate = TryToScheduleNextSourceLayer();
        CHECK(did_activate || active_sources_.empty());
        // When nothing was activated and no error recorded, nothing changed:
        // wait for the next idle transition instead of looping here.
        if (did_activate || shared_.has_error) continue;
        return false;
      }
      // Here nothing is queued and graph inputs are still open: the run waits for input unless a
      // graph input stream is throttled.
      if (throttled_graph_input_stream_count_ <= 0) return false;
    }
    // Sources remain active, or a graph input is throttled, while every
    // queue is idle: relieve throttling.
    VLOG(2) << "HandleIdle: unthrottling";
    // Lock order puts the graph's throttling mutex before the state mutex, so this one is released
    // around UnthrottleSources; the loop condition then rechecks idleness.
    state_mutex_.Unlock();
    const bool did_unthrottle = graph_->UnthrottleSources();
    state_mutex_.Lock();
    if (!did_unthrottle) return false;
  }
  return false;
}

// Queues stop before the state turns TERMINATED; SignalAll wakes WaitUntilDone and throttling
// waiters.
void Scheduler::Quit() {
  CHECK(state_ == STATE_RUNNING || state_ == STATE_CANCELLING);
  SetQueuesRunning(false);
  shared_.timer.EndRun();
  VLOG(2) << "Signaling scheduler termination";
  state_ = STATE_TERMINATED;
  state_cond_var_.SignalAll();
}

bool Scheduler::TryToScheduleNextSourceLayer() {
  VLOG(3) << "TryToScheduleNextSourceLayer";
  CHECK(active_sources_.empty());
  CHECK(!sources_queue_.empty());
  // Example: an unopened source at layer 0 while the top queued source is at layer 1 activates
  // nothing; with graph inputs already closed this is recorded as a deadlock error.
  if (!unopened_sources_.empty() &&
      (*unopened_sources_.begin())->source_layer() <
          sources_queue_.top().Layer()) {
    if (graph_input_streams_closed_) {
      graph_->RecordError(absl::UnknownError(
          "Detected a deadlock because source nodes cannot be activated when "
          "a source node at a lower layer is still not opened."));
    }
    return false;
  }
  std::vector<CalculatorContext*> contexts;
  const int layer = sources_queue_.top().Layer();
  // All sources at the top's layer leave together: queued layers 1, 1, 2 activate the two at layer
  // 1.
  while (!sources_queue_.empty() && sources_queue_.top().Layer() == layer) {
    active_sources_.push_back(sources_queue_.top().Node());
    contexts.push_back(sources_queue_.top().Context());
    sources_queue_.pop();
  }
  // The mutex is released while nodes activate; queues are paused so nodes added meanwhile are
  // submitted together afterwards.
  state_mutex_.Unlock();
  SetQueuesRunning(false);
  for (size_t i = 0; i < active_sources_.size(); ++i) {
    active_sources_[i]->ActivateNode();
    ScheduleNodeIfNotThrottled(active_sources_[i], contexts[i]);
  }
  SetQueuesRunning(true);
  SubmitWaitingTasksOnQueues();
  state_mutex_.Lock();
  return true;
}

// `done` is checked under the mutex; tasks run in arrival order without it, so they may call back
// into the scheduler.
void Scheduler::ApplicationThreadAwait(const std::function<bool()>& done) {
  absl::MutexLock lock(&state_mutex_);
  while (!done()) {
    if (app_thread_tasks_.empty()) {
      state_cond_var_.Wait(&state_mutex_);
      continue;
    }
    std::function<void()> task = std::move(app_thread_tasks_.front());
    app_thread_tasks_.pop_front();
    state_mutex_.Unlock();
    task();
    state_mutex_.Lock();
  }
}

absl::Status Scheduler::WaitUntilIdle() {
  RET_CHECK(state_ != STATE_NOT_STARTED);
  // The lambda runs with `state_mutex_` held inside ApplicationThreadAwait, which the analysis
  // cannot see.
  ApplicationThreadAwait([this]() ABSL_NO_THREAD_SAFETY_ANALYSIS {
    return IsIdle();
  });
  return absl::OkStatus();
}

absl::Status Scheduler::WaitUntilDone() {
  RET_CHECK(state_ != STATE_NOT_STARTED);
  ApplicationThreadAwait([this] { return state_ == STATE_TERMINATED; });
  return absl::OkStatus();
}

void Scheduler::Cancel() {
  {
    absl::MutexLock lock(&state_mutex_);
    if (state_ != STATE_RUNNING) return;
    // Recording the error sets `has_error`, so HandleIdleOnce decides to quit at the next idle
    // point; a second Cancel, or one after the run, returns early.
    graph_->RecordError(absl::CancelledError());
    state_ = STATE_CANCELLING;
    HandleIdle();
  }
  SubmitWaitingTasksOnQueues();
}

void Scheduler::AddedPacketToGraphInputStream() {
  // Fast path without the mutex; `state_` is atomic.
  if (state_ == STATE_TERMINATED) return;
  absl::MutexLock lock(&state_mutex_);
  HandleIdle();
}

void Scheduler::ClosedAllGraphInputStreams() {
  absl::MutexLock lock(&state_mutex_);
  graph_input_streams_closed_ = true;
  HandleIdle();
}

bool Scheduler::IsIdleNow() {
  absl::MutexLock lock(&state_mutex_);
  return IsIdle();
}

void Scheduler::ThrottledGraphInputStream() {
  absl::MutexLock lock(&state_mutex_);
  ++throttled_graph_input_stream_count_;
}

void Scheduler::UnthrottledGraphInputStream() {
  absl::MutexLock lock(&state_mutex_);
  --throttled_graph_input_stream_count_;
  ++unthrottle_seq_num_;
  state_cond_var_.SignalAll();
}

// The sequence number is read before `caller_mutex` is released, so an unthrottle in between still
// ends the wait: read 3, an unthrottle makes it 4, and the wait returns at once.
void Scheduler::WaitUntilGraphInputStreamUnthrottled(
    absl::Mutex* caller_mutex) {
  int seq_num;
  {
    absl::MutexLock lock(&state_mutex_);
    seq_num = unthrottle_seq_num_;
  }
  caller_mutex->Unlock();
  ApplicationThreadAwait([this, seq_num]() ABSL_NO_THREAD_SAFETY_ANALYSIS {
    return unthrottle_seq_num_ != seq_num || state_ == STATE_TERMINATED;
  });
  caller_mutex->Lock();
}

void Scheduler::EmittedObservedOutput() {
  // Called for every observed packet: the lock only when someone waits.
  observed_output_signal_.store(true);
  if (!waiting_for_observed_output_.load()) return;
  absl::MutexLock lock(&state_mutex_);
  state_cond_var_.SignalAll();
}

void Scheduler::AddApplicationThreadTask(std::function<void()> task) {
  absl::MutexLock lock(&state_mutex_);
  app_thread_tasks_.push_back(std::move(task));
  // Waiters wait only when the deque is empty and drain it before waiting again, so only the
  // empty-to-one transition needs a signal.
  if (app_thread_tasks_.size() == 1) state_cond_var_.SignalAll();
}

void Scheduler::Reset() {
  {
    absl::MutexLock lock(&state_mutex_);
    state_ = STATE_NOT_STARTED;
    // Graph inputs may already be closed before the run starts, so the flag is taken from the
    // graph.
    graph_input_streams_closed_ = graph_->GraphInputStreamsClosed();
    throttled_graph_input_stream_count_ = 0;
    unthrottle_seq_num_ = 0;
    observed_output_signal_ = false;
  }
  for (SchedulerQueue* queue : scheduler_queues_) queue->Reset();
  shared_.stopping = false;
  shared_.has_error = false;
}

void Scheduler::CleanupAfterRun() {
  {
    absl::MutexLock lock(&state_mutex_);
    while (!sources_queue_.empty()) sources_queue_.pop();
    CHECK(app_thread_tasks_.empty());
  }
  for (SchedulerQueue* queue : scheduler_queues_) queue->CleanupAfterRun();
  unopened_sources_.clear();
  active_sources_.clear();
  shared_.has_error = false;
}

}  // namespace internal
}  // namespace korvel
