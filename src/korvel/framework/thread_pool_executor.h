#ifndef KORVEL_FRAMEWORK_THREAD_POOL_EXECUTOR_H_
#define KORVEL_FRAMEWORK_THREAD_POOL_EXECUTOR_H_

#include <cstddef>

#include "absl/status/statusor.h"
#include "korvel/framework/executor.h"
#include "korvel/framework/ostrel_options.pb.h"
#include "korvel/framework/port/thread_options.h"
#include "korvel/framework/port/threadpool.h"

namespace korvel {

// An executor backed by a pool of worker threads that start when it is made
// and are joined when it is destroyed, after all queued tasks have run.
// Registered as the executor type "ThreadPoolExecutor".
class ThreadPoolExecutor : public Executor {
 public:
  // Makes an executor from the ostrel.ThreadPoolExecutorOptions extension of
  // `options`; num_threads is required and must be positive, a present
  // stack_size must be positive. Fails, making nothing, when a worker thread
  // cannot be created. The caller owns the executor.
  static absl::StatusOr<Executor*> Create(const ostrel::OstrelOptions& options);

  // `num_threads` workers named with the prefix "ostrel". A worker that
  // cannot be created is fatal here; Create reports it instead.
  explicit ThreadPoolExecutor(int num_threads);
  // Workers named with the options' prefix, or "ostrel" when it is empty.
  // Fatal, too, when a worker cannot be created.
  ThreadPoolExecutor(const ThreadOptions& thread_options, int num_threads);
  ~ThreadPoolExecutor() override;

  void Schedule(Task task) override;

  int num_threads() const { return thread_pool_.num_threads(); }
  size_t stack_size() const { return stack_size_; }
  const ThreadOptions& thread_options() const {
    return thread_pool_.thread_options();
  }

 private:
  // Asks the constructor to leave the workers to the caller's Start.
  struct DeferStart {};
  ThreadPoolExecutor(const ThreadOptions& thread_options, int num_threads,
                     DeferStart);

  absl::Status Start();

  ThreadPool thread_pool_;
  size_t stack_size_ = 0;
};

}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_THREAD_POOL_EXECUTOR_H_
