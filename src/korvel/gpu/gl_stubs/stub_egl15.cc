// EGL entry points that do nothing: each reports its first call, writes
// through no pointer and returns 0 of its type, so no display, context or
// surface can ever be made.

#include "korvel/gpu/gl_base.h"
#include "korvel/gpu/gl_stubs/stub_log.h"

extern "C" {

EGLBoolean eglChooseConfig(EGLDisplay, const EGLint*,
                                            EGLConfig*, EGLint, EGLint*) {
  KV_GL_STUB("eglChooseConfig");
  return EGL_FALSE;
}

EGLContext eglCreateContext(EGLDisplay, EGLConfig, EGLContext,
                                             const EGLint*) {
  KV_GL_STUB("eglCreateContext");
  return EGL_NO_CONTEXT;
}

EGLSurface eglCreatePbufferSurface(EGLDisplay, EGLConfig,
                                                    const EGLint*) {
  KV_GL_STUB("eglCreatePbufferSurface");
  return EGL_NO_SURFACE;
}

EGLBoolean eglDestroyContext(EGLDisplay, EGLContext) {
  KV_GL_STUB("eglDestroyContext");
  return EGL_FALSE;
}

EGLBoolean eglDestroySurface(EGLDisplay, EGLSurface) {
  KV_GL_STUB("eglDestroySurface");
  return EGL_FALSE;
}

EGLDisplay eglGetCurrentDisplay(void) {
  KV_GL_STUB("eglGetCurrentDisplay");
  return EGL_NO_DISPLAY;
}

EGLSurface eglGetCurrentSurface(EGLint) {
  KV_GL_STUB("eglGetCurrentSurface");
  return EGL_NO_SURFACE;
}

EGLDisplay eglGetDisplay(EGLNativeDisplayType) {
  KV_GL_STUB("eglGetDisplay");
  return EGL_NO_DISPLAY;
}

EGLint eglGetError(void) {
  KV_GL_STUB("eglGetError");
  return 0;
}

__eglMustCastToProperFunctionPointerType eglGetProcAddress(
    const char*) {
  KV_GL_STUB("eglGetProcAddress");
  return nullptr;
}

EGLBoolean eglInitialize(EGLDisplay, EGLint*, EGLint*) {
  KV_GL_STUB("eglInitialize");
  return EGL_FALSE;
}

EGLBoolean eglMakeCurrent(EGLDisplay, EGLSurface, EGLSurface,
                                           EGLContext) {
  KV_GL_STUB("eglMakeCurrent");
  return EGL_FALSE;
}

EGLBoolean eglTerminate(EGLDisplay) {
  KV_GL_STUB("eglTerminate");
  return EGL_FALSE;
}

EGLBoolean eglReleaseThread(void) {
  KV_GL_STUB("eglReleaseThread");
  return EGL_FALSE;
}

EGLContext eglGetCurrentContext(void) {
  KV_GL_STUB("eglGetCurrentContext");
  return EGL_NO_CONTEXT;
}

}  // extern "C"
