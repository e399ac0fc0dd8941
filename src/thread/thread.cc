/*
 * Implements `Thread` on pthreads. `StartThread` computes stack and guard sizes, builds attributes
 * and records the creator's stack, then `CreatePthread` calls `pthread_create` with retries.
 * `ThreadBody` prepares the new thread before `Run`: registry entry, alternate signal stack,
 * kernel name and priorities. `tid_set_sem_` starts at 0 and is posted only after `pthread_create`
 * has returned, so the new thread waits until `handle_` is written. Exit handlers live in one
 * process-wide list under a spinlock and run from a cleanup handler that a normal return from
 * `Run` skips.
 */
#include "thread/thread.h"

#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "absl/base/internal/spinlock.h"
#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "base/logging.h"
#include "base/process_state.h"
#include "base/raw_logging.h"
#include "base/sleep.h"
#include "base/vantor_initializer.h"
#include "thread/closure_thread.h"
#include "thread/cpu_sub_container.h"
#include "thread/deprecated_thread_control.h"
#include "thread/io_priority.h"
#include "thread/live_thread.h"
#include "thread/process_watchers.h"
#include "thread/thread_stacks.h"

namespace thread {

// The digit rule needs the index: "io2" passes, "2io" fails, and "a.b" fails at the dot.
bool IsValidThreadNamePrefix(std::string_view prefix) {
  for (size_t i = 0; i < prefix.size(); ++i) {
    const char c = prefix[i];
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                    c == '-' || c == '_' || (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

namespace internal {

// Applies the default, then the multiplier, then adds TLS, raises to the minimum, and finally
// rounds up to a page. For example, requested 0, multiplier 1, TLS 4096 and page 4096 give 1998848
// + 4096 = 2002944, which is 489 pages. A request of 1000 with no TLS becomes 16384.
size_t RequiredStackSize(size_t requested, size_t multiplier, size_t tls_size,
                         size_t page) {
  size_t size = (requested == 0 ? kDefaultStackSize : requested) * multiplier;
  size += tls_size;
  if (size <= kMinStackSize) size = kMinStackSize;
  return (size + page - 1) / page * page;
}

// A nonzero guard rounds up to whole pages: 5000 with 4096-byte pages gives 8192. The default is
// returned as is.
size_t RequiredGuardSize(size_t guard, size_t page) {
  if (guard == 0) return kDefaultGuardSize;
  return (guard + page - 1) / page * page;
}

// The function is looked up by name in the default symbol scope once, and the pointer is cached in
// the static. The alignment it reports is discarded.
size_t StaticTlsSize() {
  using GetTlsStaticInfo = void (*)(size_t*, size_t*);
  static const GetTlsStaticInfo get_info = reinterpret_cast<GetTlsStaticInfo>(
      dlsym(RTLD_DEFAULT, "_dl_get_tls_static_info"));
  if (get_info == nullptr) return 0;
  size_t size = 0;
  size_t align = 0;
  get_info(&size, &align);
  return size;
}

}  // namespace internal
}  // namespace thread

namespace {

std::string Escape(std::string_view text) {
  return absl::CEscape(absl::string_view(text.data(), text.size()));
}

// The spinlock is constant-initialized, so it works before static constructors run. The handler
// list is created on first registration and never freed; null means no handlers.
absl::base_internal::SpinLock exit_handlers_lock(
    absl::kConstInit, absl::base_internal::SCHEDULE_KERNEL_ONLY);
std::vector<std::function<void()>>* exit_handlers = nullptr;

// These flags make the first `StartThread` in the process do the one-time set-up, whichever thread
// calls it.
std::once_flag stacks_once;
std::once_flag exit_watcher_once;
std::once_flag liveness_watcher_once;

// Looked up at load, like the library's other load-time set-up.
const size_t static_tls_size = thread::internal::StaticTlsSize();

// Would start a thread running the memory allocator's background actions; no
// allocator here asks for them.
constexpr bool kAllocatorWantsBackgroundActions = false;
VantorInitializer malloc_memory_release_thread(
    "module", "malloc_memory_release_thread", [] {
      if (!thread::DeprecatedThreadControl::BackgroundThreadsAllowed() ||
          !kAllocatorWantsBackgroundActions) {
        return;
      }
      (new ClosureThread(thread::Options(), "MemoryReleaser", [] {}))->Start();
    });

// Only logged, so a constructor given a bad prefix still builds the object.
void ReportInvalidPrefix(std::string_view prefix) {
  RAW_LOG(ERROR,
          "Thread name prefix \"%s\" contains a disallowed character: names "
          "may contain only A-Z, a-z, 0-9, - and _ and may not start with a "
          "digit.",
          Escape(prefix).c_str());
}

// A new thread starts without an alternate signal stack unless a sanitizer's
// runtime gave it one, which that runtime frees when the thread ends: such a
// stack is kept, since replacing it would leave it mapped for good.
bool HasAltSignalStack() {
  // Passing a null new stack only queries; a clear `SS_DISABLE` flag means some stack is already
  // installed.
  stack_t current;
  return sigaltstack(nullptr, &current) == 0 &&
         (current.ss_flags & SS_DISABLE) == 0;
}

// A fresh anonymous mapping becomes this thread's alternate stack. Its address and size go on the
// registry entry, and mmap or sigaltstack failures are fatal.
void SetUpAltSignalStack(LiveThread* live) {
  if (!UseAlternateSignalHandlerStack() || HasAltSignalStack()) return;
  const size_t size = GetRequiredAlternateSignalStackSize();
  void* address = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (address == MAP_FAILED) {
    RAW_LOG(FATAL, "mmap for alternate signal stack: %s", strerror(errno));
  }
  stack_t stack;
  std::memset(&stack, 0, sizeof(stack));
  stack.ss_sp = address;
  stack.ss_size = size;
  if (sigaltstack(&stack, nullptr) != 0) {
    RAW_LOG(FATAL, "sigaltstack: %s", strerror(errno));
  }
  live->SetAltSignalStack(address, size);
}

void SetKernelName(const LiveThread* live) {
  // The kernel's thread-name buffer holds 15 characters plus the terminator, and
  // `pthread_setname_np` rejects longer names.
  const std::string name = live->name().substr(0, 15);
  const int rc = pthread_setname_np(pthread_self(), name.c_str());
  if (rc != 0) {
    // A refusal is logged only once per process, and the thread keeps running without the name.
    LOG_FIRST_N(INFO, 1) << "Can't set pthread names: name: \"" << name
                         << "\"; error: " << rc;
  }
}

void ApplyPriorities(const thread::Options& options, const LiveThread* live) {
  // `nice` changes the priority by `level`. It can legitimately return -1, so errno is cleared
  // first and only a nonzero errno counts as failure.
  const int level = options.nice_level();
  if (level != 0) {
    errno = 0;
    if (nice(level) == -1 && errno != 0) {
      LOG(ERROR) << "Error : " << strerror(errno) << "\n"
                 << "Could not change the nice priority level by " << level;
    } else {
      LOG(INFO) << "Changed the nice priority level by " << level;
    }
  }
  // A negative class or level means no I/O priority is set.
  if (options.io_priority_level() >= 0 && options.io_priority_class() >= 0) {
    util::SetIOPriority(live->tid(),
                        static_cast<util::IOPriorityClass>(
                            options.io_priority_class()),
                        options.io_priority_level());
  }
}

}  // namespace

Thread::Thread() : Thread(thread::Options(), "") {}

Thread::Thread(const thread::Options& options, std::string_view name_prefix)
    : name_prefix_(name_prefix), options_(options) {
  if (!thread::IsValidThreadNamePrefix(name_prefix)) {
    ReportInvalidPrefix(name_prefix);
  }
  // The semaphore starts at 0 so `ThreadBody` blocks until `CreatePthread` posts it.
  if (sem_init(&tid_set_sem_, 0, 0) != 0) {
    RAW_LOG(FATAL, "Check %s failed: %s",
            "0 == thread::internal::OsSemaphoreInit(&tid_set_sem_)",
            strerror(errno));
  }
}

Thread::~Thread() {
  // Only reports; the destructor neither joins nor detaches.
  if (created_ && joinable_and_not_joined_) {
    RAW_LOG(ERROR,
            "Joinable thread was not joined.  This will likely leak resources "
            "associated with the thread.");
  }
  sem_destroy(&tid_set_sem_);
}

void Thread::SetNamePrefix(std::string_view name_prefix) {
  CHECK(!created_) << "Only call SetNamePrefix() *before* Start!";
  CHECK(thread::IsValidThreadNamePrefix(name_prefix))
      << "Thread name prefix \"" << Escape(name_prefix)
      << "\" contains a disallowed character.";
  name_prefix_ = std::string(name_prefix);
}

// Handlers are only appended, and they later run in that order under this same lock.
void Thread::RegisterExitHandler(std::function<void()> handler) {
  absl::base_internal::SpinLockHolder lock(&exit_handlers_lock);
  if (exit_handlers == nullptr) {
    exit_handlers = new std::vector<std::function<void()>>;
  }
  exit_handlers->push_back(std::move(handler));
}

void Thread::Start() {
  // There are 20 attempts, with sleeps of attempt seconds plus 100 ms between them: 0.1 s, 1.1 s,
  // … 18.1 s, about 172.9 s in all.
  constexpr int kMaxAttempts = 20;
  const int rc = StartThread(kMaxAttempts);
  if (rc == EAGAIN) {
    RAW_LOG(FATAL,
            "pthread_create failed due to being unable to allocate "
            "resources (e.g. memory, tid) to construct the thread. This "
            "generally indicates that you are trying to create too many "
            "threads; either by implementation error (leaking threads, "
            "unbounded thread creation) or specification error (memory or "
            "address space limits).");
  }
  if (rc != 0) RAW_LOG(FATAL, "pthread_create: %s", strerror(rc));
}

absl::Status Thread::TryStart() {
  // Two attempts mean one retry after a 100 ms sleep. A failed start leaves `created_` false, so
  // the object can be started again.
  constexpr int kMaxAttempts = 2;
  const int rc = StartThread(kMaxAttempts);
  if (rc == 0) return absl::OkStatus();
  const std::string message = absl::StrCat(
      "Cannot create the thread \"", name_prefix_, "\": pthread_create: ",
      strerror(rc));
  return rc == EAGAIN ? absl::ResourceExhaustedError(message)
                      : absl::InternalError(message);
}

int Thread::StartThread(int max_eagain_attempts) {
  CHECK(!created_) << "Thread is not restartable! Do not call Start() more "
                      "than once.";
  // Both flags are set before the thread exists, so `Join` and the destructor see them; the
  // failure path at the end clears them again.
  created_ = true;
  joinable_and_not_joined_ = options_.joinable();

  std::call_once(stacks_once, &Thread_InitStacks);
  if (FLAGS_watch_pthread_manager) {
    std::call_once(exit_watcher_once, &thread::StartExitTimeoutWatcher);
  }
  if (FLAGS_watch_thread_liveness) {
    std::call_once(liveness_watcher_once, &thread::StartThreadLivenessWatcher);
  }

  pthread_attr_t attr;
  CHECK(pthread_attr_init(&attr) == 0) << "pthread_attr_init(&attr) == 0";
  pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM);
  const int detach = options_.joinable() ? PTHREAD_CREATE_JOINABLE
                                         : PTHREAD_CREATE_DETACHED;
  CHECK(pthread_attr_setdetachstate(&attr, detach) == 0)
      << "pthread_attr_setdetachstate(&attr, detach) == 0";

  const size_t page = static_cast<size_t>(getpagesize());
  // This value is only logged; `RequiredStackSize` applies the default itself from the raw option.
  const size_t request =
      (options_.stack_size() == 0 ? thread::internal::kDefaultStackSize
                                  : options_.stack_size()) *
      kStackSizeMultiplier;
  VLOG(2) << "Thread stack size: " << request;
  const size_t stack_size = thread::internal::RequiredStackSize(
      options_.stack_size(), kStackSizeMultiplier, static_tls_size, page);
  if (const int rc = pthread_attr_setstacksize(&attr, stack_size); rc != 0) {
    RAW_LOG(FATAL,
            "pthread_attr_setstacksize: (%s) required_stack = %zu, "
            "PTHREAD_STACK_MIN= %zu",
            strerror(rc), request, thread::internal::kMinStackSize);
  }
  const size_t guard =
      thread::internal::RequiredGuardSize(options_.guard_size(), page);
  if (const int rc = pthread_attr_setguardsize(&attr, guard); rc != 0) {
    RAW_LOG(FATAL, "pthread_attr_setguardsize: (%s)", strerror(rc));
  }

  if (options_.scheduling_policy() == thread::Options::kFifoPolicy) {
    // FIFO scheduling requires that no CPU sub-container was set. A negative priority picks one
    // below the FIFO maximum.
    CHECK(subcontainer_ == nullptr) << "subcontainer_ == nullptr";
    pthread_attr_setschedpolicy(&attr, SCHED_FIFO);
    sched_param param{};
    if (options_.priority() >= 0) {
      pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
      param.sched_priority = options_.priority();
    } else {
      param.sched_priority = sched_get_priority_max(SCHED_FIFO) - 1;
    }
    pthread_attr_setschedparam(&attr, &param);
  }

  // The unwinder reports this function and Start (or TryStart) first; the
  // caller's frames follow.
  void* frames[34];
  // 34 frames minus the 2 skipped leave at most 32, which fits `creator_stack_`. A depth of 10
  // copies 8 frames from frames[2], and a depth of 1 copies none.
  const int depth = backtrace(frames, 34);
  creator_depth_ = std::max(depth - 2, 0);
  std::copy_n(frames + 2, creator_depth_, creator_stack_);
  const int rc = CreatePthread(&attr, max_eagain_attempts);
  // The attributes are destroyed whether or not creation succeeded, since `CreatePthread` no
  // longer needs them.
  if (pthread_attr_destroy(&attr) != 0) {
    RAW_LOG(FATAL, "Check %s failed: %s", "pthread_attr_destroy(&attr) == 0",
            "pthread_attr_destroy failed");
  }
  // On failure the object returns to its unstarted state, so the destructor stays quiet and
  // `TryStart` may run again.
  if (rc != 0) created_ = joinable_and_not_joined_ = false;
  return rc;
}

int Thread::CreatePthread(pthread_attr_t* attr, int max_eagain_attempts) {
  bool fifo = options_.scheduling_policy() == thread::Options::kFifoPolicy;
  for (int attempt = 0;; ++attempt) {
    const int rc = pthread_create(&handle_, attr, &Thread::ThreadBody, this);
    if (rc == 0) break;
    // As root, EPERM under FIFO is returned. Otherwise the attributes fall back to inherited
    // normal scheduling and creation is retried; that retry also advances `attempt`, lengthening
    // later EAGAIN sleeps.
    if (rc == EPERM && fifo) {
      if (geteuid() == 0) return rc;
      RAW_LOG(INFO,
              "###### Warning: not running as root -- can't use "
              "high-priority threads");
      pthread_attr_setinheritsched(attr, PTHREAD_INHERIT_SCHED);
      pthread_attr_setschedpolicy(attr, SCHED_OTHER);
      sched_param param{};
      pthread_attr_setschedparam(attr, &param);
      fifo = false;
      continue;
    }
    if (rc == EAGAIN && attempt + 1 < max_eagain_attempts) {
      RAW_LOG(INFO, "pthread_create returned EAGAIN, trying again.");
      // Attempt 0 sleeps 100 ms, attempt 1 sleeps 1.1 s, attempt 2 sleeps 2.1 s.
      absl::SleepFor(absl::Seconds(attempt) + absl::Milliseconds(100));
      continue;
    }
    return rc;
  }
  // `handle_` is written only once `pthread_create` returns, so the new thread is released only
  // now.
  sem_post(&tid_set_sem_);
  return 0;
}

void* Thread::ThreadBody(void* arg) {
  Thread* self = static_cast<Thread*>(arg);
  // Nothing below touches `self` after `Run`: a thread may delete its own
  // object from there.
  pthread_cleanup_push(&Thread::ThreadExitHandler, nullptr);
  auto* live = new LiveThread(self->name_prefix_);
  SetUpAltSignalStack(live);
  live->SetCreatorStack(absl::MakeConstSpan(self->creator_stack_,
                                            self->creator_depth_));
  // The wait is retried only on EINTR, and after it `handle_` is valid for the code below.
  while (sem_wait(&self->tid_set_sem_) != 0 && errno == EINTR) {
  }
  SetKernelName(live);
  live->MakeLive();
  ApplyPriorities(self->options_, live);
  if (self->subcontainer_ != nullptr) self->subcontainer_->RegisterThread();
  self->Run();
  // A pop argument of 0 means a normal return from `Run` skips `ThreadExitHandler`.
  pthread_cleanup_pop(0);
  return nullptr;
}

// The exit report is written first, then the handlers run in registration order while the spinlock
// is held.
void Thread::ThreadExitHandler(void*) {
  Thread_WriteExitReport();
  absl::base_internal::SpinLockHolder lock(&exit_handlers_lock);
  if (exit_handlers == nullptr) return;
  for (const auto& handler : *exit_handlers) handler();
}

void Thread::Join() {
  CHECK(options_.joinable()) << "options_.joinable()";
  CHECK(created_) << "Thread was not started before attempting to join";
  // A second join would hand pthreads a stale handle; report it as the
  // error pthreads gives for a thread that is gone.
  int result = ESRCH;
  if (joinable_and_not_joined_) {
    // The thread is marked blocked while it waits in `pthread_join`.
    base::ScopedThreadBlocked blocked;
    result = pthread_join(handle_, nullptr);
  }
  CHECK(result == 0) << ": Error code returned was " << result << ". "
                     << (result == EDEADLK
                             ? "(Maybe thread tries to join itself?) "
                             : "")
                     << "See the pthread_join man page for error codes.";
  joinable_and_not_joined_ = false;
}

// Clearing the flag makes a later `Join` fail its check and keeps the destructor from reporting.
void Thread::Detach() {
  CHECK(created_ && joinable_and_not_joined_)
      << "Only a started, unjoined joinable thread can be detached";
  pthread_detach(handle_);
  joinable_and_not_joined_ = false;
}
