/*
 * Wraps the thread library's pool, translating ThreadOptions into its options and giving each pool
 * the same watch bounds. The options stored in the pool always have a stack size, with 0 replaced
 * by 65536. The constructor without options passes none to the library pool, so its workers use
 * the library's own defaults.
 */
#include "korvel/framework/port/threadpool.h"

#include <utility>

#include "absl/time/time.h"
#include "thread/thread_options.h"

namespace korvel {
namespace {

// Stack size in bytes that replaces a requested size of 0.
constexpr size_t kDefaultStackSize = 65536;

// The watch over work the scheduler queues without waking a worker: an idle
// worker looks at least every 8 ms while another runs.
constexpr absl::Duration kShortestWatch = absl::Milliseconds(1);
constexpr absl::Duration kLongestWatch = absl::Milliseconds(8);

// Only the stack size and nice level are carried over; the name prefix goes to the pool
// constructor, and the CPU set is dropped.
thread::Options ToThreadLibraryOptions(const ThreadOptions& options) {
  thread::Options result;
  result.set_stack_size(options.stack_size() != 0 ? options.stack_size()
                                                  : kDefaultStackSize);
  result.set_nice_level(options.nice_priority_level());
  return result;
}

ThreadOptions WithDefaultStackSize(ThreadOptions options) {
  if (options.stack_size() == 0) options.set_stack_size(kDefaultStackSize);
  return options;
}

}  // namespace

ThreadPool::ThreadPool(const std::string& name_prefix, int num_threads)
    : pool_(name_prefix, num_threads),
      thread_options_(WithDefaultStackSize(ThreadOptions())) {
  // Both constructors give the same watch bounds.
  pool_.SetWatch(kShortestWatch, kLongestWatch);
}

ThreadPool::ThreadPool(const ThreadOptions& thread_options,
                       const std::string& name_prefix, int num_threads)
    : pool_(ToThreadLibraryOptions(thread_options), name_prefix, num_threads),
      thread_options_(WithDefaultStackSize(thread_options)) {
  pool_.SetWatch(kShortestWatch, kLongestWatch);
}

// Returns the library's status unchanged.
absl::Status ThreadPool::StartWorkers() { return pool_.TryStartWorkers(); }

void ThreadPool::Schedule(std::function<void()> task) {
  pool_.Schedule(std::move(task));
}

int ThreadPool::num_threads() const { return pool_.num_threads(); }

}  // namespace korvel
