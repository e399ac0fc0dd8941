#ifndef KORVEL_FRAMEWORK_PORT_THREADPOOL_H_
#define KORVEL_FRAMEWORK_PORT_THREADPOOL_H_

#include <functional>
#include <string>

#include "absl/status/status.h"
#include "korvel/framework/port/thread_options.h"
#include "thread/thread_pool.h"

namespace korvel {

// The framework's pool of named worker threads, over the thread library's
// pool, which keeps watch (thread/thread_pool.h) so that the scheduler can
// queue work without waking a worker. Workers start in StartWorkers and are
// joined by the destructor, after every queued task has run. Schedule is safe
// from any thread.
class ThreadPool {
 public:
  // A pool with the thread library's default options (64 KiB stacks).
  ThreadPool(const std::string& name_prefix, int num_threads);
  // A pool whose workers get the stack size (65536 when 0) and nice level of
  // `thread_options`; its CPU set is kept but not applied.
  ThreadPool(const ThreadOptions& thread_options,
             const std::string& name_prefix, int num_threads);

  // Starts the workers; fails when one cannot be created, and then no
  // worker runs (ThreadPool::TryStartWorkers).
  absl::Status StartWorkers();
  void Schedule(std::function<void()> task);

  int num_threads() const;
  // The options the pool was made with, with a stack size of 0 made 65536.
  const ThreadOptions& thread_options() const { return thread_options_; }

 private:
  ::ThreadPool pool_;
  ThreadOptions thread_options_;
};

}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_PORT_THREADPOOL_H_
