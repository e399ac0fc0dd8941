#ifndef KORVEL_FRAMEWORK_DELEGATING_EXECUTOR_H_
#define KORVEL_FRAMEWORK_DELEGATING_EXECUTOR_H_

#include <functional>
#include <utility>

#include "korvel/framework/executor.h"

namespace korvel {
namespace internal {

// An executor without threads: every task is handed to `delegate`, which
// decides where and when it runs. Adds no locking of its own.
class DelegatingExecutor : public Executor {
 public:
  explicit DelegatingExecutor(std::function<void(Task)> delegate)
      : delegate_(std::move(delegate)) {}

  void Schedule(Task task) override { delegate_(std::move(task)); }

 private:
  std::function<void(Task)> delegate_;
};

}  // namespace internal
}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_DELEGATING_EXECUTOR_H_
