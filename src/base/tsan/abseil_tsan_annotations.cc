// ThreadSanitizer builds only. Debian's abseil is not built with TSan, so the
// happens-before edges made inside its synchronisation code are invisible.
// Each entry point project code calls is wrapped at link time
// (-Wl,--wrap=<symbol>, see abseil_tsan.cmake) and the wrapper reports the
// acquire / release on the object's address to TSan.

#include <sanitizer/tsan_interface.h>

#include <cstdint>
#include <string_view>

#include "absl/base/options.h"
#include "absl/synchronization/blocking_counter.h"
#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "absl/time/time.h"

#define KV_STR2(x) #x
#define KV_STR(x) KV_STR2(x)
// The wrapped symbols are mangled with this inline namespace.
static_assert(std::string_view(KV_STR(ABSL_OPTION_INLINE_NAMESPACE_NAME)) ==
                  "debian3",
              "update the symbol names here and in abseil_tsan.cmake");
// Notification is {Mutex mutex_; std::atomic<bool> notified_yet_;}.
static_assert(sizeof(absl::Mutex) == sizeof(intptr_t));
static_assert(sizeof(absl::Notification) == 2 * sizeof(absl::Mutex));

namespace {

using absl::BlockingCounter;
using absl::Condition;
using absl::CondVar;
using absl::Duration;
using absl::Mutex;
using absl::Notification;
using absl::Time;

void Acquire(const void* p) { __tsan_acquire(const_cast<void*>(p)); }
void Release(const void* p) { __tsan_release(const_cast<void*>(p)); }

// The inline HasBeenNotified() loads this flag with acquire order in
// instrumented code.
const void* NotifiedFlag(const Notification* n) {
  return reinterpret_cast<const char*>(n) + sizeof(Mutex);
}

// Abseil evaluates conditions with the mutex held, in the waiter or in the
// thread that unlocks, before the wrappers could annotate; so the evaluation
// itself acquires and releases the mutex for TSan.
struct GuardedCondition {
  GuardedCondition(Mutex* mu, const Condition& cond)
      : mu(mu), cond(&cond), condition(&Eval, this) {
    Release(this);  // Other threads may evaluate it.
  }
  GuardedCondition(const GuardedCondition&) = delete;
  GuardedCondition& operator=(const GuardedCondition&) = delete;

  static bool Eval(GuardedCondition* g) {
    Acquire(g);
    Acquire(g->mu);
    bool r = g->cond->Eval();
    Release(g->mu);
    return r;
  }

  Mutex* mu;
  const Condition* cond;
  Condition condition;
};

// Calls a conditional lock or wait `real`. The mutex is held on return
// whatever the call returns; an await (`release_first`) holds it on entry
// too and gives it up while it waits.
template <class R, class... Args>
R WithCondition(bool release_first,
                R (*real)(Mutex*, const Condition&, Args...), Mutex* mu,
                const Condition& cond, Args... args) {
  GuardedCondition g(mu, cond);
  if (release_first) Release(mu);
  struct Reacquire {
    Mutex* mu;
    ~Reacquire() { Acquire(mu); }
  } reacquire{mu};
  return real(mu, g.condition, args...);
}

}  // namespace

// Member functions take `this` as their first argument.
#define KV_WRAP(ret, sym, ...)   \
  ret __real_##sym(__VA_ARGS__); \
  ret __wrap_##sym(__VA_ARGS__)

