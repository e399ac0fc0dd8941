// A one-shot closure wrapping another closure, shared by two owners (a
// pending table and a timer) and freed by the last release. It runs the
// wrapped closure at most once: either when it is run, or earlier on a thread
// that waits for it with `kRunInCaller`. Thread-safe.
#ifndef UTIL_CALLBACK_CANCELLABLE_CLOSURE_H_
#define UTIL_CALLBACK_CANCELLABLE_CLOSURE_H_

#include <cstdint>
#include <limits>

#include "absl/synchronization/mutex.h"
#include "util/callback/callback.h"

namespace util {
namespace callback {

class CancellableClosure final : public Closure {
 public:
  static constexpr int kRunInCaller = 1;
  static constexpr int64_t kForever = std::numeric_limits<int64_t>::max();

  // A new pending closure over `closure` (owned), with two references,
  // capturing the context current while it is made.
  static CancellableClosure* New(Closure* closure);

  bool IsRepeatable() const override { return false; }
  void CheckIsRepeatable() const override;
  // Runs the wrapped closure unless that already happened, then releases one
  // reference.
  void Run() override;

  // With `kRunInCaller` in `flags` and the closure still pending, runs it here
  // and returns true. Otherwise waits until it has run: forever for
  // `kForever`, else until the Unix time `deadline_ms` (false on time-out).
  bool WaitUntil(int64_t deadline_ms, int flags);
  // Releases one reference; the last deletes the closure.
  void Unref();

 private:
  enum State { kPending = 0, kCancelled = 1, kRunning = 2, kDone = 3 };
  explicit CancellableClosure(Closure* closure);
  ~CancellableClosure() override;
  void RunInternal() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  absl::Mutex mu_;
  int32_t refcount_ ABSL_GUARDED_BY(mu_) = 2;
  int32_t state_ ABSL_GUARDED_BY(mu_) = kPending;
  Closure* closure_ ABSL_GUARDED_BY(mu_);
};

}  // namespace callback
}  // namespace util

#endif  // UTIL_CALLBACK_CANCELLABLE_CLOSURE_H_
