/*
 * Defines the EGL and GLES entry points with C linkage so GL code can run in tests without a GPU.
 * Calls are recorded in one process-wide FakeGlState guarded by FakeGlMutex, and the same state
 * holds the knobs that steer results. Tests reset it with ResetFakeGl and read it through FakeGl.
 * The current display, surfaces, context and last EGL error are thread_local, as EGL's current
 * context is per thread. Contexts are heap objects holding only their version; displays, surfaces,
 * configs and fences are addresses of static tokens.
 */
#include "korvel/gpu/testing/fake_gl.h"

#include <algorithm>
#include <cstring>

namespace korvel::testing {
namespace {

// Never freed; ResetFakeGl assigns a fresh value in place instead of replacing the pointer.
FakeGlState* state = new FakeGlState;

struct FakeContext {
  int version;
};

// Displays are element addresses. The default is element 0, and a device display is the element at
// the device handle's value, so handles must stay below 64.
int display_tokens[64];
EGLDisplay DefaultDisplay() { return &display_tokens[0]; }
EGLDisplay DeviceDisplay(intptr_t device) { return &display_tokens[device]; }

// Written only by eglMakeCurrent on the calling thread.
thread_local EGLDisplay current_display = EGL_NO_DISPLAY;
thread_local EGLSurface current_draw = EGL_NO_SURFACE;
thread_local EGLSurface current_read = EGL_NO_SURFACE;
thread_local EGLContext current_context = EGL_NO_CONTEXT;
thread_local EGLint last_egl_error = EGL_SUCCESS;

// Only the addresses matter; the values are never read.
int surface_token;
int fence_token;

EGLBoolean QueryDevices(EGLint max_devices, EGLDeviceEXT* devices,
                        EGLint* num_devices) {
  absl::MutexLock lock(&FakeGlMutex());
  // Example: with 3 fake devices and max_devices 2, handles 1 and 2 are written and num_devices is
  // 2. Handles start at 1 so none is null, and none maps to the default display.
  const int count = std::min<int>(max_devices, state->devices);
  for (int i = 0; i < count; ++i) {
    devices[i] = reinterpret_cast<EGLDeviceEXT>(static_cast<intptr_t>(i + 1));
  }
  *num_devices = count;
  return EGL_TRUE;
}

EGLDisplay GetPlatformDisplay(EGLenum, void* device, const EGLint*) {
  return DeviceDisplay(reinterpret_cast<intptr_t>(device));
}

}  // namespace

FakeGlState& FakeGl() { return *state; }

absl::Mutex& FakeGlMutex() {
  static absl::Mutex* mutex = new absl::Mutex;
  return *mutex;
}

void ResetFakeGl() {
  absl::MutexLock lock(&FakeGlMutex());
  *state = FakeGlState();
}

}  // namespace korvel::testing

using korvel::testing::FakeGlMutex;
using korvel::testing::state;

