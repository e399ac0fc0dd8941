#ifndef KORVEL_GPU_GL_STUBS_STUB_LOG_H_
#define KORVEL_GPU_GL_STUBS_STUB_LOG_H_

#include <atomic>

#include "base/logging.h"

// The stubs are weak: a test may link a fake of the entry points instead.
// The library compiles them hidden, so a host's real EGL is never replaced.
#define KV_GL_STUB_FN __attribute__((weak))

// Logs "stub <name>() called" on the first call of the enclosing stub in the
// process, and nothing later, also under concurrent first calls.
#define KV_GL_STUB(name)                                                  \
  do {                                                                    \
    static std::atomic<int> stub_calls{0};                                \
    if (stub_calls.fetch_add(1, std::memory_order_relaxed) < 1) {         \
      LOG(ERROR) << "stub " name "() called";                             \
    }                                                                     \
  } while (0)

#endif  // KORVEL_GPU_GL_STUBS_STUB_LOG_H_
