#ifndef KORVEL_GPU_TESTING_FAKE_GL_H_
#define KORVEL_GPU_TESTING_FAKE_GL_H_

// A test-only EGL and GLES implementation that behaves as the standards
// say, enough to reach the success paths of the GPU layer. Linked into
// tests instead of the library's stubs. Its state is process-wide; tests
// reset it with `ResetFakeGl()` before use.

#include <string>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "korvel/gpu/gl_base.h"

namespace korvel::testing {

struct FakeGlState {
  // EGL.
  bool default_display_works = true;
  int max_context_version = 3;  // eglCreateContext fails above it
  int devices = 0;              // devices listed by eglQueryDevicesEXT
  bool device_extension = true;  // eglGetProcAddress finds the functions

  // GL.
  std::string version_string = "OpenGL ES 3.2 fake";
  bool version_queries_work = true;  // GL_MAJOR_VERSION, GL_MINOR_VERSION
  GLint major_version = 3;
  GLint minor_version = 2;
  std::vector<std::string> indexed_extensions;
  std::string extensions_string;
  std::vector<GLenum> pending_errors;  // returned by glGetError, in order

  // Records of calls.
  int display_terminations = 0;
  int textures_made = 0;
  std::vector<GLuint> textures_deleted;
  std::vector<GLint> unpack_alignments;  // every glPixelStorei value
  int fences_made = 0;
  int fences_deleted = 0;
  int gpu_waits = 0;
  int client_waits = 0;
};

// The state, guarded by `FakeGlMutex()` for tests that touch it while GL
// calls run on other threads.
FakeGlState& FakeGl();
absl::Mutex& FakeGlMutex();
void ResetFakeGl();

}  // namespace korvel::testing

#endif  // KORVEL_GPU_TESTING_FAKE_GL_H_
