// OpenGL ES 2/3 entry points that do nothing: each reports its first call,
// writes through no pointer and returns 0 of its type.

#include "korvel/gpu/gl_base.h"
#include "korvel/gpu/gl_stubs/stub_log.h"

extern "C" {

void glBindFramebuffer(GLenum, GLuint) {
  KV_GL_STUB("glBindFramebuffer");
}

void glBindTexture(GLenum, GLuint) {
  KV_GL_STUB("glBindTexture");
}

void glDeleteFramebuffers(GLsizei, const GLuint*) {
  KV_GL_STUB("glDeleteFramebuffers");
}

void glDeleteTextures(GLsizei, const GLuint*) {
  KV_GL_STUB("glDeleteTextures");
}

void glFlush(void) { KV_GL_STUB("glFlush"); }

void glFramebufferTexture2D(GLenum, GLenum, GLenum, GLuint,
                                             GLint) {
  KV_GL_STUB("glFramebufferTexture2D");
}

void glGenFramebuffers(GLsizei, GLuint*) {
  KV_GL_STUB("glGenFramebuffers");
}

void glGenTextures(GLsizei, GLuint*) {
  KV_GL_STUB("glGenTextures");
}

GLenum glGetError(void) {
  KV_GL_STUB("glGetError");
  return GL_NO_ERROR;
}

void glGetIntegerv(GLenum, GLint*) {
  KV_GL_STUB("glGetIntegerv");
}

const GLubyte* glGetString(GLenum) {
  KV_GL_STUB("glGetString");
  return nullptr;
}

void glPixelStorei(GLenum, GLint) {
  KV_GL_STUB("glPixelStorei");
}

void glReadPixels(GLint, GLint, GLsizei, GLsizei, GLenum,
                                   GLenum, void*) {
  KV_GL_STUB("glReadPixels");
}

void glTexImage2D(GLenum, GLint, GLint, GLsizei, GLsizei,
                                   GLint, GLenum, GLenum, const void*) {
  KV_GL_STUB("glTexImage2D");
}

void glTexParameteri(GLenum, GLenum, GLint) {
  KV_GL_STUB("glTexParameteri");
}

const GLubyte* glGetStringi(GLenum, GLuint) {
  KV_GL_STUB("glGetStringi");
  return nullptr;
}

GLsync glFenceSync(GLenum, GLbitfield) {
  KV_GL_STUB("glFenceSync");
  return nullptr;
}

void glDeleteSync(GLsync) { KV_GL_STUB("glDeleteSync"); }

GLenum glClientWaitSync(GLsync, GLbitfield, GLuint64) {
  KV_GL_STUB("glClientWaitSync");
  return 0;
}

void glWaitSync(GLsync, GLbitfield, GLuint64) {
  KV_GL_STUB("glWaitSync");
}

void glTexStorage2D(GLenum, GLsizei, GLenum, GLsizei,
                                     GLsizei) {
  KV_GL_STUB("glTexStorage2D");
}

}  // extern "C"
