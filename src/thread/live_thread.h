// The process-wide registry of live threads.
//
// Every thread started by the thread library, the process watchers and the
// loading thread ("main") have one `LiveThread`, created and made live by the
// thread itself and deleted when it ends. Registration takes no lock: a new
// thread pushes itself onto a lock-free stack that every registry walk merges
// into the list first. A walker never holds the registry mutex while it works
// on an entry; a leaving thread waits until no walker holds its entry.
#ifndef THREAD_LIVE_THREAD_H_
#define THREAD_LIVE_THREAD_H_

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "absl/functional/function_ref.h"
#include "absl/types/span.h"

namespace absl {
ABSL_NAMESPACE_BEGIN
namespace base_internal {
struct ThreadIdentity;
}  // namespace base_internal
ABSL_NAMESPACE_END
}  // namespace absl

class LiveThread {
 public:
  static constexpr int kMaxCreatorStack = 32;

  // The entry of the calling thread, named `prefix` (or "unnamed"), a slash
  // and its kernel thread id. Not yet live.
  explicit LiveThread(std::string_view prefix);
  // Leaves the registry (waiting for walkers of this entry) and releases the
  // alternate signal stack.
  ~LiveThread();
  LiveThread(const LiveThread&) = delete;
  LiveThread& operator=(const LiveThread&) = delete;

  // Pushes the entry onto the registry and stores it as the calling thread's
  // live thread; a thread that already has one is a fatal error.
  void MakeLive();

  pthread_t handle() const { return handle_; }
  pid_t tid() const { return tid_; }
  const std::string& name() const { return name_; }
  const std::string& prefix() const { return prefix_; }
  absl::base_internal::ThreadIdentity* identity() const { return identity_; }
  absl::Span<void* const> creator_stack() const {
    return absl::MakeConstSpan(creator_stack_, creator_depth_);
  }
  void SetCreatorStack(absl::Span<void* const> stack);
  // Records an alternate signal stack that this entry owns and releases.
  void SetAltSignalStack(void* address, size_t size);

  // The calling thread's entry, or null.
  static LiveThread* Current();
  // Calls `fn` for every live entry, outside the registry lock.
  static void ForEach(absl::FunctionRef<void(LiveThread*)> fn);
  // Signal-safe variant: only try-locks the registry and calls `fn` under
  // it. Returns false when the registry was locked.
  static bool TryForEachLocked(absl::FunctionRef<void(LiveThread*)> fn);

 private:
  friend struct LiveThreadRegistry;

  // Links of the registry's circular list; the registry's sentinel has no
  // owner.
  struct Link {
    Link* next = nullptr;
    Link* prev = nullptr;
    LiveThread* owner = nullptr;
  };

  Link link_;
  pthread_t handle_;
  absl::base_internal::ThreadIdentity* identity_;
  pid_t tid_;
  int creator_depth_ = 0;
  std::string prefix_;
  std::string name_;
  void* alt_stack_address_ = nullptr;
  size_t alt_stack_size_ = 0;
  LiveThread* next_new_ = nullptr;
  int64_t generation_ = 0;
  int64_t pin_count_ = 0;
  void* creator_stack_[kMaxCreatorStack];
};

// For a thread not started through `Thread`: gives the calling thread a live
// entry named `name` unless it has one.
void Thread_RegisterExternalThread(std::string_view name);
LiveThread* Thread_GetMyLiveThread();
pid_t LiveThread_OS_TID(const LiveThread* thread);
const char* LiveThread_Name(const LiveThread* thread);

#endif  // THREAD_LIVE_THREAD_H_