extern "C" {

// Mutex

KV_WRAP(void, _ZN4absl7debian35Mutex4LockEv, Mutex* mu) {
  __real__ZN4absl7debian35Mutex4LockEv(mu);
  Acquire(mu);
}

KV_WRAP(void, _ZN4absl7debian35Mutex10ReaderLockEv, Mutex* mu) {
  __real__ZN4absl7debian35Mutex10ReaderLockEv(mu);
  Acquire(mu);
}

KV_WRAP(bool, _ZN4absl7debian35Mutex7TryLockEv, Mutex* mu) {
  bool locked = __real__ZN4absl7debian35Mutex7TryLockEv(mu);
  if (locked) Acquire(mu);
  return locked;
}

KV_WRAP(bool, _ZN4absl7debian35Mutex13ReaderTryLockEv, Mutex* mu) {
  bool locked = __real__ZN4absl7debian35Mutex13ReaderTryLockEv(mu);
  if (locked) Acquire(mu);
  return locked;
}

KV_WRAP(void, _ZN4absl7debian35Mutex6UnlockEv, Mutex* mu) {
  Release(mu);
  __real__ZN4absl7debian35Mutex6UnlockEv(mu);
}

KV_WRAP(void, _ZN4absl7debian35Mutex12ReaderUnlockEv, Mutex* mu) {
  Release(mu);
  __real__ZN4absl7debian35Mutex12ReaderUnlockEv(mu);
}

KV_WRAP(void, _ZN4absl7debian35Mutex8LockWhenERKNS0_9ConditionE, Mutex* mu,
        const Condition& cond) {
  return WithCondition(false,
                       __real__ZN4absl7debian35Mutex8LockWhenERKNS0_9ConditionE,
                       mu, cond);
}

KV_WRAP(void, _ZN4absl7debian35Mutex14ReaderLockWhenERKNS0_9ConditionE,
        Mutex* mu, const Condition& cond) {
  return WithCondition(
      false, __real__ZN4absl7debian35Mutex14ReaderLockWhenERKNS0_9ConditionE,
      mu, cond);
}

KV_WRAP(
    bool,
    _ZN4absl7debian35Mutex19LockWhenWithTimeoutERKNS0_9ConditionENS0_8DurationE,
    Mutex* mu, const Condition& cond, Duration timeout) {
  return WithCondition(
      false,
      __real__ZN4absl7debian35Mutex19LockWhenWithTimeoutERKNS0_9ConditionENS0_8DurationE,
      mu, cond, timeout);
}

KV_WRAP(
    bool,
    _ZN4absl7debian35Mutex20LockWhenWithDeadlineERKNS0_9ConditionENS0_4TimeE,
    Mutex* mu, const Condition& cond, Time deadline) {
  return WithCondition(
      false,
      __real__ZN4absl7debian35Mutex20LockWhenWithDeadlineERKNS0_9ConditionENS0_4TimeE,
      mu, cond, deadline);
}

KV_WRAP(
    bool,
    _ZN4absl7debian35Mutex25ReaderLockWhenWithTimeoutERKNS0_9ConditionENS0_8DurationE,
    Mutex* mu, const Condition& cond, Duration timeout) {
  return WithCondition(
      false,
      __real__ZN4absl7debian35Mutex25ReaderLockWhenWithTimeoutERKNS0_9ConditionENS0_8DurationE,
      mu, cond, timeout);
}

KV_WRAP(
    bool,
    _ZN4absl7debian35Mutex26ReaderLockWhenWithDeadlineERKNS0_9ConditionENS0_4TimeE,
    Mutex* mu, const Condition& cond, Time deadline) {
  return WithCondition(
      false,
      __real__ZN4absl7debian35Mutex26ReaderLockWhenWithDeadlineERKNS0_9ConditionENS0_4TimeE,
      mu, cond, deadline);
}

KV_WRAP(void, _ZN4absl7debian35Mutex5AwaitERKNS0_9ConditionE, Mutex* mu,
        const Condition& cond) {
  return WithCondition(
      true, __real__ZN4absl7debian35Mutex5AwaitERKNS0_9ConditionE, mu, cond);
}

KV_WRAP(
    bool,
    _ZN4absl7debian35Mutex16AwaitWithTimeoutERKNS0_9ConditionENS0_8DurationE,
    Mutex* mu, const Condition& cond, Duration timeout) {
  return WithCondition(
      true,
      __real__ZN4absl7debian35Mutex16AwaitWithTimeoutERKNS0_9ConditionENS0_8DurationE,
      mu, cond, timeout);
}

KV_WRAP(bool,
        _ZN4absl7debian35Mutex17AwaitWithDeadlineERKNS0_9ConditionENS0_4TimeE,
        Mutex* mu, const Condition& cond, Time deadline) {
  return WithCondition(
      true,
      __real__ZN4absl7debian35Mutex17AwaitWithDeadlineERKNS0_9ConditionENS0_4TimeE,
      mu, cond, deadline);
}

// CondVar

KV_WRAP(void, _ZN4absl7debian37CondVar6SignalEv, CondVar* cv) {
  Release(cv);
  __real__ZN4absl7debian37CondVar6SignalEv(cv);
}

KV_WRAP(void, _ZN4absl7debian37CondVar9SignalAllEv, CondVar* cv) {
  Release(cv);
  __real__ZN4absl7debian37CondVar9SignalAllEv(cv);
}

KV_WRAP(void, _ZN4absl7debian37CondVar4WaitEPNS0_5MutexE, CondVar* cv,
        Mutex* mu) {
  Release(mu);
  __real__ZN4absl7debian37CondVar4WaitEPNS0_5MutexE(cv, mu);
  Acquire(cv);
  Acquire(mu);
}

KV_WRAP(bool,
        _ZN4absl7debian37CondVar15WaitWithTimeoutEPNS0_5MutexENS0_8DurationE,
        CondVar* cv, Mutex* mu, Duration timeout) {
  Release(mu);
  bool r =
      __real__ZN4absl7debian37CondVar15WaitWithTimeoutEPNS0_5MutexENS0_8DurationE(
          cv, mu, timeout);
  Acquire(cv);
  Acquire(mu);
  return r;
}

KV_WRAP(bool, _ZN4absl7debian37CondVar16WaitWithDeadlineEPNS0_5MutexENS0_4TimeE,
        CondVar* cv, Mutex* mu, Time deadline) {
  Release(mu);
  bool r =
      __real__ZN4absl7debian37CondVar16WaitWithDeadlineEPNS0_5MutexENS0_4TimeE(
          cv, mu, deadline);
  Acquire(cv);
  Acquire(mu);
  return r;
}

// Notification

KV_WRAP(void, _ZN4absl7debian312Notification6NotifyEv, Notification* n) {
  Release(n);
  Release(NotifiedFlag(n));
  __real__ZN4absl7debian312Notification6NotifyEv(n);
}

KV_WRAP(void, _ZNK4absl7debian312Notification19WaitForNotificationEv,
        const Notification* n) {
  __real__ZNK4absl7debian312Notification19WaitForNotificationEv(n);
  Acquire(n);
}

KV_WRAP(
    bool,
    _ZNK4absl7debian312Notification30WaitForNotificationWithTimeoutENS0_8DurationE,
    const Notification* n, Duration timeout) {
  bool r =
      __real__ZNK4absl7debian312Notification30WaitForNotificationWithTimeoutENS0_8DurationE(
          n, timeout);
  if (r) Acquire(n);
  return r;
}

KV_WRAP(
    bool,
    _ZNK4absl7debian312Notification31WaitForNotificationWithDeadlineENS0_4TimeE,
    const Notification* n, Time deadline) {
  bool r =
      __real__ZNK4absl7debian312Notification31WaitForNotificationWithDeadlineENS0_4TimeE(
          n, deadline);
  if (r) Acquire(n);
  return r;
}

// BlockingCounter

KV_WRAP(bool, _ZN4absl7debian315BlockingCounter14DecrementCountEv,
        BlockingCounter* c) {
  Release(c);
  return __real__ZN4absl7debian315BlockingCounter14DecrementCountEv(c);
}

KV_WRAP(void, _ZN4absl7debian315BlockingCounter4WaitEv, BlockingCounter* c) {
  __real__ZN4absl7debian315BlockingCounter4WaitEv(c);
  Acquire(c);
}

}  // extern "C"

// The built-in suppressions, each for a library that is not built with TSan
// and hands memory between its threads through synchronisation TSan cannot
// see. Defined here, in the object every program links.
extern "C" const char* __tsan_default_suppressions() {
  return
      // Abseil's deadlock detector keeps its lock graph behind its own
      // locks; TSan only sees the memmove calls it makes.
      "called_from_lib:libabsl_graphcycles_internal.so\n"
      // FFmpeg's decoder threads (under OpenCV's video reader) allocate
      // frames, buffers and dictionaries that the reading thread frees, and
      // share locks that it destroys when the reader closes.
      "race:libavutil.so\n"
      "race:libavcodec.so\n"
      // TBB's workers (under OpenCV's parallel loops) at process exit.
      "race:libtbb.so\n"
      // GDAL's own two locks, taken when OpenCV loads an image.
      "deadlock:libgdal.so\n";
}
