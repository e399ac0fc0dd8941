#ifndef KORVEL_GPU_GL_BASE_H_
#define KORVEL_GPU_GL_BASE_H_

// The EGL and OpenGL ES declarations used by the GPU layer. The functions
// are resolved at link time: the library links its own stubs
// (gl_stubs/), tests may link a fake instead.

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#endif  // KORVEL_GPU_GL_BASE_H_
