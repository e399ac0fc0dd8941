#include "korvel/framework/scheduler_queue.h"

#include <utility>
#include <vector>

#include "base/logging.h"
#include "korvel/framework/calculator_node.h"
#include "korvel/framework/tool/status_util.h"

namespace korvel {
namespace internal {
namespace {

// What the calling thread keeps to run itself. All null and empty outside
// the framework's code.
struct KeptWork {
  // The queue whose task the thread runs; tasks it hands out are kept.
  SchedulerQueue* running_queue = nullptr;
  // The queue whose item the thread runs; items made ready meanwhile are
  // kept in `items` and queued when the item ends.
  SchedulerQueue* item_queue = nullptr;
  int tasks = 0;
  std::vector<SchedulerQueue::Item> items;
};
thread_local KeptWork kept;

}  // namespace

SchedulerQueue::Item::Item(CalculatorNode* node, CalculatorContext* cc)
    : source_process_order_(0), node_(node), cc_(cc) {
  CHECK(node);
  CHECK(cc);
  is_source_ = node->IsSource();
  id_ = node->Id();
  if (is_source_) {
    layer_ = node->source_layer();
    source_process_order_ = node->SourceProcessOrder(cc);
  }
}

SchedulerQueue::Item::Item(CalculatorNode* node)
    : source_process_order_(0), node_(node), cc_(nullptr) {
  CHECK(node);
  is_source_ = node->IsSource();
  id_ = node->Id();
  if (is_source_) {
    layer_ = node->source_layer();
    source_process_order_ = Timestamp::Unstarted();
  }
  is_open_node_ = true;
}

bool SchedulerQueue::Item::operator<(const Item& that) const {
  if (that.is_open_node_) {
    if (!is_open_node_) return true;
    return id_ > that.id_;
  }
  if (is_open_node_) return false;
  if (is_source_ != that.is_source_) return is_source_;
  if (!is_source_) return id_ < that.id_;
  if (layer_ != that.layer_) return that.layer_ < layer_;
  if (source_process_order_ != that.source_process_order_) {
    return that.source_process_order_ < source_process_order_;
  }
  return that.id_ < id_;
}

void SchedulerQueue::SetRunning(bool running) {
  std::lock_guard<std::mutex> lock(mutex_);
  running_count_ += running ? 1 : -1;
}

void SchedulerQueue::AddNodeForOpen(CalculatorNode* node) {
  if (shared_->has_error) return;
  AddItemToQueue(Item(node));
}

void SchedulerQueue::AddNode(CalculatorNode* node, CalculatorContext* cc) {
  if (shared_->has_error) return;
  if (!node->TryToBeginScheduling()) {
    // Only a source can be asked again while its invocation is in flight.
    CHECK(node->IsSource()) << node->DebugName();
    return;
  }
  AddItemToQueue(Item(node, cc));
}

bool SchedulerQueue::IsIdle() const {
  VLOG(3) << "Scheduler queue empty: " << queue_.empty()
          << ", # of pending tasks: " << num_pending_tasks_;
  return queue_.empty() && num_pending_tasks_ == 0;
}

int SchedulerQueue::TakeTasksToSubmit() {
  if (running_count_ <= 0) return 0;
  const int count = num_tasks_to_add_;
  num_pending_tasks_ += count;
  num_tasks_to_add_ = 0;
  return count;
}

void SchedulerQueue::SubmitTasks(int count) {
  if (kept.running_queue == this) {
    kept.tasks += count;
    return;
  }
  for (int i = 0; i < count; ++i) executor_->AddTask(this);
}

SchedulerQueue::OutsideCodeScope::OutsideCodeScope()
    : running_queue_(kept.running_queue), item_queue_(kept.item_queue) {
  if (running_queue_ == nullptr) return;
  running_queue_->HandOffKeptWork();
  kept.running_queue = nullptr;
  kept.item_queue = nullptr;
}

SchedulerQueue::OutsideCodeScope::~OutsideCodeScope() {
  kept.running_queue = running_queue_;
  kept.item_queue = item_queue_;
}

void SchedulerQueue::HandOffKeptWork() {
  int count = kept.tasks;
  kept.tasks = 0;
  if (!kept.items.empty()) {
    std::lock_guard<std::mutex> lock(mutex_);
    count += QueueKeptItemsLocked();
  }
  for (int i = 0; i < count; ++i) executor_->AddTask(this);
}

void SchedulerQueue::SubmitWaitingTasksToExecutor() {
  int count;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    count = TakeTasksToSubmit();
  }
  SubmitTasks(count);
}

void SchedulerQueue::AddItemToQueue(Item&& item) {
  if (kept.item_queue == this) {
    // The queue stays busy until the running item ends, which queues this.
    kept.items.push_back(std::move(item));
    return;
  }
  const CalculatorNode* node = item.Node();
  bool was_idle;
  int count;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    was_idle = IsIdle();
    queue_.push(std::move(item));
    ++num_tasks_to_add_;
    VLOG(4) << node->DebugName() << " was added to the scheduler queue.";
    count = TakeTasksToSubmit();
  }
  if (was_idle && idle_callback_) idle_callback_(false);
  SubmitTasks(count);
}

