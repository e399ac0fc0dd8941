// OpenGL ES 2/3 entry points that do nothing: each reports its first call,
// writes through no pointer and returns 0 of its type.

#include "korvel/gpu/gl_base.h"
#include "korvel/gpu/gl_stubs/stub_log.h"

extern "C" {

// Every stub here is weak, logs only its first call through `KV_GL_STUB`, and has no effect on GL
// state.
KV_GL_STUB_FN void glBindFramebuffer(GLenum, GLuint) {
  KV_GL_STUB("glBindFramebuffer");
}

KV_GL_STUB_FN void glBindTexture(GLenum, GLuint) {
  KV_GL_STUB("glBindTexture");
}

KV_GL_STUB_FN void glDeleteFramebuffers(GLsizei, const GLuint*) {
  KV_GL_STUB("glDeleteFramebuffers");
}

KV_GL_STUB_FN void glDeleteTextures(GLsizei, const GLuint*) {
  KV_GL_STUB("glDeleteTextures");
}

KV_GL_STUB_FN void glFlush(void) { KV_GL_STUB("glFlush"); }

KV_GL_STUB_FN void glFramebufferTexture2D(GLenum, GLenum, GLenum, GLuint,
                                          GLint) {
  KV_GL_STUB("glFramebufferTexture2D");
}

KV_GL_STUB_FN void glGenFramebuffers(GLsizei, GLuint*) {
  KV_GL_STUB("glGenFramebuffers");
}

// Writes no names, so the caller's array keeps whatever values it held before.
KV_GL_STUB_FN void glGenTextures(GLsizei, GLuint*) {
  KV_GL_STUB("glGenTextures");
}

// GL_NO_ERROR, so a loop that drains pending errors ends after one call.
KV_GL_STUB_FN GLenum glGetError(void) {
  KV_GL_STUB("glGetError");
  return GL_NO_ERROR;
}

// Writes nothing, so a query such as GL_NUM_EXTENSIONS leaves the caller's initial value.
KV_GL_STUB_FN void glGetIntegerv(GLenum, GLint*) {
  KV_GL_STUB("glGetIntegerv");
}

// Null, so code parsing version or extension strings has to handle a missing string.
KV_GL_STUB_FN const GLubyte* glGetString(GLenum) {
  KV_GL_STUB("glGetString");
  return nullptr;
}

KV_GL_STUB_FN void glPixelStorei(GLenum, GLint) { KV_GL_STUB("glPixelStorei"); }

KV_GL_STUB_FN void glReadPixels(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum,
                                void*) {
  KV_GL_STUB("glReadPixels");
}

KV_GL_STUB_FN void glTexImage2D(GLenum, GLint, GLint, GLsizei, GLsizei, GLint,
                                GLenum, GLenum, const void*) {
  KV_GL_STUB("glTexImage2D");
}

KV_GL_STUB_FN void glTexParameteri(GLenum, GLenum, GLint) {
  KV_GL_STUB("glTexParameteri");
}

// Null for every index as well.
KV_GL_STUB_FN const GLubyte* glGetStringi(GLenum, GLuint) {
  KV_GL_STUB("glGetStringi");
  return nullptr;
}

// A null fence means sync wrappers stay empty, and their waits and polls return at once.
KV_GL_STUB_FN GLsync glFenceSync(GLenum, GLbitfield) {
  KV_GL_STUB("glFenceSync");
  return nullptr;
}

KV_GL_STUB_FN void glDeleteSync(GLsync) { KV_GL_STUB("glDeleteSync"); }

// 0 is neither GL_ALREADY_SIGNALED nor GL_CONDITION_SATISFIED, so a wrapper that did hold a fence
// would keep it.
KV_GL_STUB_FN GLenum glClientWaitSync(GLsync, GLbitfield, GLuint64) {
  KV_GL_STUB("glClientWaitSync");
  return 0;
}

// Does nothing, so a GPU-side wait never blocks.
KV_GL_STUB_FN void glWaitSync(GLsync, GLbitfield, GLuint64) {
  KV_GL_STUB("glWaitSync");
}

KV_GL_STUB_FN void glTexStorage2D(GLenum, GLsizei, GLenum, GLsizei, GLsizei) {
  KV_GL_STUB("glTexStorage2D");
}

}  // extern "C"