extern "C" {

// Every request gets the same single config; attributes are ignored.
EGLBoolean eglChooseConfig(EGLDisplay, const EGLint*, EGLConfig* configs,
                           EGLint, EGLint* num_config) {
  static int config;
  *configs = &config;
  *num_config = 1;
  return EGL_TRUE;
}

EGLContext eglCreateContext(EGLDisplay, EGLConfig, EGLContext,
                            const EGLint* attributes) {
  // The version is the value of the first attribute pair; the key itself is not checked, so
  // attributes must hold at least two entries.
  const int version = attributes[1];
  absl::MutexLock lock(&FakeGlMutex());
  // A version above max_context_version fails with EGL_BAD_MATCH, as a real driver can when the
  // version is unsupported.
  if (version > state->max_context_version) {
    korvel::testing::last_egl_error = EGL_BAD_MATCH;
    return EGL_NO_CONTEXT;
  }
  return new korvel::testing::FakeContext{version};
}

EGLSurface eglCreatePbufferSurface(EGLDisplay, EGLConfig, const EGLint*) {
  return &korvel::testing::surface_token;
}

EGLBoolean eglDestroyContext(EGLDisplay, EGLContext context) {
  delete static_cast<korvel::testing::FakeContext*>(context);
  return EGL_TRUE;
}

EGLBoolean eglDestroySurface(EGLDisplay, EGLSurface) { return EGL_TRUE; }

EGLDisplay eglGetCurrentDisplay(void) {
  return korvel::testing::current_display;
}

EGLSurface eglGetCurrentSurface(EGLint which) {
  return which == EGL_DRAW ? korvel::testing::current_draw
                           : korvel::testing::current_read;
}

// Returning EGL_NO_DISPLAY makes any later eglMakeCurrent on it fail with EGL_BAD_DISPLAY.
EGLDisplay eglGetDisplay(EGLNativeDisplayType) {
  absl::MutexLock lock(&FakeGlMutex());
  return state->default_display_works ? korvel::testing::DefaultDisplay()
                                      : EGL_NO_DISPLAY;
}

EGLint eglGetError(void) {
  // Returns the error and clears it, so a second call gives EGL_SUCCESS.
  return std::exchange(korvel::testing::last_egl_error, EGL_SUCCESS);
}

__eglMustCastToProperFunctionPointerType eglGetProcAddress(const char* name) {
  absl::MutexLock lock(&FakeGlMutex());
  // The device extension functions are available only when device_extension is set; callers must
  // cast them back to their real types.
  if (!state->device_extension) return nullptr;
  if (std::strcmp(name, "eglQueryDevicesEXT") == 0) {
    return reinterpret_cast<__eglMustCastToProperFunctionPointerType>(
        &korvel::testing::QueryDevices);
  }
  if (std::strcmp(name, "eglGetPlatformDisplayEXT") == 0) {
    return reinterpret_cast<__eglMustCastToProperFunctionPointerType>(
        &korvel::testing::GetPlatformDisplay);
  }
  return nullptr;
}

// Always reports version 1.5; the display is not checked.
EGLBoolean eglInitialize(EGLDisplay, EGLint* major, EGLint* minor) {
  *major = 1;
  *minor = 5;
  return EGL_TRUE;
}

EGLBoolean eglMakeCurrent(EGLDisplay display, EGLSurface draw,
                          EGLSurface read, EGLContext context) {
  if (display == EGL_NO_DISPLAY) {
    korvel::testing::last_egl_error = EGL_BAD_DISPLAY;
    return EGL_FALSE;
  }
  // Releasing the context also clears the current display, so eglGetCurrentDisplay reports none
  // afterward.
  korvel::testing::current_display =
      context == EGL_NO_CONTEXT ? EGL_NO_DISPLAY : display;
  korvel::testing::current_draw = draw;
  korvel::testing::current_read = read;
  korvel::testing::current_context = context;
  return EGL_TRUE;
}

// Only counts terminations; no display state changes.
EGLBoolean eglTerminate(EGLDisplay) {
  absl::MutexLock lock(&FakeGlMutex());
  ++state->display_terminations;
  return EGL_TRUE;
}

EGLBoolean eglReleaseThread(void) { return EGL_TRUE; }

EGLContext eglGetCurrentContext(void) {
  return korvel::testing::current_context;
}

void glBindFramebuffer(GLenum, GLuint) {}
void glBindTexture(GLenum, GLuint) {}
void glDeleteFramebuffers(GLsizei, const GLuint*) {}

// Appends names in deletion order for tests to inspect.
void glDeleteTextures(GLsizei n, const GLuint* textures) {
  absl::MutexLock lock(&FakeGlMutex());
  state->textures_deleted.insert(state->textures_deleted.end(), textures,
                                 textures + n);
}

void glFlush(void) {}
void glFramebufferTexture2D(GLenum, GLenum, GLenum, GLuint, GLint) {}

void glGenFramebuffers(GLsizei n, GLuint* framebuffers) {
  // Names restart at 1 on each call and are not tracked.
  for (GLsizei i = 0; i < n; ++i) framebuffers[i] = i + 1;
}

void glGenTextures(GLsizei n, GLuint* textures) {
  absl::MutexLock lock(&FakeGlMutex());
  // A counter across calls until reset: two calls of n=2 give 1, 2 then 3, 4.
  for (GLsizei i = 0; i < n; ++i) textures[i] = ++state->textures_made;
}

GLenum glGetError(void) {
  absl::MutexLock lock(&FakeGlMutex());
  // Pending errors come out oldest first; an empty queue means GL_NO_ERROR.
  if (state->pending_errors.empty()) return GL_NO_ERROR;
  const GLenum error = state->pending_errors.front();
  state->pending_errors.erase(state->pending_errors.begin());
  return error;
}

void glGetIntegerv(GLenum name, GLint* value) {
  absl::MutexLock lock(&FakeGlMutex());
  switch (name) {
    case GL_MAJOR_VERSION:
    case GL_MINOR_VERSION:
      // When version queries are disabled, value is left untouched and GL_INVALID_ENUM is queued,
      // so callers must check glGetError.
      if (!state->version_queries_work) {
        state->pending_errors.push_back(GL_INVALID_ENUM);
        return;
      }
      *value = name == GL_MAJOR_VERSION ? state->major_version
                                        : state->minor_version;
      return;
    case GL_NUM_EXTENSIONS:
      *value = static_cast<GLint>(state->indexed_extensions.size());
      return;
    // Every other name reads as 0.
    default:
      *value = 0;
  }
}

const GLubyte* glGetString(GLenum name) {
  absl::MutexLock lock(&FakeGlMutex());
  // Any name other than GL_VERSION returns the extensions string. The pointer refers into the
  // shared state and lasts until that string is reassigned or ResetFakeGl runs.
  const std::string& text = name == GL_VERSION ? state->version_string
                                               : state->extensions_string;
  return reinterpret_cast<const GLubyte*>(text.c_str());
}

void glPixelStorei(GLenum, GLint value) {
  absl::MutexLock lock(&FakeGlMutex());
  // Records every value whatever the parameter name.
  state->unpack_alignments.push_back(value);
}

// Pixel transfer and texture setup have no effect here; tests observe only the recorded counters.
void glReadPixels(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*) {}
void glTexImage2D(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum,
                  GLenum, const void*) {}
void glTexParameteri(GLenum, GLenum, GLint) {}

const GLubyte* glGetStringi(GLenum, GLuint index) {
  absl::MutexLock lock(&FakeGlMutex());
  // Out-of-range indices give null.
  if (index >= state->indexed_extensions.size()) return nullptr;
  return reinterpret_cast<const GLubyte*>(
      state->indexed_extensions[index].c_str());
}

GLsync glFenceSync(GLenum, GLbitfield) {
  absl::MutexLock lock(&FakeGlMutex());
  ++state->fences_made;
  // Every fence is the same token; only the counts tell fences apart.
  return reinterpret_cast<GLsync>(&korvel::testing::fence_token);
}

void glDeleteSync(GLsync) {
  absl::MutexLock lock(&FakeGlMutex());
  ++state->fences_deleted;
}

GLenum glClientWaitSync(GLsync, GLbitfield, GLuint64) {
  absl::MutexLock lock(&FakeGlMutex());
  ++state->client_waits;
  // Always already signaled, so client waits never block.
  return GL_ALREADY_SIGNALED;
}

void glWaitSync(GLsync, GLbitfield, GLuint64) {
  absl::MutexLock lock(&FakeGlMutex());
  ++state->gpu_waits;
}

void glTexStorage2D(GLenum, GLsizei, GLenum, GLsizei, GLsizei) {}

}  // extern "C"
