// A shared library over the GPU layer and its stubs, for checking which
// symbols such a library exports.

#include "korvel/gpu/gl_context.h"

__attribute__((visibility("default"))) bool KorvelGpuProbeCreateContext() {
  return korvel::GlContext::Create(EGL_NO_CONTEXT, true).ok();
}
