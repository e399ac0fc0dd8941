/*
 * Keeps the registry of live thread entries: a mutex-guarded circular list with a sentinel, fed by
 * a lock-free stack of newly live entries. A thread builds its entry, and `MakeLive` pushes it and
 * stores it in a per-thread slot whose destructor deletes the entry when the thread ends. Each
 * walk first merges the stack into the list, stamping the batch with a new generation. `ForEach`
 * skips entries stamped after it began, and entries that are leaving, and pins the entry it is
 * working on. A leaving entry waits until it is unpinned, then unlinks itself.
 */
#include "thread/live_thread.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "absl/strings/str_format.h"
#include "absl/synchronization/internal/create_thread_identity.h"
#include "absl/synchronization/mutex.h"
#include "base/logging.h"
#include "base/per_thread.h"

struct LiveThreadRegistry {
  // An empty circular list: the sentinel points to itself both ways.
  LiveThreadRegistry() { sentinel.next = sentinel.prev = &sentinel; }

  absl::Mutex mu;
  LiveThread::Link sentinel ABSL_GUARDED_BY(mu);  // circular list
  // Goes up by one for each batch that is merged, so entries linked together share one value.
  int64_t generation ABSL_GUARDED_BY(mu) = 0;
  std::atomic<LiveThread*> new_threads{nullptr};

  // Compare-and-swap loop. On failure, `old` is reloaded and `next_new_` is rewritten before the
  // next try. The release order pairs with the merge's acquire exchange, so the entry's fields are
  // visible to the merging thread.
  void Push(LiveThread* t) {
    LiveThread* old = new_threads.load(std::memory_order_relaxed);
    do {
      t->next_new_ = old;
    } while (!new_threads.compare_exchange_weak(old, t,
                                                std::memory_order_release,
                                                std::memory_order_relaxed));
  }

  void MergeNewLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu) {
    // Takes the whole stack at once. Entries pushed after this point start a new stack and wait
    // for the next merge.
    LiveThread* batch = new_threads.exchange(nullptr, std::memory_order_acquire);
    if (batch == nullptr) return;
    ++generation;
    // The stack is newest first; link oldest first.
    LiveThread* reversed = nullptr;
    while (batch != nullptr) {
      LiveThread* next = batch->next_new_;
      batch->next_new_ = reversed;
      reversed = batch;
      batch = next;
    }
    // Example: pushes A, B, C leave the stack as C, B, A. Reversed it becomes A, B, C, and each
    // entry is appended before the sentinel in that order, so the list keeps registration order.
    for (LiveThread* t = reversed; t != nullptr; t = t->next_new_) {
      t->generation_ = generation;
      LiveThread::Link* link = &t->link_;
      link->owner = t;
      link->next = &sentinel;
      link->prev = sentinel.prev;
      sentinel.prev->next = link;
      sentinel.prev = link;
    }
  }

  void UnlinkLocked(LiveThread* t) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu) {
    LiveThread::Link* link = &t->link_;
    // An entry that was never made live was never linked, so its links are still null.
    if (link->next == nullptr) return;  // never merged
    link->prev->next = link->next;
    link->next->prev = link->prev;
    link->next = link->prev = nullptr;
  }
};

namespace {

LiveThreadRegistry& Registry() {
  // Never deleted, so threads that end during or after static destruction still find the registry.
  static LiveThreadRegistry* registry = new LiveThreadRegistry;
  return *registry;
}

std::atomic<int> live_thread_key{0};

// Passed as the slot's destructor, so the per-thread slot owns the entry and deletes it when the
// thread ends.
void DeleteLiveThread(void* p) { delete static_cast<LiveThread*>(p); }

void** LiveThreadSlot() {
  return PerThread::Slot(&live_thread_key, &DeleteLiveThread);
}

// The loading thread's entry.
const bool main_thread_registered = [] {
  (new LiveThread("main"))->MakeLive();
  return true;
}();

}  // namespace

LiveThread::LiveThread(std::string_view prefix)
    : handle_(pthread_self()),
      identity_(absl::synchronization_internal::GetOrCreateCurrentThreadIdentity()),
      tid_(static_cast<pid_t>(gettid())),
      prefix_(prefix.empty() ? "unnamed" : prefix),
      name_(absl::StrFormat("%s/%lld", prefix_, static_cast<long long>(tid_))) {
}

