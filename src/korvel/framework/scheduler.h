#ifndef KORVEL_FRAMEWORK_SCHEDULER_H_
#define KORVEL_FRAMEWORK_SCHEDULER_H_

#include <atomic>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <queue>
#include <set>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "korvel/framework/executor.h"
#include "korvel/framework/scheduler_queue.h"
#include "korvel/framework/scheduler_shared.h"

namespace korvel {

class CalculatorContext;
class CalculatorGraph;
class CalculatorNode;

namespace internal {

// Runs one graph's nodes on its executors: one scheduler queue per executor,
// source nodes activated one layer at a time, idleness detection (quit,
// activate the next source layer, or ask the graph to relieve throttling),
// and waits for the application's threads, which meanwhile run the tasks of
// the application-thread executor.
//
// Thread-safe. Lock order: the graph's throttling mutex before the state
// mutex; no queue mutex is held while the state mutex is taken.
class Scheduler {
 public:
  explicit Scheduler(CalculatorGraph* graph);
  // Shutdown.
  ~Scheduler();

  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Set-up, before Start.
  void SetExecutor(Executor* executor);
  absl::Status SetNonDefaultExecutor(const std::string& name,
                                     Executor* executor);
  void AssignNodeToSchedulerQueue(CalculatorNode* node);
  void AddUnopenedSourceNode(CalculatorNode* node);

  // Node callbacks.
  void ScheduleNodeForOpen(CalculatorNode* node);
  void AddNodeToSourcesQueue(CalculatorNode* node);
  void ScheduleNodeIfNotThrottled(CalculatorNode* node, CalculatorContext* cc);
  // Schedules sources that throttling no longer holds back.
  void ScheduleUnthrottledReadyNodes(const std::vector<CalculatorNode*>& nodes);

  void Start();
  // Blocks until every queue is idle (or, for WaitUntilDone, the run has
  // ended), running application-thread tasks meanwhile. Fail before Start.
  absl::Status WaitUntilIdle();
  absl::Status WaitUntilDone();
  // Records CANCELLED in the graph and lets the run end at its next idle
  // point. Nothing unless running.
  void Cancel();
  // When started: Cancel, then wait until the run has ended.
  void Shutdown();

  // Called at the end of every add to a graph input stream, also a failed
  // one; handles the idle point that the add may have held off.
  void AddedPacketToGraphInputStream();
  // Called once every graph input stream of the run is closed: the run may
  // end at its next idle point, or now when it is idle.
  void ClosedAllGraphInputStreams();
  void ThrottledGraphInputStream();
  void UnthrottledGraphInputStream();
  // Releases `caller_mutex` (held by the caller) until a graph input stream
  // is unthrottled or the run ended, then takes it again.
  void WaitUntilGraphInputStreamUnthrottled(absl::Mutex* caller_mutex)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(caller_mutex);
  void EmittedObservedOutput();
  void AddApplicationThreadTask(std::function<void()> task);

  // True when every queue is idle at the time of the call.
  bool IsIdleNow() ABSL_LOCKS_EXCLUDED(state_mutex_);

  // Set by the graph whenever it records an error.
  void SetHasError(bool has_error) { shared_.has_error = has_error; }

  // Start of a run (before nodes are prepared) and end of a run.
  void Reset();
  void CleanupAfterRun();

  bool IsTerminated() const { return state_ == STATE_TERMINATED; }

 private:
  enum State {
    STATE_NOT_STARTED = 0,
    STATE_RUNNING = 1,
    STATE_PAUSED = 2,
    STATE_CANCELLING = 3,
    STATE_TERMINATED = 4,
  };

  // Orders unopened sources by layer, then node id.
  struct SourceLayerCompare {
    bool operator()(const CalculatorNode* a, const CalculatorNode* b) const;
  };

  void QueueIdleStateChanged(bool idle);
  bool IsIdle() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(state_mutex_) {
    return non_idle_queue_count_ == 0;
  }
  // Decides what happens when every queue is idle: quit, activate the next
  // source layer, or relieve throttling.
  void HandleIdle() ABSL_EXCLUSIVE_LOCKS_REQUIRED(state_mutex_);
  // One pass of HandleIdle; true when the scheduler must quit. May release
  // the mutex meanwhile.
  bool HandleIdleOnce() ABSL_EXCLUSIVE_LOCKS_REQUIRED(state_mutex_);
  void Quit() ABSL_EXCLUSIVE_LOCKS_REQUIRED(state_mutex_);
  bool TryToScheduleNextSourceLayer()
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(state_mutex_);
  // Waits under the state mutex until `done` holds, running application-
  // thread tasks (without the mutex) as they arrive.
  void ApplicationThreadAwait(const std::function<bool()>& done);
  void SetQueuesRunning(bool running);
  void SubmitWaitingTasksOnQueues();
  SchedulerQueue* QueueOf(CalculatorNode* node);

  CalculatorGraph* const graph_;
  SchedulerShared shared_;
  SchedulerQueue default_queue_;
  std::map<std::string, std::unique_ptr<SchedulerQueue>> non_default_queues_;
  std::vector<SchedulerQueue*> scheduler_queues_;

  absl::Mutex state_mutex_;
  absl::CondVar state_cond_var_;
  // Opened sources waiting for activation; the top has the lowest layer,
  // source process order and node id.
  std::priority_queue<SchedulerQueue::Item> sources_queue_
      ABSL_GUARDED_BY(state_mutex_);
  std::set<CalculatorNode*, SourceLayerCompare> unopened_sources_;
  std::vector<CalculatorNode*> active_sources_;
  int non_idle_queue_count_ ABSL_GUARDED_BY(state_mutex_) = 0;
  std::deque<std::function<void()>> app_thread_tasks_
      ABSL_GUARDED_BY(state_mutex_);
  std::atomic<State> state_{STATE_NOT_STARTED};
  bool graph_input_streams_closed_ ABSL_GUARDED_BY(state_mutex_) = false;
  bool handling_idle_ ABSL_GUARDED_BY(state_mutex_) = false;
  // Set by HandleIdle calls that found another thread inside it.
  bool idle_event_pending_ ABSL_GUARDED_BY(state_mutex_) = false;
  int throttled_graph_input_stream_count_ ABSL_GUARDED_BY(state_mutex_) = 0;
  int unthrottle_seq_num_ ABSL_GUARDED_BY(state_mutex_) = 0;
  // Set without the state mutex, which an emitter takes only to wake a
  // thread waiting for observed output (set under the mutex).
  std::atomic<bool> observed_output_signal_{false};
  std::atomic<bool> waiting_for_observed_output_{false};
};

}  // namespace internal
}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_SCHEDULER_H_
