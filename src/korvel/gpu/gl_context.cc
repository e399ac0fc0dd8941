/*
 * Wraps an EGL context with a 1x1 pbuffer surface and runs OpenGL ES work in it. Create makes the
 * display, context and surface, then FinishInitialization reads the GL version and extensions
 * while the context is current. Work goes through Run. With a dedicated thread, the context stays
 * current there and jobs are handed to it. Otherwise the calling thread's EGL binding is swapped
 * in, the job runs, and the previous binding is restored. A thread-local weak pointer records
 * which GlContext each thread has current, and the context's context_use_mutex_ stays locked while
 * a thread has it current through SwitchContext.
 */
#include "korvel/gpu/gl_context.h"

#include <pthread.h>

#include <string>
#include <utility>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "base/logging.h"
#include "korvel/gpu/egl_util.h"
#include "korvel/gpu/gl_sync_point.h"
#include "util/task/status_builder.h"
#include "util/task/status_macros.h"

namespace korvel {
namespace {

// Weak, so a binding does not keep a context alive. It is empty when no GlContext was made current
// on this thread through SwitchContext.
thread_local std::weak_ptr<GlContext> current_context;

// Example: error 12289 gives "0x3001".
std::string EglErrorHex(EGLint error) {
  return absl::StrCat("0x", absl::Hex(error));
}

// Releases EGL's state of a thread that made a binding, when it ends.
void EglThreadExitCallback(void*) {
  // Runs at the exit of any thread that set the key below. It unbinds whatever is current, then
  // frees EGL's per-thread state.
  eglMakeCurrent(eglGetDisplay(EGL_DEFAULT_DISPLAY), EGL_NO_SURFACE,
                 EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglReleaseThread();
}

pthread_key_t* EglThreadExitKey() {
  // Created once. If creation fails, nullptr is cached and SetCurrentContextBinding skips
  // registering the exit callback.
  static pthread_key_t* key = [] {
    auto* new_key = new pthread_key_t;
    const int error = pthread_key_create(new_key, EglThreadExitCallback);
    if (error != 0) {
      LOG(ERROR) << "cannot create pthread key: " << error;
      delete new_key;
      return static_cast<pthread_key_t*>(nullptr);
    }
    return new_key;
  }();
  return key;
}

const char* GlErrorName(GLenum error) {
  switch (error) {
    case GL_INVALID_ENUM:
      return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE:
      return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION:
      return "GL_INVALID_OPERATION";
    case GL_INVALID_FRAMEBUFFER_OPERATION:
      return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case GL_OUT_OF_MEMORY:
      return "GL_OUT_OF_MEMORY";
    default:
      return "UNKNOWN ERROR";
  }
}

}  // namespace

GlContext::StatusOrGlContext GlContext::Create(EGLContext share_context,
                                               bool create_thread) {
  // Held by shared_ptr from the start because weak_from_this and shared_from_this are used later.
  // If a step fails, dropping it runs the destructor, which cleans up whatever was made.
  std::shared_ptr<GlContext> context(new GlContext());
  RETURN_IF_ERROR(context->CreateContext(share_context));
  RETURN_IF_ERROR(context->FinishInitialization(create_thread));
  return context;
}

GlContext::StatusOrGlContext GlContext::Create(const GlContext& share_context,
                                               bool create_thread) {
  return Create(share_context.context_, create_thread);
}

absl::Status GlContext::CreateContext(EGLContext share_context) {
  // Sets display_ before initialising, so a failed attempt is overwritten by the fallback below.
  auto default_display = [this]() -> absl::Status {
    EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    RET_CHECK(display != EGL_NO_DISPLAY)
        << "eglGetDisplay() returned error " << EglErrorHex(eglGetError());
    display_ = display;
    EGLint major = 0, minor = 0;
    const EGLBoolean egl_initialized = eglInitialize(display_, &major, &minor);
    RET_CHECK(egl_initialized) << "Unable to initialize EGL";
    LOG(INFO) << "Successfully initialized EGL. Major : " << major
              << " Minor: " << minor;
    return absl::OkStatus();
  };
  if (!default_display().ok()) {
    LOG(WARNING) << "Failed to get default EGL display, trying multi-gpu EGL "
                    "display selection.";
    // Falls back to the first enumerated device whose display initialises.
    display_ = CreateInitializedEGLDisplay();
    if (display_ == EGL_NO_DISPLAY) {
      return util::InternalErrorBuilder(KV_LOC)
             << "Failed to get and init EGL display.";
    }
  }

  // ES 3 is tried first; its failure is only logged, and the status of the ES 2 attempt decides.
  absl::Status status = CreateContextInternal(share_context, 3);
  if (!status.ok()) {
    LOG(WARNING) << "Creating a context with OpenGL ES 3 failed: " << status;
    LOG(WARNING) << "Fall back on OpenGL ES 2.";
    RETURN_IF_ERROR(CreateContextInternal(share_context, 2));
  }

  // A 1x1 pbuffer lets the context be made current without a window.
  const EGLint pbuffer_attributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
  surface_ = eglCreatePbufferSurface(display_, config_, pbuffer_attributes);
  RET_CHECK(surface_ != EGL_NO_SURFACE)
      << "eglCreatePbufferSurface() returned error "
      << EglErrorHex(eglGetError());
  return absl::OkStatus();
}

absl::Status GlContext::CreateContextInternal(EGLContext share_context,
                                              int gl_version) {
  CHECK(gl_version == 2 || gl_version == 3);
  // RGBA8888 with a 16-bit depth buffer, usable for pbuffer and window surfaces.
  const EGLint config_attributes[] = {
      EGL_RENDERABLE_TYPE,
      gl_version == 3 ? EGL_OPENGL_ES3_BIT_KHR : EGL_OPENGL_ES2_BIT,
      EGL_SURFACE_TYPE, EGL_PBUFFER_BIT | EGL_WINDOW_BIT,
      EGL_RED_SIZE, 8,
      EGL_GREEN_SIZE, 8,
      EGL_BLUE_SIZE, 8,
      EGL_ALPHA_SIZE, 8,
      EGL_DEPTH_SIZE, 16,
      EGL_NONE};
  EGLint num_configs = 0;
  // Asks for a single config, the best match, written straight into config_.
  if (!eglChooseConfig(display_, config_attributes, &config_, 1,
                       &num_configs)) {
    return util::UnknownErrorBuilder(KV_LOC)
           << "eglChooseConfig() returned error "
           << EglErrorHex(eglGetError());
  }
  // eglChooseConfig can succeed with no match, so zero configs is checked separately.
  if (num_configs == 0) {
    return util::UnknownErrorBuilder(KV_LOC)
           << "eglChooseConfig() returned no matching EGL configuration for "
           << "RGBA8888 D16 ES" << gl_version << " request. ";
  }

  const EGLint context_attributes[] = {EGL_CONTEXT_CLIENT_VERSION, gl_version,
                                       EGL_NONE};
  context_ =
      eglCreateContext(display_, config_, share_context, context_attributes);
  // The error is read once, right after the call, so the message reports eglCreateContext's own
  // error.
  const EGLint error = eglGetError();
  RET_CHECK(context_ != EGL_NO_CONTEXT)
      << "Could not create GLES " << gl_version << " context; "
      << "eglCreateContext() returned error " << EglErrorHex(error)
      << (error == EGL_BAD_CONTEXT
              ? ": external context uses a different version of OpenGL"
              : "");
  // Records the requested version; FinishInitialization compares it with what the context reports.
  gl_major_version_ = gl_version;
  return absl::OkStatus();
}

absl::Status GlContext::FinishInitialization(bool create_thread) {
  if (create_thread) {
    thread_ = std::make_unique<DedicatedThread>();
    // The dedicated thread makes the context current once and keeps it; nullptr means no previous
    // binding is saved.
    RETURN_IF_ERROR(thread_->Run([this] { return EnterContext(nullptr); }));
  }
  return Run([this]() -> absl::Status {
    // Drains errors left over from earlier calls, so the glGetError checks below see only their
    // own queries.
    LogUncheckedGlErrors(CheckForGlErrors());
    const GLubyte* version = glGetString(GL_VERSION);
    const std::string version_string =
        version != nullptr ? reinterpret_cast<const char*>(version) : "";

    const GLint requested_major = gl_major_version_;
    // GL_MAJOR_VERSION is an ES 3 query. If it raises an error, the version is parsed from the
    // string instead, for example "OpenGL ES 3.2 build" gives 3 and 2.
    glGetIntegerv(GL_MAJOR_VERSION, &gl_major_version_);
    if (glGetError() == GL_NO_ERROR) {
      glGetIntegerv(GL_MINOR_VERSION, &gl_minor_version_);
    } else if (!ParseGlVersion(version_string, &gl_major_version_,
                               &gl_minor_version_)) {
      LOG(WARNING) << "invalid GL_VERSION format: '" << version_string
                   << "'; assuming 2.0";
      gl_major_version_ = 2;
      gl_minor_version_ = 0;
    }
    // The requested major wins. Example: an ES 2 request on a context reporting 3.1 is stored as
    // 2.0.
    if (requested_major > 0 && requested_major != gl_major_version_) {
      LOG(WARNING) << "Requested a context with major GL version "
                   << requested_major << " but context reports major version "
                   << gl_major_version_ << ". Setting to " << requested_major
                   << ".0";
      gl_major_version_ = requested_major;
      gl_minor_version_ = 0;
    }
    LOG(INFO) << "GL version: " << gl_major_version_ << "."
              << gl_minor_version_ << " (" << version_string << ")";

    // The indexed query is refused below major version 3, so the space-separated string is read
    // instead.
    if (!GetGlExtensions().ok()) {
      RETURN_IF_ERROR(GetGlExtensionsCompat());
    }
    // Both spellings of the extension name are accepted.
    can_linear_filter_float_textures_ =
        HasGlExtension("OES_texture_float_linear") ||
        HasGlExtension("GL_OES_texture_float_linear");
    return absl::OkStatus();
  });
}

// Takes the first '.': the digits just before it form the major and the text after it, up to a
// space or dot, forms the minor. Example: "OpenGL ES 3.1 v1.2" gives 3 and 1. "x.1" fails because
// "x" is not a number, and a leading dot fails at once.
bool GlContext::ParseGlVersion(absl::string_view version_string, GLint* major,
                               GLint* minor) {
  const size_t dot = version_string.find('.');
  if (dot == absl::string_view::npos || dot == 0) return false;
  size_t start = dot - 1;
  while (start > 0 && absl::ascii_isdigit(version_string[start - 1])) --start;
  if (!absl::SimpleAtoi(version_string.substr(start, dot - start), major)) {
    return false;
  }
  absl::string_view rest = version_string.substr(dot + 1);
  rest = rest.substr(0, rest.find_first_of(" ."));
  return absl::SimpleAtoi(rest, minor);
}

absl::Status GlContext::GetGlExtensions() {
  if (gl_major_version_ < 3) {
    return absl::InternalError("GL extensions by index need OpenGL ES 3");
  }
  // Cleared first. A failure partway leaves a partial set, and GetGlExtensionsCompat clears it
  // again.
  gl_extensions_.clear();
  GLint num_extensions = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &num_extensions);
  if (glGetError() != GL_NO_ERROR) {
    return absl::InternalError("Error querying for number of extensions");
  }
  for (GLint i = 0; i < num_extensions; ++i) {
    const GLubyte* name = glGetStringi(GL_EXTENSIONS, i);
    if (glGetError() != GL_NO_ERROR || name == nullptr) {
      return absl::InternalError("Error querying for an extension by index");
    }
    gl_extensions_.insert(reinterpret_cast<const char*>(name));
  }
  return absl::OkStatus();
}

absl::Status GlContext::GetGlExtensionsCompat() {
  gl_extensions_.clear();
  const GLubyte* names = glGetString(GL_EXTENSIONS);
  if (glGetError() != GL_NO_ERROR || names == nullptr) {
    LOG(ERROR) << "Error querying for GL extensions";
    return absl::InternalError("Error querying for GL extensions");
  }
  // Splits on single spaces; a trailing space adds an empty name.
  for (absl::string_view name :
       absl::StrSplit(reinterpret_cast<const char*>(names), ' ')) {
    gl_extensions_.insert(name);
  }
  return absl::OkStatus();
}

GlContext::~GlContext() {
  // Set first, so bindings built during destruction carry no context_object, and SwitchContext
  // then neither locks the mutex nor records a current context.
  destructing_ = true;
  if (thread_) {
    absl::Status status = thread_->Run([this] { return ExitContext(nullptr); });
    LOG_IF(ERROR, !status.ok())
        << "Failed to deactivate context on thread: " << status;
    // The last reference went away in a job on the runner thread. That thread cannot join itself,
    // so it ends on its own after this job.
    if (thread_->IsCurrentThread()) {
      // The last reference went in a job on the runner thread: it cannot
      // join itself, so it ends on its own after this job.
      thread_.release()->SelfDestruct();
    }
  } else if (!IsCurrent()) {
    // Without a dedicated thread, makes this context current on the calling thread for a no-op and
    // then restores the previous binding.
    absl::Status status =
        SwitchContextAndRun([] { return absl::OkStatus(); });
    LOG_IF(ERROR, !status.ok()) << status;
  }
  DestroyContext();
}

void GlContext::DestroyContext() {
  if (thread_) {
    // Frees EGL's per-thread state on the dedicated thread; the returned status is ignored.
    thread_->Run([] {
      eglReleaseThread();
      return absl::OkStatus();
    }).IgnoreError();
  }
  // EGL only marks a context that is current for deletion, so it is unbound first for the destroy
  // below to take effect.
  if (context_ != EGL_NO_CONTEXT && IsCurrent()) {
    if (!eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE,
                        EGL_NO_CONTEXT)) {
      LOG(ERROR) << "eglMakeCurrent() returned error "
                 << EglErrorHex(eglGetError());
    }
  }
  if (surface_ != EGL_NO_SURFACE) {
    if (!eglDestroySurface(display_, surface_)) {
      LOG(ERROR) << "eglDestroySurface() returned error "
                 << EglErrorHex(eglGetError());
    }
    // Handles are reset, so a second call destroys nothing twice.
    surface_ = EGL_NO_SURFACE;
  }
  if (context_ != EGL_NO_CONTEXT) {
    if (!eglDestroyContext(display_, context_)) {
      LOG(ERROR) << "eglDestroyContext() returned error "
                 << EglErrorHex(eglGetError());
    }
    context_ = EGL_NO_CONTEXT;
  }
}

