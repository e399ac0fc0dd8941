/*
 * Implements GL fence sync points. `GlSyncWrapper` owns one GL sync handle, creating, polling,
 * blocking on or deleting it with whatever context is current. `GlFenceSyncPoint` reaches that
 * wrapper only through its context's `Run`, so the GL calls happen on the context's thread, while
 * the handle is deleted through a queued job. `GlMultiSyncPoint` keeps at most one point per
 * context and waits on or polls each of them. `GlContext::CreateSyncToken` also lives here and
 * needs the context to be owned by a shared pointer.
 */
#include "korvel/gpu/gl_sync_point.h"

#include <algorithm>
#include <utility>

#include "korvel/gpu/gl_context.h"

namespace korvel {

void GlSyncWrapper::Create() {
  // Deleting the old fence first keeps a second `Create` from leaking it.
  Clear();
  sync_ = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  // The flush submits the fence; a client wait on a fence that was never flushed could block
  // indefinitely.
  glFlush();
}

void GlSyncWrapper::Clear() {
  if (sync_ != nullptr) glDeleteSync(sync_);
  sync_ = nullptr;
}

void GlSyncWrapper::Wait() {
  if (sync_ == nullptr) return;
  // With no time limit, only a signalled result drops the fence; on a failure the handle is kept.
  const GLenum result = glClientWaitSync(sync_, 0, GL_TIMEOUT_IGNORED);
  if (result == GL_CONDITION_SATISFIED || result == GL_ALREADY_SIGNALED) {
    Clear();
  }
}

bool GlSyncWrapper::IsReady() {
  if (sync_ == nullptr) return true;
  // A timeout of 0 polls without blocking.
  const GLenum result = glClientWaitSync(sync_, 0, 0);
  const bool ready =
      result == GL_ALREADY_SIGNALED || result == GL_CONDITION_SATISFIED;
  if (ready) Clear();
  return ready;
}

GLsync GlSyncWrapper::Release() { return std::exchange(sync_, nullptr); }

GlFenceSyncPoint::GlFenceSyncPoint(const std::shared_ptr<GlContext>& gl_context)
    : GlSyncPoint(gl_context) {
  // `Run` blocks, so the fence exists by the time the constructor returns and sits after every job
  // queued earlier on that context.
  gl_context_->Run([this] { sync_.Create(); });
}

GlFenceSyncPoint::~GlFenceSyncPoint() {
  if (sync_.sync() != nullptr) {
    // Deleted on the context, without waiting, so a point may go anywhere.
    gl_context_->RunWithoutWaiting(
        [sync = sync_.Release()] { glDeleteSync(sync); });
  }
}

void GlFenceSyncPoint::Wait() {
  if (sync_.sync() == nullptr) return;
  gl_context_->Run([this] { sync_.Wait(); });
}

void GlFenceSyncPoint::WaitOnGpu() {
  if (sync_.sync() == nullptr) return;
  // Called directly rather than through `Run`: it is the calling thread's current context that
  // must wait on the GPU, and the handle is kept.
  glWaitSync(sync_.sync(), 0, GL_TIMEOUT_IGNORED);
}

bool GlFenceSyncPoint::IsReady() {
  if (sync_.sync() == nullptr) return true;
  bool ready = false;
  gl_context_->Run([this, &ready] { ready = sync_.IsReady(); });
  return ready;
}

void GlMultiSyncPoint::Add(std::shared_ptr<GlSyncPoint> new_sync) {
  // Points without a context are never merged and are always appended.
  if (new_sync->GetContext() != nullptr) {
    for (auto& sync : syncs_) {
      if (sync->GetContext() == new_sync->GetContext()) {
        // The new point takes the older one's slot, so entry order stays stable.
        sync = std::move(new_sync);
        return;
      }
    }
  }
  syncs_.push_back(std::move(new_sync));
}

void GlMultiSyncPoint::Wait() {
  for (auto& sync : syncs_) sync->Wait();
  // Cleared only after every wait has returned, so a later `Wait` returns at once.
  syncs_.clear();
}

void GlMultiSyncPoint::WaitOnGpu() {
  for (auto& sync : syncs_) sync->WaitOnGpu();
}

bool GlMultiSyncPoint::IsReady() {
  // Each entry is polled once and the ready ones are dropped, for example with entries A
  // (pending), B (ready) and C (pending) only A and C remain and the result is false.
  syncs_.erase(std::remove_if(syncs_.begin(), syncs_.end(),
                              [](const std::shared_ptr<GlSyncPoint>& sync) {
                                return sync->IsReady();
                              }),
               syncs_.end());
  return syncs_.empty();
}

std::shared_ptr<GlSyncPoint> GlContext::CreateSyncToken() {
  // `shared_from_this` requires the context to be owned by a `std::shared_ptr`, which `Create`
  // provides.
  return std::make_shared<GlFenceSyncPoint>(shared_from_this());
}

}  // namespace korvel
