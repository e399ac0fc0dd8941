#ifndef TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_PARALLEL_ROWS_H_
#define TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_PARALLEL_ROWS_H_

#include <pthreadpool.h>

#include <algorithm>
#include <cstddef>

#include "absl/base/config.h"
#include "tensorflow/lite/kernels/internal/types.h"

#if defined(ABSL_HAVE_THREAD_SANITIZER)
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
#if defined(ABSL_HAVE_THREAD_SANITIZER)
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

// Runs `body(begin, end)` over row ranges that cover [0, rows): ranges of
// `rows_per_task` on `threadpool` when it has several threads, else one
// range on the caller. Returns when all are done.
template <typename Body>
void ParallelizeRowRanges(pthreadpool_t threadpool, size_t rows,
                          size_t rows_per_task, const Body& body) {
  const size_t tile =
      threadpool != nullptr && pthreadpool_get_threads_count(threadpool) > 1
          ? rows_per_task
          : std::max<size_t>(rows, 1);
  ParallelizeRows(
      threadpool,
      [](void* context, size_t start, size_t count) {
        (*static_cast<const Body*>(context))(start, start + count);
      },
      const_cast<Body*>(&body), rows, tile);
}

// Runs `body(begin, end)` over ranges of a convolution's output rows, counted
// over all batches of `params`, as ParallelizeRowRanges does with 4 rows per
// task.
template <typename Body>
void ParallelizeOutputRows(pthreadpool_t threadpool, const ConvParams& params,
                           const Body& body) {
  const size_t rows =
      static_cast<size_t>(params.batches) * params.output_height;
  ParallelizeRowRanges(threadpool, rows, 4, [&](size_t begin, size_t end) {
    body(static_cast<int>(begin), static_cast<int>(end));
  });
}

}  // namespace optimized_ops
}  // namespace tflite

#endif  // TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_PARALLEL_ROWS_H_