int SchedulerQueue::QueueKeptItemsLocked() {
  for (Item& item : kept.items) {
    VLOG(4) << item.Node()->DebugName() << " was added to the scheduler queue.";
    queue_.push(std::move(item));
  }
  num_tasks_to_add_ += kept.items.size();
  kept.items.clear();
  return TakeTasksToSubmit();
}

void SchedulerQueue::RunNextTask() {
  // Nested calls (an executor that runs tasks inline) keep their own work.
  KeptWork outer{kept.running_queue, kept.item_queue, kept.tasks, {}};
  if (!kept.items.empty()) outer.items.swap(kept.items);
  kept.running_queue = this;
  kept.tasks = 0;
  Popped item;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    item = PopBestItemLocked();
  }
  for (;;) {
    kept.item_queue = this;
    RunItem(item);
    kept.item_queue = nullptr;
    bool is_idle;
    {
      // The items the run made ready enter the queue, and the next one is
      // picked, in the section that ends this task.
      std::lock_guard<std::mutex> lock(mutex_);
      --num_pending_tasks_;
      if (!kept.items.empty()) kept.tasks += QueueKeptItemsLocked();
      if (kept.tasks > 0) {
        --kept.tasks;
        item = PopBestItemLocked();
        continue;
      }
      is_idle = IsIdle();
    }
    if (is_idle && idle_callback_) idle_callback_(true);
    // The idle callback may have made sources ready on this thread.
    if (kept.tasks == 0) break;
    --kept.tasks;
    std::lock_guard<std::mutex> lock(mutex_);
    item = PopBestItemLocked();
  }
  kept.running_queue = outer.running_queue;
  kept.item_queue = outer.item_queue;
  kept.tasks = outer.tasks;
  if (!outer.items.empty()) kept.items.swap(outer.items);
}

SchedulerQueue::Popped SchedulerQueue::PopBestItemLocked() {
  CHECK(!queue_.empty())
      << "Called RunNextTask when the queue is empty. This should not "
         "happen.";
  const Item& item = queue_.top();
  const Popped popped{item.Node(), item.Context(), item.IsOpenNode()};
  queue_.pop();
  CHECK(!popped.node->Closed())
      << "Scheduled a node that was closed. This should not happen.";
  return popped;
}

void SchedulerQueue::RunItem(const Popped& item) {
  if (item.is_open_node) {
    OpenCalculatorNode(item.node);
  } else {
    RunCalculatorNode(item.node, item.cc);
  }
}

void SchedulerQueue::OpenCalculatorNode(CalculatorNode* node) {
  VLOG(3) << "Opening " << node->DebugName();
  const absl::Status result = node->OpenNode();
  if (!result.ok()) {
    VLOG(3) << node->DebugName() << " had an error!";
    shared_->error_callback(result);
    return;
  }
  node->NodeOpened();
}

void SchedulerQueue::RunCalculatorNode(CalculatorNode* node,
                                       CalculatorContext* cc) {
  VLOG(3) << "Running " << node->DebugName();
  if (shared_->stopping && node->IsSource()) {
    VLOG(4) << "Closing " << node->DebugName() << " due to StatusStop().";
    const absl::Status result =
        node->CloseNode(absl::OkStatus(), /*graph_run_ended=*/false);
    if (!result.ok()) {
      VLOG(3) << node->DebugName()
              << " had an error while closing due to StatusStop()!";
      shared_->error_callback(result);
    }
  } else {
    const absl::Status result = node->ProcessNode(cc);
    if (tool::IsStatusStop(result)) {
      // Sources handle their own stop inside ProcessNode.
      CHECK(!node->IsSource());
      shared_->stopping = true;
    } else if (!result.ok()) {
      VLOG(3) << node->DebugName() << " had an error!";
      shared_->error_callback(result);
    }
  }
  VLOG(4) << "Done running " << node->DebugName();
  node->EndScheduling();
}

void SchedulerQueue::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  running_count_ = 0;
  num_pending_tasks_ = 0;
  num_tasks_to_add_ = 0;
}

void SchedulerQueue::CleanupAfterRun() {
  bool was_idle;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    was_idle = IsIdle();
    CHECK_EQ(num_pending_tasks_, 0);
    CHECK_EQ(num_tasks_to_add_, static_cast<int>(queue_.size()));
    num_tasks_to_add_ = 0;
    while (!queue_.empty()) queue_.pop();
  }
  if (!was_idle && idle_callback_) idle_callback_(true);
}

}  // namespace internal
}  // namespace korvel
