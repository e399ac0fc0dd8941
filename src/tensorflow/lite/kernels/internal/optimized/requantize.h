// Requantisation of the vector kernels' int32 sums to uint8, exactly as the
// reference kernel does it: out = round_half_even(float(acc) * scale) +
// output zero point, clamped to the activation range. The clamp bounds are
// integers, so the rounded values are clamped as integers, which leaves
// three float operations per vector.
//
// RequantizeAvx2 (requantize_avx2.h) and RequantizeAvx512
// (requantize_avx512.h) broadcast the bounds below to their vectors. Each
// requantises two vectors of sums in the order of pack_lanes.h together:
// one saturating pack, one zero-point add and one narrowing make 16 or 32
// bytes, instead of a narrowing per vector.
#ifndef TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_REQUANTIZE_H_
#define TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_REQUANTIZE_H_

#include <cstdint>

#include "tensorflow/lite/kernels/internal/types.h"

namespace tflite {
namespace optimized_ops {

// The scalars of a convolution's requantisation, as both vector widths use
// them.
struct RequantizeBounds {
  // The activation range less the output zero point.
  static int32_t Low(const ConvParams& p) {
    return p.quantized_activation_min - p.output_zero_point;
  }
  static int32_t High(const ConvParams& p) {
    return p.quantized_activation_max - p.output_zero_point;
  }
  // round_half_even(float(acc) * scale) without the zero point is exact
  // wherever it lies in the clamp range. Below 1 the scale keeps every
  // product inside int32; larger scales clamp the products to High() as
  // floats first, so none converts to the out-of-range value. (Products
  // below int32 convert to its minimum, which clamps as they would.)
  static bool ClampFloat(const ConvParams& p) {
    return !(p.requantization_scale < 1.0f);
  }
};

}  // namespace optimized_ops
}  // namespace tflite

#endif  // TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_REQUANTIZE_H_
