// Shapes and arithmetic parameters of one convolution, shared by the
// reference kernels and the XNNPACK-backed ones.
#ifndef TENSORFLOW_LITE_KERNELS_INTERNAL_TYPES_H_
#define TENSORFLOW_LITE_KERNELS_INTERNAL_TYPES_H_

#include <cstdint>
#include <initializer_list>
#include <limits>

namespace tflite {

// Most scratch space one kernel may allocate for its own buffers, however
// small the model that asks for it; work that needs more runs on a kernel
// that needs less.
inline constexpr int64_t kMaxKernelScratchBytes = int64_t{64} << 20;

// The product of `factors` (none negative), or INT64_MAX when it does not fit.
inline int64_t SaturatingProduct(std::initializer_list<int64_t> factors) {
  int64_t product = 1;
  for (int64_t f : factors) {
    if (__builtin_mul_overflow(product, f, &product)) {
      return std::numeric_limits<int64_t>::max();
    }
  }
  return product;
}

// NHWC tensors. A regular convolution has filter [out_c, kh, kw, in_c]; a
// depthwise one has filter [1, kh, kw, in_c * depth_multiplier] and output
// channel c * depth_multiplier + m reads input channel c.
struct ConvParams {
  int batches = 0;
  int input_height = 0, input_width = 0, input_channels = 0;
  int output_height = 0, output_width = 0, output_channels = 0;
  int filter_height = 0, filter_width = 0;
  int stride_height = 1, stride_width = 1;
  int dilation_height = 1, dilation_width = 1;
  // Implicit padding; padded input elements equal the input zero point.
  int padding_top = 0, padding_bottom = 0, padding_left = 0, padding_right = 0;
  int depth_multiplier = 1;

  // uint8: out = clamp(round_half_even(float(acc) * requantization_scale) +
  // output_zero_point, activation range), acc = bias + sum((in - in_zp) *
  // (filter - filter_zp)), requantization_scale = in_scale * filter_scale /
  // out_scale computed in float.
  int32_t input_zero_point = 0, filter_zero_point = 0, output_zero_point = 0;
  float requantization_scale = 0;
  int32_t quantized_activation_min = 0, quantized_activation_max = 255;

  // float: out = clamp(bias + sum(in * filter), activation range).
  float float_activation_min = 0, float_activation_max = 0;
};

}  // namespace tflite

#endif  // TENSORFLOW_LITE_KERNELS_INTERNAL_TYPES_H_
