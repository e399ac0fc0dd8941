// A thread of the thread library.
//
// Subclasses implement `Run`. A thread is configured, started once with
// `Start`, and, when joinable, joined exactly once with `Join`. Starting
// applies the library's stack rules (the requested size, or 1998848 bytes,
// plus the static thread-local block, at least 16 KiB, in whole pages), a
// guard area (1 MiB unless set), FIFO scheduling when asked, the name prefix
// (the kernel name is the first 15 characters of "<prefix>/<tid>"), an
// alternate signal stack when signal handlers use one (unless a sanitizer's
// runtime already gave the thread its own), and the live-thread registry
// entry. The first `Start` in the process also installs the
// stack-dump handler and starts the process watchers.
//
// Configuration calls must precede `Start`; `Start` and `Join` are called by
// the owner only. Misuse (restart, bad join, a disallowed prefix given to
// `SetNamePrefix`) is a fatal programming error. A thread the system cannot
// create is fatal to `Start` and an error status of `TryStart`.
#ifndef THREAD_THREAD_H_
#define THREAD_THREAD_H_

#include <pthread.h>
#include <semaphore.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "absl/base/attributes.h"
#include "absl/status/status.h"
#include "thread/thread_options.h"

namespace thread {

class CpuSubContainer;

// True when every character is A-Z, a-z, '-', '_' or a digit not in the first
// position. The empty prefix is valid.
bool IsValidThreadNamePrefix(std::string_view prefix);

namespace internal {
inline constexpr size_t kDefaultStackSize = 1998848;
inline constexpr size_t kMinStackSize = 16384;
inline constexpr size_t kDefaultGuardSize = 1048576;
// The stack size requested from pthreads for option `requested` (0 = the
// default) made `multiplier` times larger, a static thread-local block of
// `tls_size` bytes and `page`-byte pages.
size_t RequiredStackSize(size_t requested, size_t multiplier, size_t tls_size,
                         size_t page);
// The guard size for option `guard` (0 = 1 MiB) and `page`-byte pages.
size_t RequiredGuardSize(size_t guard, size_t page);
// The size of the C library's static thread-local block; 0 when unknown.
size_t StaticTlsSize();
}  // namespace internal
}  // namespace thread

class Thread {
 public:
  // Default options and an empty prefix.
  Thread();
  // An invalid prefix is used unchanged and reported as an error.
  Thread(const thread::Options& options, std::string_view name_prefix);
  // Reports a started joinable thread that was never joined.
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  void SetStackSize(size_t bytes) { options_.set_stack_size(bytes); }
  void SetFIFOScheduling() {
    options_.set_scheduling_policy(thread::Options::kFifoPolicy);
  }
  void set_nice_priority_level(int level) { options_.set_nice_level(level); }
  void SetInitialCpuSubContainer(thread::CpuSubContainer* container) {
    subcontainer_ = container;
  }
  // Fatal after `Start` or for a disallowed prefix.
  void SetNamePrefix(std::string_view name_prefix);

  // Creates the thread, which runs `Run`. Fatal when called twice, and when
  // the thread cannot be created (while resources are short it tries 20
  // times, for over three minutes in all).
  void Start();
  // Like `Start`, but a thread that cannot be created is an error status:
  // RESOURCE_EXHAUSTED when resources are still short after one retry 100 ms
  // later, INTERNAL for any other refusal. The object is then not started
  // and may be started again or destroyed.
  absl::Status TryStart();
  // Waits for a joinable, started thread to end. Fatal otherwise, or when
  // called twice or from the thread itself.
  void Join();

  // Detaches a started joinable thread, which then may not be joined; for a
  // thread that must end on its own.
  void Detach();

  // The POSIX handle; valid after `Start`.
  pthread_t handle() const { return handle_; }
  bool created() const { return created_; }
  const thread::Options& options() const { return options_; }
  const std::string& name_prefix() const { return name_prefix_; }

  // Adds `handler` to the functions run, in registration order, when a
  // thread of the library leaves through cancellation or pthread_exit.
  static void RegisterExitHandler(std::function<void()> handler);

 protected:
  virtual void Run() = 0;

 private:
  static void* ThreadBody(void* arg);
  static void ThreadExitHandler(void* arg);
  // Start's work: 0, or the error code of pthread_create, which is retried
  // while it returns EAGAIN up to `max_eagain_attempts` calls in all.
  ABSL_ATTRIBUTE_NOINLINE int StartThread(int max_eagain_attempts);
  int CreatePthread(pthread_attr_t* attr, int max_eagain_attempts);

  pthread_t handle_{};
  sem_t tid_set_sem_;
  bool created_ = false;
  bool joinable_and_not_joined_ = false;
  int creator_depth_ = 0;
  std::string name_prefix_;
  thread::Options options_;
  thread::CpuSubContainer* subcontainer_ = nullptr;
  void* creator_stack_[32];
};

#endif  // THREAD_THREAD_H_
