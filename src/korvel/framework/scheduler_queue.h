#ifndef KORVEL_FRAMEWORK_SCHEDULER_QUEUE_H_
#define KORVEL_FRAMEWORK_SCHEDULER_QUEUE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "korvel/framework/executor.h"
#include "korvel/framework/scheduler_shared.h"
#include "korvel/framework/timestamp.h"
#include "thread/adaptive_mutex.h"

class Closure;
class ThreadPool;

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
// them and runs them itself, on the same thread: a chain of nodes then costs
// no hand-off between threads. Items made ready while the worker runs an
// item enter the queue when that item ends, in the section that picks the
// worker's next item (the best queued one), so a hop takes the queue mutex
// once; none when the run made one item ready that runs before every queued
// one. A thread keeps work only while it
// runs framework code. Before it calls code outside the framework (a
// calculator, a host callback: code that may block for any time) it hands
// the tasks it kept out, and while that code runs every task is handed out
// (see OutsideCodeScope). So a task never waits behind a worker that is
// blocked: it is either on its way to be run by a worker busy in framework
// code, or handed out. A pool worker hands its kept tasks out without waking
// anyone when its pool keeps watch (thread/thread_pool.h), and takes back
// those no other worker took when it next picks an item from the queue, or
// before it runs outside code that may take long: a chain of quick
// calculators then stays on its worker, lending its tasks once for the whole
// chain, and one that blocks still leaves its tasks to the watch.
//
// A node whose invocations are long (a millisecond or more) keeps its warm
// worker: when its run makes its own next invocation ready together with
// other items, and another worker of the pool waits for work, the worker runs
// that invocation next and hands the other items out, to start on that other
// worker at the same time. Otherwise the worker takes the best item as
// always, so with one worker, or none waiting, the order above holds. So it
// does when the pool keeps watch and the other items' nodes are quick (their
// last calls took less than a long invocation): the worker runs them first
// while the long node's invocation is lent to the watch, and no worker is
// woken for either.
//
// A task is handed out to a searcher when there is one, else to the
// executor. A thread-pool worker that runs out of work stays a short while
// as a searcher before it returns to its pool, so a task handed out meanwhile
// wakes no sleeping worker; a searcher runs no outside code while it
// searches, and stops as soon as its pool has other work queued. Workers
// search only while the process has a CPU to spare (thread/spare_cpu.h), and
// while searching finds work: after a few searches in a row found none, only
// an occasional one searches, until one finds work again.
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
    // A rank that orders process items of non-sources as operator< does
    // and puts them above process items of sources; open items rank above
    // everything (kept out of runs without the queue).
    uint64_t DirectRank() const;

   private:
    Timestamp source_process_order_;
    CalculatorNode* node_;
    CalculatorContext* cc_;
    int id_ = 0;
    int layer_ = 0;
    bool is_source_ = false;
    bool is_open_node_ = false;
  };

  // For its lifetime the calling thread runs code outside the framework: it
  // first hands the work it kept to the executor, and keeps none until the
  // scope ends. When the code is expected to return quickly, a pool worker
  // lends that work to its pool's watch, to take back what nobody took later
  // (see the class comment); otherwise it first takes back what it lent
  // before, and hands everything out. Nests; cheap on threads that run no
  // queue's task.
  class OutsideCodeScope {
   public:
    explicit OutsideCodeScope(bool expect_quick = true);
    ~OutsideCodeScope();
    // True while the scope has lasted less than a long invocation.
    bool Quick() const;
    OutsideCodeScope(const OutsideCodeScope&) = delete;
    OutsideCodeScope& operator=(const OutsideCodeScope&) = delete;

   private:
    // The thread's queues before the scope (see the .cc file).
    SchedulerQueue* const running_queue_;
    SchedulerQueue* const item_queue_;
    const int64_t start_;
  };

  explicit SchedulerQueue(SchedulerShared* shared);
  // Waits for the workers still searching this queue to leave.
  ~SchedulerQueue() override;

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
  // The one item this thread kept, taken without the queue.
  static Popped TakeOnlyKeptItem();
  static Popped ToRun(const Item& item);
  // After a run of `item` that lasted `ticks` and made several items ready:
  // when the run was long, made the node's next invocation ready, another
  // worker waits for work, and the others are not all quick under the pool's
  // watch, makes that invocation `item`, queues the others and hands their
  // tasks out. True when it did.
  bool KeepNextInvocationOfLongNode(Popped& item, int64_t ticks);
  void PublishTopRank() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void RunItem(const Popped& item);
  // Hands the work this thread kept to the executor; with a `pool`, first
  // lends what it can to the pool's watch.
  void HandOffKeptWork(::ThreadPool* pool);
  // Moves every waiting task to pending; returns how many to hand out.
  int TakeTasksToSubmit() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // Queues the items this thread kept while running an item; returns how
  // many tasks to hand out, as TakeTasksToSubmit.
  int QueueKeptItemsLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void SubmitTasks(int count);
  // Hands `count` tasks to searchers, then, with a `pool`, lends what it can
  // to the pool's watch, then the rest to the executor.
  void HandOutTasks(int count, ::ThreadPool* pool = nullptr);
  // Gives up to `count` tasks to searchers; returns how many it gave.
  int OfferToSearchers(int count);
  // Queues up to `count` tasks on the watch of `pool`, counting them as this
  // thread's lent tasks; returns how many.
  int LendToWatch(int count, ::ThreadPool* pool);
  // Takes back the tasks this thread lent that no worker took: they are the
  // thread's to run again.
  void TakeBackLentTasks();
  // Searches for a while on a thread-pool worker; true when it took a task.
  bool Search();
  // Whether a worker that ran out of work searches, given the searches
  // before it; RecordSearch counts a search's outcome.
  bool SearchPaysOff();
  void RecordSearch(bool found_work);
  void OpenCalculatorNode(CalculatorNode* node);
  void RunCalculatorNode(CalculatorNode* node, CalculatorContext* cc);

  Executor* executor_ = nullptr;
  std::function<void(bool)> idle_callback_;
  // The task lent to a pool's watch, as often as there are lent tasks: all
  // alike, so a worker may take back any of them.
  const std::unique_ptr<Closure> lent_task_;
  SchedulerShared* const shared_;

  // A plain mutex: taken about twice per invocation, it stays out of the
  // process's mutex deadlock detection.
  thread::AdaptiveMutex mutex_;
  int running_count_ ABSL_GUARDED_BY(mutex_) = 0;
  int num_pending_tasks_ ABSL_GUARDED_BY(mutex_) = 0;
  int num_tasks_to_add_ ABSL_GUARDED_BY(mutex_) = 0;
  std::priority_queue<Item> queue_ ABSL_GUARDED_BY(mutex_);
  // The DirectRank of the best queued item: 0 when none, the highest rank
  // while the queue does not run. Set under the mutex; read without it by a
  // worker deciding whether the one item it made ready runs before all
  // queued ones.
  std::atomic<uint64_t> top_rank_{0};

  // The searchers in the high half, the tasks offered to them and not yet
  // taken in the low half; there are never more offers than searchers.
  std::atomic<uint64_t> search_{0};
  std::atomic<bool> closing_{false};
  // Searches in a row that found no work (capped), and the turns of workers
  // that ran out of work since searching stopped paying off.
  std::atomic<uint32_t> futile_searches_{0};
  std::atomic<uint32_t> idle_turns_{0};
};

}  // namespace internal
}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_SCHEDULER_QUEUE_H_