LiveThread::~LiveThread() {
  LiveThreadRegistry& registry = Registry();
  {
    absl::MutexLock lock(&registry.mu);
    // Merges first, so an entry still on the lock-free stack is linked before it is unlinked.
    // Without this, the stack would keep a pointer to the deleted entry.
    registry.MergeNewLocked();
    // The maximum generation makes every later `ForEach` skip this entry while it waits to leave.
    generation_ = std::numeric_limits<int64_t>::max();
    auto unpinned = [this] {
      return pin_count_ == 0;
    };
    // `Await` releases `mu` while waiting and checks the condition again under the lock. `ForEach`
    // lowers the pin count under the same lock, which lets this wait finish.
    registry.mu.Await(absl::Condition(&unpinned));
    registry.UnlinkLocked(this);
  }
  // The alternate stack is disabled before it is unmapped. If disabling fails, the thread may
  // still be running on that stack, so it is left mapped. A failing `munmap` is fatal.
  if (alt_stack_address_ != nullptr) {
    stack_t disable;
    std::memset(&disable, 0, sizeof(disable));
    disable.ss_flags = SS_DISABLE;
    if (sigaltstack(&disable, nullptr) != 0) {
      ABSL_RAW_LOG(ERROR,
                   "Disabling alternate signal stack failed: %s.  We may be "
                   "executing on it; leaking it.",
                   strerror(errno));
    } else if (munmap(alt_stack_address_, alt_stack_size_) == -1) {
      ABSL_RAW_LOG(FATAL, "Check %s failed",
                   "absl::base_internal::DirectMunmap(alt_signal_stack_addr_, "
                   "alt_signal_stack_size_) != -1");
    }
  }
}

void LiveThread::MakeLive() {
  void** slot = LiveThreadSlot();
  // A second live entry on the same thread is fatal, so `Current()` always names exactly one
  // entry.
  if (*slot != nullptr) {
    ABSL_RAW_LOG(FATAL, "Check %s failed",
                 "static_cast<LiveThread*>(nullptr) == live_thread_holder->get()");
  }
  Registry().Push(this);
  *slot = this;
}

void LiveThread::SetCreatorStack(absl::Span<void* const> stack) {
  // At most `kMaxCreatorStack` frames are kept: a 40-frame stack keeps its first 32.
  creator_depth_ = static_cast<int>(
      std::min<size_t>(stack.size(), kMaxCreatorStack));
  std::copy_n(stack.begin(), creator_depth_, creator_stack_);
}

void LiveThread::SetAltSignalStack(void* address, size_t size) {
  alt_stack_address_ = address;
  alt_stack_size_ = size;
}

LiveThread* LiveThread::Current() {
  return static_cast<LiveThread*>(*LiveThreadSlot());
}

void LiveThread::ForEach(absl::FunctionRef<void(LiveThread*)> fn) {
  LiveThreadRegistry& registry = Registry();
  registry.mu.Lock();
  registry.MergeNewLocked();
  // A snapshot taken after the merge; entries stamped with a higher generation joined or began
  // leaving after this walk started.
  const int64_t generation = registry.generation;
  // A pinned entry stays linked, so its successor is read after the work.
  for (LiveThread::Link* link = registry.sentinel.next;
       link != &registry.sentinel; link = link->next) {
    LiveThread* t = link->owner;
    if (t->generation_ > generation) continue;
    // The pin keeps the entry's destructor from unlinking it while `fn` runs without the lock.
    // `link->next` is read only after relocking, so a neighbour that unlinked meanwhile is not
    // followed.
    ++t->pin_count_;
    registry.mu.Unlock();
    fn(t);
    registry.mu.Lock();
    --t->pin_count_;
  }
  registry.mu.Unlock();
}

bool LiveThread::TryForEachLocked(absl::FunctionRef<void(LiveThread*)> fn) {
  LiveThreadRegistry& registry = Registry();
  // Only tries the lock and never blocks, so it can run inside a signal handler. `fn` runs under
  // the lock with no pinning and no generation filter, so leaving entries are included.
  if (!registry.mu.TryLock()) return false;
  registry.MergeNewLocked();
  for (LiveThread::Link* link = registry.sentinel.next;
       link != &registry.sentinel; link = link->next) {
    fn(link->owner);
  }
  registry.mu.Unlock();
  return true;
}

void Thread_RegisterExternalThread(std::string_view name) {
  // Does nothing when the thread already has an entry, so repeated calls are harmless.
  if (LiveThread::Current() != nullptr) return;
  (new LiveThread(name))->MakeLive();
}

LiveThread* Thread_GetMyLiveThread() { return LiveThread::Current(); }

pid_t LiveThread_OS_TID(const LiveThread* thread) { return thread->tid(); }

const char* LiveThread_Name(const LiveThread* thread) {
  // The pointer stays valid only as long as the entry lives.
  return thread->name().c_str();
}
