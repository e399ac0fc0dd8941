// Places the interpreter's non-constant tensors in one arena so that tensors
// alive at the same time never overlap while the others share memory: an
// intermediate tensor's bytes are reused once its last reader has run, which
// keeps a model's working set, and the memory each layer writes, small and
// warm in the caches.
#ifndef TENSORFLOW_LITE_ARENA_PLANNER_H_
#define TENSORFLOW_LITE_ARENA_PLANNER_H_

#include <cstddef>
#include <vector>

namespace tflite {

// One tensor to place: `bytes` of memory (already rounded to the arena's
// alignment) needed from the step that writes it, `first`, through the step
// that reads it last, `last` (first <= last).
struct ArenaBuffer {
  size_t bytes;
  int first, last;
};

struct ArenaPlan {
  std::vector<size_t> offsets;  // per buffer, multiples of `alignment`
  size_t total = 0;             // bytes the arena needs
};

// Offsets such that buffers whose step ranges intersect are disjoint; larger
// buffers are placed first, each at the lowest offset that fits.
ArenaPlan PlanArena(const std::vector<ArenaBuffer>& buffers, size_t alignment);

}  // namespace tflite

#endif  // TENSORFLOW_LITE_ARENA_PLANNER_H_