// GL errors are checked on the thread where the context is current and logged on the caller. The
// lambda captures by reference because thread_->Run returns only with the job's status.
absl::Status GlContext::Run(GlStatusFunction gl_func) {
  if (!thread_) return SwitchContextAndRun(gl_func);
  bool had_gl_errors = false;
  absl::Status status = thread_->Run([this, &gl_func, &had_gl_errors] {
    absl::Status function_status = gl_func();
    had_gl_errors = CheckForGlErrors();
    return function_status;
  });
  LogUncheckedGlErrors(had_gl_errors);
  return status;
}

void GlContext::RunVoid(GlVoidFunction gl_func) {
  Run([&gl_func] {
    gl_func();
    return absl::OkStatus();
  }).IgnoreError();
}

void GlContext::RunWithoutWaiting(GlVoidFunction gl_func) {
  if (thread_) {
    thread_->RunWithoutWaiting(
        [self = shared_from_this(), gl_func = std::move(gl_func)] {
          gl_func();
          LogUncheckedGlErrors(self->CheckForGlErrors());
        });
    return;
  }
  // Without a thread the job runs at once, and errors are only logged.
  absl::Status status = SwitchContextAndRun([&gl_func] {
    gl_func();
    return absl::OkStatus();
  });
  LOG_IF(ERROR, !status.ok()) << "Error in RunWithoutWaiting: " << status;
}

