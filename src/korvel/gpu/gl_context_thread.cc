// The GL runner thread of a context.

#include <pthread.h>

#include <cstring>
#include <string>

#include "base/logging.h"
#include "korvel/gpu/gl_context.h"

namespace korvel {
namespace {

// Names the calling thread, cut to the 15 characters the system allows.
void SetThreadName(const char* name) {
  // The system limit is 16 bytes including the terminator, so at most 15 characters are kept, for
  // example "ostrel_gl_runner" (16) becomes "ostrel_gl_runne".
  char buffer[16];
  std::strncpy(buffer, name, sizeof(buffer) - 1);
  // `strncpy` adds no terminator when the source fills the buffer, so it is written explicitly.
  buffer[sizeof(buffer) - 1] = '\0';
  const int error = pthread_setname_np(pthread_self(), buffer);
  if (error != 0) {
    // Logged once per process, because every runner thread would fail the same way.
    LOG_FIRST_N(INFO, 1) << "Can't set pthread names: name: \"" << name
                         << "\"; error: " << error;
  }
}

}  // namespace

GlContext::DedicatedThread::DedicatedThread() {
  // The thread starts at once with `this`; the members it uses are constructed before the
  // constructor body runs.
  CHECK_EQ(pthread_create(&gl_thread_id_, nullptr, ThreadBody, this), 0);
}

GlContext::DedicatedThread::~DedicatedThread() {
  // A thread cannot join itself, so on the runner thread the object is torn down only via
  // `SelfDestruct` and the thread is detached so it is reclaimed when it exits.
  if (IsCurrentThread()) {
    CHECK(self_destruct_);
    CHECK_EQ(pthread_detach(gl_thread_id_), 0);
  } else {
    // An empty job is the stop request; it runs after every earlier job.
    PutJob(nullptr);
    CHECK_EQ(pthread_join(gl_thread_id_, nullptr), 0);
  }
}

// The flag is set before the stop job is queued, so the loop sees it when it ends and deletes this
// object.
void GlContext::DedicatedThread::SelfDestruct() {
  self_destruct_ = true;
  PutJob(nullptr);
}

void* GlContext::DedicatedThread::ThreadBody(void* instance) {
  static_cast<DedicatedThread*>(instance)->ThreadBody();
  return nullptr;
}

void GlContext::DedicatedThread::ThreadBody() {
  SetThreadName("ostrel_gl_runner");
  while (true) {
    GlVoidFunction job;
    {
      absl::MutexLock lock(&mutex_);
      while (jobs_.empty()) has_jobs_cv_.Wait(&mutex_);
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // An empty job stops the loop; any job queued after it never runs.
    if (!job) break;
    job();
  }
  // After `delete this` the thread touches no member, because it returns straight away.
  if (self_destruct_) delete this;
}

void GlContext::DedicatedThread::PutJob(GlVoidFunction job) {
  absl::MutexLock lock(&mutex_);
  jobs_.push_back(std::move(job));
  // Signal after the push under the lock, so the runner cannot miss the new job.
  has_jobs_cv_.SignalAll();
}

absl::Status GlContext::DedicatedThread::Run(GlStatusFunction gl_func) {
  // Queuing here would leave the runner waiting on itself, so the function runs inline.
  if (IsCurrentThread()) return gl_func();
  bool done = false;
  absl::Status status;
  // Capturing locals by reference is sound because this call blocks until `done` is set.
  PutJob([this, &gl_func, &done, &status] {
    status = gl_func();
    // `done` is set under the mutex so the waiter cannot miss the signal; `status` was written
    // before the lock, so the waiter sees it once it reads `done`.
    absl::MutexLock lock(&mutex_);
    done = true;
    job_done_cv_.SignalAll();
  });
  absl::MutexLock lock(&mutex_);
  while (!done) job_done_cv_.Wait(&mutex_);
  return status;
}

void GlContext::DedicatedThread::RunWithoutWaiting(GlVoidFunction gl_func) {
  // An empty job is the stop request, so it is rejected here.
  CHECK(gl_func);
  PutJob(std::move(gl_func));
}

bool GlContext::DedicatedThread::IsCurrentThread() const {
  return pthread_equal(gl_thread_id_, pthread_self());
}

}  // namespace korvel
