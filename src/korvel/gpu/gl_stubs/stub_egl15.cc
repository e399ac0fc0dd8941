// EGL entry points that do nothing: each reports its first call, writes
// through no pointer and returns 0 of its type, so no display, context or
// surface can ever be made.

#include "korvel/gpu/gl_base.h"
#include "korvel/gpu/gl_stubs/stub_log.h"

extern "C" {

// Returns EGL_FALSE without writing the config array or count, so a caller's earlier values stay
// as they were. Every stub in this file is weak, so a linked fake overrides it.
KV_GL_STUB_FN EGLBoolean eglChooseConfig(EGLDisplay, const EGLint*, EGLConfig*,
                                         EGLint, EGLint*) {
  KV_GL_STUB("eglChooseConfig");
  return EGL_FALSE;
}

KV_GL_STUB_FN EGLContext eglCreateContext(EGLDisplay, EGLConfig, EGLContext,
                                          const EGLint*) {
  KV_GL_STUB("eglCreateContext");
  return EGL_NO_CONTEXT;
}

KV_GL_STUB_FN EGLSurface eglCreatePbufferSurface(EGLDisplay, EGLConfig,
                                                 const EGLint*) {
  KV_GL_STUB("eglCreatePbufferSurface");
  return EGL_NO_SURFACE;
}

KV_GL_STUB_FN EGLBoolean eglDestroyContext(EGLDisplay, EGLContext) {
  KV_GL_STUB("eglDestroyContext");
  return EGL_FALSE;
}

KV_GL_STUB_FN EGLBoolean eglDestroySurface(EGLDisplay, EGLSurface) {
  KV_GL_STUB("eglDestroySurface");
  return EGL_FALSE;
}

KV_GL_STUB_FN EGLDisplay eglGetCurrentDisplay(void) {
  KV_GL_STUB("eglGetCurrentDisplay");
  return EGL_NO_DISPLAY;
}

KV_GL_STUB_FN EGLSurface eglGetCurrentSurface(EGLint) {
  KV_GL_STUB("eglGetCurrentSurface");
  return EGL_NO_SURFACE;
}

// EGL_NO_DISPLAY here is the first failure context creation meets, which leads to its "Failed to
// get and init EGL display." status.
KV_GL_STUB_FN EGLDisplay eglGetDisplay(EGLNativeDisplayType) {
  KV_GL_STUB("eglGetDisplay");
  return EGL_NO_DISPLAY;
}

// 0 is not EGL_SUCCESS, so a caller checking the error code sees a failure.
KV_GL_STUB_FN EGLint eglGetError(void) {
  KV_GL_STUB("eglGetError");
  return 0;
}

// A null result makes every extension lookup fail, including the multi-GPU device query.
KV_GL_STUB_FN __eglMustCastToProperFunctionPointerType
eglGetProcAddress(const char*) {
  KV_GL_STUB("eglGetProcAddress");
  return nullptr;
}

// Leaves the caller's version variables untouched.
KV_GL_STUB_FN EGLBoolean eglInitialize(EGLDisplay, EGLint*, EGLint*) {
  KV_GL_STUB("eglInitialize");
  return EGL_FALSE;
}

// Since this fails, no context can become current on any thread.
KV_GL_STUB_FN EGLBoolean eglMakeCurrent(EGLDisplay, EGLSurface, EGLSurface,
                                        EGLContext) {
  KV_GL_STUB("eglMakeCurrent");
  return EGL_FALSE;
}

KV_GL_STUB_FN EGLBoolean eglTerminate(EGLDisplay) {
  KV_GL_STUB("eglTerminate");
  return EGL_FALSE;
}

KV_GL_STUB_FN EGLBoolean eglReleaseThread(void) {
  KV_GL_STUB("eglReleaseThread");
  return EGL_FALSE;
}

// Reports no current context, so code that saves and restores bindings sees an empty binding.
KV_GL_STUB_FN EGLContext eglGetCurrentContext(void) {
  KV_GL_STUB("eglGetCurrentContext");
  return EGL_NO_CONTEXT;
}

}  // extern "C"