absl::Status GlContext::SwitchContextAndRun(const GlStatusFunction& gl_func) {
  ContextBinding saved;
  // If entering fails, gl_func is not run.
  absl::Status status = EnterContext(&saved);
  if (!status.ok()) {
    return util::StatusBuilder(std::move(status), KV_LOC).SetAppend()
           << " (entering GL context)";
  }
  status = gl_func();
  // Checked while the context is still current, before the previous binding returns.
  LogUncheckedGlErrors(CheckForGlErrors());
  // A failure to restore overrides the function's status; otherwise the function's status is
  // returned.
  absl::Status exit_status = ExitContext(&saved);
  if (!exit_status.ok()) {
    return util::StatusBuilder(std::move(exit_status), KV_LOC).SetAppend()
           << " (exiting GL context)";
  }
  return status;
}

bool GlContext::CheckForGlErrors() {
  // GL calls need a current context, so without one this returns false without calling glGetError.
  if (!HasContext()) return false;
  bool had_error = false;
  // glGetError returns one flag at a time, so the loop drains all of them.
  for (GLenum error = glGetError(); error != GL_NO_ERROR;
       error = glGetError()) {
    had_error = true;
    LOG(INFO) << "Found unchecked GL error: " << GlErrorName(error);
  }
  return had_error;
}

