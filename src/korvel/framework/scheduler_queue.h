#ifndef KORVEL_FRAMEWORK_SCHEDULER_QUEUE_H_
#define KORVEL_FRAMEWORK_SCHEDULER_QUEUE_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <queue>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "korvel/framework/executor.h"
#include "korvel/framework/scheduler_shared.h"
#include "korvel/framework/timestamp.h"

namespace korvel {

class CalculatorContext;
class CalculatorNode;

namespace internal {

// The ready queue of one executor. Every task handed to the executor means
// "run the best item of this queue": open items first (lower node id first),
// then process items of non-sources (higher node id first), then process
// items of sources (lower layer, then lower source process order, then lower
// node id). Reports to the scheduler when it becomes idle or busy.
//
// A worker that makes items ready while running a task of this queue keeps
// their tasks and runs them itself, on the same thread: short invocations
// then cost no hand-off between threads. It hands the kept tasks to the
// executor once they have waited `kHandOffAfter`, and before it runs a node
// whose last invocation took that long, so slow nodes do not hold up the
// rest of the graph.
//
// Thread-safe: any thread may queue items; executor threads run RunNextTask
// concurrently. The queue mutex is never held while a node runs, while the
// idle callback runs, or while calling the executor.
class SchedulerQueue : public TaskQueue {
 public:
  // One unit of work: open a node, or run one invocation of it.
  class Item {
   public:
    // A process item; `node` and `cc` must not be null.
    Item(CalculatorNode* node, CalculatorContext* cc);
    // An open item; `node` must not be null.
    explicit Item(CalculatorNode* node);

    CalculatorNode* Node() const { return node_; }
    CalculatorContext* Context() const { return cc_; }
    bool IsOpenNode() const { return is_open_node_; }
    int Layer() const { return layer_; }
    bool IsSource() const { return is_source_; }

    // True when `that` runs before this item.
    bool operator<(const Item& that) const;

   private:
    Timestamp source_process_order_;
    CalculatorNode* node_;
    CalculatorContext* cc_;
    int id_ = 0;
    int layer_ = 0;
    bool is_source_ = false;
    bool is_open_node_ = false;
  };

  static constexpr std::chrono::microseconds kHandOffAfter{50};

  explicit SchedulerQueue(SchedulerShared* shared) : shared_(shared) {}

  void SetExecutor(Executor* executor) { executor_ = executor; }
  // Called with true when the queue became idle, false when it became busy.
  void SetIdleCallback(std::function<void(bool)> idle_callback) {
    idle_callback_ = std::move(idle_callback);
  }

  // Tasks reach the executor only while the running count is positive; the
  // scheduler may pause a running queue and resume it.
  void SetRunning(bool running);

  // Queue an open item; nothing after the graph recorded an error.
  void AddNodeForOpen(CalculatorNode* node);
  // Queue a process item when the node may begin another invocation; a source
  // already in flight is not queued again. Nothing after an error.
  void AddNode(CalculatorNode* node, CalculatorContext* cc);

  // Hands the executor one task per item queued while not running.
  void SubmitWaitingTasksToExecutor();

  // Runs the best item. Called by the executor, once per task handed out;
  // also runs the items made ready meanwhile whose tasks this thread kept
  // (see the class comment).
  void RunNextTask() override;

  // Hands the tasks the calling thread kept (of whichever queue it runs) to
  // their executor; called before the thread blocks in the framework, so
  // the work it kept cannot be what it waits for.
  static void HandOffTasksKeptByThisThread();

  // Start of a run: not running, counters at 0.
  void Reset();
  // End of a run, with no task running: drops every queued item.
  void CleanupAfterRun();

 private:
  bool IsIdle() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void AddItemToQueue(Item&& item);
  // What running an item needs of it.
  struct Popped {
    CalculatorNode* node = nullptr;
    CalculatorContext* cc = nullptr;
    bool is_open_node = false;
  };
  Popped PopBestItemLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // Opens or runs the node; first hands the kept tasks off if it ran long.
  void RunItem(const Popped& item);
  // Hands the tasks this thread kept to the executor.
  void HandOffKeptTasks();
  // Moves every waiting task to pending; returns how many to hand out.
  int TakeTasksToSubmit() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void SubmitTasks(int count);
  void OpenCalculatorNode(CalculatorNode* node);
  void RunCalculatorNode(CalculatorNode* node, CalculatorContext* cc);

  Executor* executor_ = nullptr;
  std::function<void(bool)> idle_callback_;
  SchedulerShared* const shared_;

  // A plain mutex: taken about twice per invocation, it stays out of the
  // process's mutex deadlock detection.
  std::mutex mutex_;
  int running_count_ ABSL_GUARDED_BY(mutex_) = 0;
  int num_pending_tasks_ ABSL_GUARDED_BY(mutex_) = 0;
  int num_tasks_to_add_ ABSL_GUARDED_BY(mutex_) = 0;
  std::priority_queue<Item> queue_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace internal
}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_SCHEDULER_QUEUE_H_
