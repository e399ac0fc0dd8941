#ifndef KORVEL_GPU_GL_SYNC_POINT_H_
#define KORVEL_GPU_GL_SYNC_POINT_H_

// Sync points mark a moment in a GL context's command stream, so that other
// code can wait until the GPU has got that far: on the CPU (`Wait`), on the
// GPU of the calling thread's current context (`WaitOnGpu`), or by polling
// (`IsReady`). Held by shared pointers; a fence point keeps its context
// alive. A set of sync points has no lock: its owner serialises access.

#include <memory>
#include <vector>

#include "korvel/gpu/gl_base.h"

namespace korvel {

class GlContext;

class GlSyncPoint {
 public:
  explicit GlSyncPoint(std::shared_ptr<GlContext> gl_context)
      : gl_context_(std::move(gl_context)) {}
  virtual ~GlSyncPoint() = default;

  virtual void Wait() = 0;
  virtual void WaitOnGpu() { Wait(); }
  virtual bool IsReady() = 0;

  const std::shared_ptr<GlContext>& GetContext() const { return gl_context_; }

 protected:
  std::shared_ptr<GlContext> gl_context_;
};

// One GL sync object, empty when none was made or it has been consumed.
class GlSyncWrapper {
 public:
  GlSyncWrapper() = default;
  GlSyncWrapper(const GlSyncWrapper&) = delete;
  GlSyncWrapper& operator=(const GlSyncWrapper&) = delete;
  // Does not delete the sync object: its owner queues that on its context.
  ~GlSyncWrapper() = default;

  // Replaces the held sync object by a new fence and flushes.
  void Create();
  // Blocks until signalled; a signalled object is deleted.
  void Wait();
  // Polls; a signalled object is deleted. True without one.
  bool IsReady();
  // Moves the handle out, leaving the wrapper empty.
  GLsync Release();
  GLsync sync() const { return sync_; }

 private:
  void Clear();

  GLsync sync_ = nullptr;
};

// A fence inserted on the context's own thread after all work queued there.
class GlFenceSyncPoint : public GlSyncPoint {
 public:
  explicit GlFenceSyncPoint(const std::shared_ptr<GlContext>& gl_context);
  ~GlFenceSyncPoint() override;

  void Wait() override;
  void WaitOnGpu() override;
  bool IsReady() override;

 private:
  GlSyncWrapper sync_;
};

// At most one sync point per context (points without a context are never
// merged); has no context of its own.
class GlMultiSyncPoint : public GlSyncPoint {
 public:
  GlMultiSyncPoint() : GlSyncPoint(nullptr) {}

  // Replaces the entry of the same context, keeping its place, or appends.
  void Add(std::shared_ptr<GlSyncPoint> new_sync);
  // Waits for every entry, then forgets them.
  void Wait() override;
  // Makes the current context wait for every entry; the entries stay.
  void WaitOnGpu() override;
  // Forgets the entries that are ready; true when none is left.
  bool IsReady() override;

 private:
  std::vector<std::shared_ptr<GlSyncPoint>> syncs_;
};

}  // namespace korvel

#endif  // KORVEL_GPU_GL_SYNC_POINT_H_
