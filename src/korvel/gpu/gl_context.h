#ifndef KORVEL_GPU_GL_CONTEXT_H_
#define KORVEL_GPU_GL_CONTEXT_H_

// A GL context: one EGL context (OpenGL ES 3, falling back to ES 2) with a
// 1x1 pbuffer surface, normally made current for its whole life on its own
// GL runner thread. All GL work reaches the context as a function: `Run`
// executes it there and waits, `RunWithoutWaiting` queues it. A context is
// current on at most one thread at a time (its use lock is held while it is
// current). Owned by shared pointers; thread-safe.

#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <type_traits>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "korvel/gpu/gl_base.h"

namespace korvel {

class GlSyncPoint;

enum class GlVersion { kGles2 = 2, kGles3 = 3 };

class GlContext : public std::enable_shared_from_this<GlContext> {
 public:
  using StatusOrGlContext = absl::StatusOr<std::shared_ptr<GlContext>>;
  using GlStatusFunction = std::function<absl::Status()>;
  using GlVoidFunction = std::function<void()>;

  // Makes a context sharing objects with `share_context` (an EGL context or
  // EGL_NO_CONTEXT) and, when `create_thread`, a GL runner thread on which
  // it stays current.
  static StatusOrGlContext Create(EGLContext share_context, bool create_thread);
  static StatusOrGlContext Create(const GlContext& share_context,
                                  bool create_thread);

  GlContext(const GlContext&) = delete;
  GlContext& operator=(const GlContext&) = delete;
  ~GlContext();

  // Runs `gl_func` with the context current and waits for its status. On
  // the runner thread itself the function runs inline.
  absl::Status Run(GlStatusFunction gl_func);
  template <typename F>
    requires std::is_void_v<std::invoke_result_t<F>>
  void Run(F&& gl_func) {
    RunVoid(std::forward<F>(gl_func));
  }
  // Queues `gl_func` on the runner thread (keeping the context alive until
  // it has run); without a runner thread runs it at once.
  void RunWithoutWaiting(GlVoidFunction gl_func);

  // The calling thread's current context, or null.
  static std::shared_ptr<GlContext> GetCurrent();
  bool IsCurrent() const;
  bool HasContext() const { return context_ != EGL_NO_CONTEXT; }
  EGLContext egl_context() const { return context_; }

  GlVersion GetGlVersion() const {
    return gl_major_version_ < 3 ? GlVersion::kGles2 : GlVersion::kGles3;
  }
  int gl_major_version() const { return gl_major_version_; }
  int gl_minor_version() const { return gl_minor_version_; }
  bool HasGlExtension(absl::string_view extension) const {
    return gl_extensions_.count(extension) > 0;
  }
  bool can_linear_filter_float_textures() const {
    return can_linear_filter_float_textures_;
  }

  // Sets the filters (linear, or nearest for float formats that cannot be
  // filtered linearly) and edge clamping of the texture bound to `target`.
  void SetStandardTextureParams(GLenum target, GLint internal_format);

  // Logs and clears the pending GL errors; true when there were any. False
  // without calling GL when there is no EGL context.
  bool CheckForGlErrors();
  static void LogUncheckedGlErrors(bool had_gl_errors);

  // Parses "<anything><major>.<minor>[ .<anything>]"; false on failure.
  static bool ParseGlVersion(absl::string_view version_string, GLint* major,
                             GLint* minor);

  // A new fence sync point at the current end of this context's commands.
  std::shared_ptr<GlSyncPoint> CreateSyncToken();

  // The runner thread of a context; runs jobs one at a time in order.
  class DedicatedThread;

 private:
  // What is current on a thread.
  struct ContextBinding {
    std::weak_ptr<GlContext> context_object;
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLSurface draw_surface = EGL_NO_SURFACE;
    EGLSurface read_surface = EGL_NO_SURFACE;
    EGLContext context = EGL_NO_CONTEXT;
  };

  GlContext() = default;

  void RunVoid(GlVoidFunction gl_func);

  absl::Status CreateContext(EGLContext share_context);
  absl::Status CreateContextInternal(EGLContext share_context, int gl_version);
  absl::Status FinishInitialization(bool create_thread);
  absl::Status GetGlExtensions();
  absl::Status GetGlExtensionsCompat();
  void DestroyContext();

  ContextBinding ThisContextBinding();
  absl::Status EnterContext(ContextBinding* saved);
  absl::Status ExitContext(const ContextBinding* saved);
  absl::Status SwitchContextAndRun(const GlStatusFunction& gl_func);
  static void GetCurrentContextBinding(ContextBinding* binding);
  static absl::Status SwitchContext(ContextBinding* saved,
                                    const ContextBinding& new_binding);
  static absl::Status SetCurrentContextBinding(const ContextBinding& binding);

  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLConfig config_ = nullptr;
  EGLSurface surface_ = EGL_NO_SURFACE;
  EGLContext context_ = EGL_NO_CONTEXT;
  std::unique_ptr<DedicatedThread> thread_;

  GLint gl_major_version_ = 0;
  GLint gl_minor_version_ = 0;
  std::set<absl::string_view, std::less<>> gl_extensions_;
  bool can_linear_filter_float_textures_ = false;

  // Held by the thread on which the context is current.
  absl::Mutex context_use_mutex_;
  bool destructing_ = false;
};

class GlContext::DedicatedThread {
 public:
  // Starts the runner thread; failing to start it is fatal.
  DedicatedThread();
  DedicatedThread(const DedicatedThread&) = delete;
  DedicatedThread& operator=(const DedicatedThread&) = delete;
  // Stops the thread after every job queued before, and joins it. On the
  // runner thread itself only after `SelfDestruct`, and then detaches it.
  ~DedicatedThread();

  // Runs `gl_func` on the runner thread and returns its status; inline when
  // called on the runner thread.
  absl::Status Run(GlStatusFunction gl_func);
  // Queues `gl_func`, which must not be empty.
  void RunWithoutWaiting(GlVoidFunction gl_func);
  bool IsCurrentThread() const;
  // On the runner thread only: the thread deletes this object and ends once
  // the jobs queued before have run.
  void SelfDestruct();

 private:
  static void* ThreadBody(void* instance);
  void ThreadBody();
  void PutJob(GlVoidFunction job);

  absl::Mutex mutex_;
  absl::CondVar job_done_cv_;
  pthread_t gl_thread_id_;
  std::deque<GlVoidFunction> jobs_ ABSL_GUARDED_BY(mutex_);
  absl::CondVar has_jobs_cv_;
  bool self_destruct_ = false;
};

}  // namespace korvel

#endif  // KORVEL_GPU_GL_CONTEXT_H_