void GlContext::LogUncheckedGlErrors(bool had_gl_errors) {
  LOG_IF(WARNING, had_gl_errors) << "Ignoring unchecked GL error.";
}

void GlContext::SetStandardTextureParams(GLenum target,
                                         GLint internal_format) {
  GLint filter = GL_LINEAR;
  // 32-bit float formats use nearest filtering unless the linear-float extension was found.
  if (internal_format == GL_R32F || internal_format == GL_RG32F ||
      internal_format == GL_RGBA32F) {
    filter = can_linear_filter_float_textures_ ? GL_LINEAR : GL_NEAREST;
  }
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

std::shared_ptr<GlContext> GlContext::GetCurrent() {
  // Null when no GlContext is current on this thread or the current one is already destroyed.
  return current_context.lock();
}

bool GlContext::IsCurrent() const {
  return HasContext() && eglGetCurrentContext() == context_;
}

GlContext::ContextBinding GlContext::ThisContextBinding() {
  ContextBinding binding;
  if (!destructing_) binding.context_object = weak_from_this();
  binding.display = display_;
  binding.draw_surface = surface_;
  binding.read_surface = surface_;
  binding.context = context_;
  return binding;
}

absl::Status GlContext::EnterContext(ContextBinding* saved) {
  return SwitchContext(saved, ThisContextBinding());
}

absl::Status GlContext::ExitContext(const ContextBinding* saved) {
  // Passing nullptr unbinds everything via an empty ContextBinding.
  return SwitchContext(nullptr, saved != nullptr ? *saved : ContextBinding());
}

void GlContext::GetCurrentContextBinding(ContextBinding* binding) {
  binding->display = eglGetCurrentDisplay();
  binding->draw_surface = eglGetCurrentSurface(EGL_DRAW);
  binding->read_surface = eglGetCurrentSurface(EGL_READ);
  binding->context = eglGetCurrentContext();
}

// Fills saved with the old state even when nothing changes, and returns early when the new
// GlContext is already current. Otherwise it unbinds the old GlContext and unlocks its mutex
// before locking the new one, so a thread never holds two context mutexes. Locking blocks while
// another thread has that context current, and the lock is released again if binding fails. A
// binding without a context_object is bound without any locking.
absl::Status GlContext::SwitchContext(ContextBinding* saved,
                                      const ContextBinding& new_binding)
    ABSL_NO_THREAD_SAFETY_ANALYSIS {
  std::shared_ptr<GlContext> old_context = current_context.lock();
  std::shared_ptr<GlContext> new_context = new_binding.context_object.lock();
  if (saved != nullptr) {
    saved->context_object = old_context;
    GetCurrentContextBinding(saved);
  }
  if (new_context != nullptr && new_context == old_context) {
    return absl::OkStatus();
  }
  if (old_context != nullptr) {
    RETURN_IF_ERROR(SetCurrentContextBinding(ContextBinding()));
    old_context->context_use_mutex_.Unlock();
    current_context.reset();
  }
  if (new_context != nullptr) {
    new_context->context_use_mutex_.Lock();
    absl::Status status = SetCurrentContextBinding(new_binding);
    if (status.ok()) {
      current_context = new_context;
    } else {
      new_context->context_use_mutex_.Unlock();
    }
    return status;
  }
  return SetCurrentContextBinding(new_binding);
}

absl::Status GlContext::SetCurrentContextBinding(
    const ContextBinding& binding) {
  if (pthread_key_t* key = EglThreadExitKey()) {
    static int marker;
    // pthread runs a key's destructor only when the thread's value is non-null, so the address of
    // a static is stored to register the exit callback for each thread that binds.
    pthread_setspecific(*key, &marker);
  }
  EGLDisplay display = binding.display;
  // eglMakeCurrent needs a valid display even to unbind, so it falls back to the current display
  // and then to the default one.
  if (display == EGL_NO_DISPLAY) display = eglGetCurrentDisplay();
  if (display == EGL_NO_DISPLAY) display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  const EGLBoolean success =
      eglMakeCurrent(display, binding.draw_surface, binding.read_surface,
                     binding.context);
  RET_CHECK(success) << "eglMakeCurrent() returned error "
                     << EglErrorHex(eglGetError());
  return absl::OkStatus();
}

}  // namespace korvel
