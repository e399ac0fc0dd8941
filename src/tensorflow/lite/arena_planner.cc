/*
 * Places buffers in one arena so that buffers alive at the same time never overlap. Larger buffers
 * go first, each at the lowest aligned offset that clears every overlapping buffer already placed.
 * The arena's total size is the furthest end reached by any buffer.
 */
#include "tensorflow/lite/arena_planner.h"

#include <algorithm>
#include <numeric>

namespace tflite {

ArenaPlan PlanArena(const std::vector<ArenaBuffer>& buffers, size_t alignment) {
  ArenaPlan plan;
  plan.offsets.assign(buffers.size(), 0);
  std::vector<size_t> order(buffers.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // The sort is stable, so buffers of equal size keep their input order.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return buffers[a].bytes > buffers[b].bytes;
  });
  std::vector<size_t> placed;
  // [begin, end) of the placed buffers alive together with the current one.
  std::vector<std::pair<size_t, size_t>> busy;
  for (size_t i : order) {
    const ArenaBuffer& b = buffers[i];
    busy.clear();
    for (size_t j : placed) {
      // Lifetimes are inclusive: a buffer whose last step equals another's first step overlaps it.
      if (buffers[j].first <= b.last && b.first <= buffers[j].last) {
        busy.emplace_back(plan.offsets[j], plan.offsets[j] + buffers[j].bytes);
      }
    }
    std::sort(busy.begin(), busy.end());
    size_t offset = 0;
    for (const auto& [begin, end] : busy) {
      // First fit: stop at the first gap before a busy range that is big enough for the buffer.
      if (offset + b.bytes <= begin) break;
      // Otherwise jump past the busy range, rounded up to the alignment, which must be nonzero.
      // With alignment 4, busy ranges [0,6) and [12,20), and 2 bytes: the offset moves to 8, and
      // 8+2 <= 12 stops the scan at 8.
      offset = std::max(offset, (end + alignment - 1) / alignment * alignment);
    }
    plan.offsets[i] = offset;
    // The arena must reach the furthest end of any buffer.
    plan.total = std::max(plan.total, offset + b.bytes);
    placed.push_back(i);
  }
  return plan;
}

}  // namespace tflite
