// Lane order of sums that a signed 32-to-16-bit pack puts in output order:
// packing `lo` and `hi` interleaves them four elements at a time, so element
// i of `lo` becomes output LowLane(i) and element i of `hi` output
// HighLane(i) (of 32 outputs from 512-bit vectors, of 16 from 256-bit ones).
// Kernels arrange their weights in this order once so that the sums need
// no shuffle before they are narrowed.
#ifndef TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_PACK_LANES_H_
#define TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_PACK_LANES_H_

namespace tflite {
namespace optimized_ops {

inline int LowLane(int i) { return (i / 4) * 8 + i % 4; }
inline int HighLane(int i) { return (i / 4) * 8 + 4 + i % 4; }

// The inverse: whether output `o` is held by `hi`, and by which element.
inline bool InHighLanes(int o) { return o % 8 >= 4; }
inline int LaneOf(int o) { return (o / 8) * 4 + o % 4; }

}  // namespace optimized_ops
}  // namespace tflite

#endif  // TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_PACK_LANES_H_
