#ifndef TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_PARALLEL_ROWS_H_
#define TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_PARALLEL_ROWS_H_

#include <pthreadpool.h>

#include <cstddef>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace tflite {
namespace optimized_ops {

using RowTask = void (*)(void* context, size_t start, size_t count);

// Runs `task(context, start, count)` over [0, range) in tiles of `tile` on
// `threadpool` (all on the caller when it is null) and returns when every
// tile is done. pthreadpool synchronises its workers out of
// ThreadSanitizer's sight, so sanitizer builds report the hand-over of the
// task to the workers and back.
inline void ParallelizeRows(pthreadpool_t threadpool, RowTask task,
                            void* context, size_t range, size_t tile) {
#if defined(__SANITIZE_THREAD__)
  struct Shared {
    RowTask task;
    void* context;
  } shared = {task, context};
  __tsan_release(&shared);
  pthreadpool_parallelize_1d_tile_1d(
      threadpool,
      [](void* opaque, size_t start, size_t count) {
        auto* s = static_cast<Shared*>(opaque);
        __tsan_acquire(s);
        s->task(s->context, start, count);
        __tsan_release(s);
      },
      &shared, range, tile, 0);
  __tsan_acquire(&shared);
#else
  pthreadpool_parallelize_1d_tile_1d(threadpool, task, context, range, tile, 0);
#endif
}

}  // namespace optimized_ops
}  // namespace tflite

#endif  // TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_PARALLEL_ROWS_H_
