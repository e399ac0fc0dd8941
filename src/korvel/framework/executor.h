#ifndef KORVEL_FRAMEWORK_EXECUTOR_H_
#define KORVEL_FRAMEWORK_EXECUTOR_H_

#include <functional>

#include "absl/status/statusor.h"
#include "korvel/framework/registration.h"
#include "korvel/framework/ostrel_options.pb.h"

namespace korvel {

// A queue of runnable work; each call of RunNextTask runs one unit of it.
// Implementations decide which unit; RunNextTask may run on any thread.
class TaskQueue {
 public:
  virtual ~TaskQueue() = default;
  virtual void RunNextTask() = 0;
};

// Where a graph's work runs. Schedule and AddTask are safe from any thread.
class Executor {
 public:
  using Task = std::function<void()>;

  virtual ~Executor() = default;

  // Asks for one task that runs `queue->RunNextTask()`; `queue` must outlive
  // that task.
  virtual void AddTask(TaskQueue* queue) {
    Schedule([queue] { queue->RunNextTask(); });
  }

  // Runs `task` once, at some later point; never fails.
  virtual void Schedule(Task task) = 0;
};

// Registry of executor types by name; factories take the executor's options
// and give an owned executor.
using ExecutorRegistry =
    GlobalFactoryRegistry<absl::StatusOr<Executor*>, const ostrel::OstrelOptions&>;

}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_EXECUTOR_H_
