/*
 * Run and WaitUntil both reach RunInternal under mu_. RunInternal runs the wrapped closure at most
 * once and drops the lock while it executes, so waiters block on state_ rather than on the mutex.
 * References start at two; Run releases one, and the last Unref frees the object.
 */
#include "util/callback/cancellable_closure.h"

#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "base/logging.h"

namespace util {
namespace callback {

CancellableClosure* CancellableClosure::New(Closure* closure) {
  return new CancellableClosure(closure);
}

CancellableClosure::CancellableClosure(Closure* closure)
    : Closure(/*capture_context=*/true), closure_(closure) {}

CancellableClosure::~CancellableClosure() {
  absl::MutexLock lock(&mu_);
  delete closure_;  // only when it never ran
}

void CancellableClosure::CheckIsRepeatable() const {
  LOG(FATAL) << "CancellableClosure is not repeatable";
}

// Called with mu_ held and returns with it held. Clearing closure_ before the run keeps the
// destructor from deleting a closure that already ran.
void CancellableClosure::RunInternal() {
  if (state_ != kPending) {
    state_ = kDone;
    return;
  }
  Closure* closure = closure_;
  closure_ = nullptr;
  state_ = kRunning;
  mu_.Unlock();
  closure->Run();
  mu_.Lock();
  state_ = kDone;
}

void CancellableClosure::Run() {
  {
    absl::MutexLock lock(&mu_);
    RunInternal();
  }
  Unref();
}

bool CancellableClosure::WaitUntil(int64_t deadline_ms, int flags) {
  absl::MutexLock lock(&mu_);
  CHECK(refcount_ > 0)
      << "Call to CancellableClosure::WaitUntil with reference count==0";
  if ((flags & kRunInCaller) && state_ == kPending) {
    RunInternal();
    return true;
  }
  auto finished = [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    return state_ == kCancelled || state_ == kDone;
  };
  if (deadline_ms == kForever) {
    mu_.Await(absl::Condition(&finished));
    return true;
  }
  return mu_.AwaitWithDeadline(absl::Condition(&finished),
                               absl::FromUnixMillis(deadline_ms));
}

void CancellableClosure::Unref() {
  bool last;
  {
    absl::MutexLock lock(&mu_);
    --refcount_;
    CHECK(refcount_ >= 0) << "this->refcount_ >= 0";
    last = refcount_ == 0;
  }
  // Deleted outside the lock because the destructor takes mu_ itself.
  if (last) delete this;
}

}  // namespace callback
}  // namespace util
