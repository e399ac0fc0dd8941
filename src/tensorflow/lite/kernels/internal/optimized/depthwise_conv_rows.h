// uint8 depthwise convolution computed a row at a time, for stride 1 along
// the width and depth multiplier 1 -- the case where XNNPACK's indirection
// buffer (one pointer per filter tap and output pixel) costs more than the
// arithmetic when there are few channels. Results equal the reference
// kernel's exactly: the same integer sums and the same float requantisation.
//
// Prepare once per shape (allocates); Run allocates nothing. Not
// thread-safe: one Run at a time per object.
#ifndef TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_DEPTHWISE_CONV_ROWS_H_
#define TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_DEPTHWISE_CONV_ROWS_H_

#include <cstdint>
#include <vector>

#include "tensorflow/lite/kernels/internal/types.h"

namespace tflite {
namespace optimized_ops {

class DepthwiseConvRows {
 public:
  // Whether the row kernel handles `params` (and pays off): depth multiplier
  // 1, width stride 1, at most 32 channels and 49 filter taps, and at most
  // kMaxKernelScratchBytes of buffers.
  static bool Supports(const ConvParams& params);
  // Bytes of the buffers Prepare allocates (saturating at INT64_MAX).
  static int64_t ScratchBytes(const ConvParams& params);

  // Expands the filter ([1, kh, kw, channels], uint8) along an output row
  // and sizes the row buffers. Requires Supports(params).
  void Prepare(const ConvParams& params, const uint8_t* filter,
               const int32_t* bias);

  // Computes `output` from `input` (NHWC uint8) with the prepared filter.
  void Run(const ConvParams& params, const uint8_t* input,
           uint8_t* output);

 private:
  // Per tap (ky, kx): filter - filter zero point, repeated for every output
  // pixel of a row: [kh * kw][out_w * channels].
  std::vector<int16_t> taps_;
  // Bias repeated along a row: [out_w * channels].
  std::vector<int32_t> bias_;
  // Input rows minus the input zero point, with the horizontal padding:
  // [kh][(padding_left + in_w + padding_right) * channels].
  std::vector<int16_t> rows_;
  std::vector<int32_t> acc_;
  int row_stride_ = 0;  // elements per row of rows_
};

}  // namespace optimized_ops
}  // namespace tflite

#endif  // TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_DEPTHWISE_CONV_ROWS_H_
