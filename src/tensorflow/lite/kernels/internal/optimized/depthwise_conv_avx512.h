// uint8 depthwise convolution with depth multiplier 1 on AVX-512 with VNNI,
// 32 channels per vector (or 32 / channels neighbouring pixels of 8 or 16
// channels at width stride 1 or 2). Filter taps are taken in pairs so one VNNI
// instruction adds two taps of 16 channels into 32-bit accumulators; results
// equal the reference kernel's exactly (the same integer sums and float
// requantisation).
//
// Padding is read in place: tap rows above or below the input read a row of
// zero points, and the few output pixels whose taps reach past the left or
// right edge gather their taps into a small window first. Prepare once per
// shape (allocates); Run allocates nothing. Not thread-safe: one Run at a
// time per object.
#ifndef TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_DEPTHWISE_CONV_AVX512_H_
#define TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_DEPTHWISE_CONV_AVX512_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include <pthreadpool.h>

#include "tensorflow/lite/kernels/internal/types.h"

namespace tflite {
namespace optimized_ops {

class DepthwiseConvAvx512 {
 public:
  // Most filter taps the kernel takes.
  static constexpr int kMaxTaps = 64;

  // Whether this processor has AVX-512 (F, BW, VL, VBMI) with VNNI.
  static bool Available();
  // Whether the kernel handles `params`: depth multiplier 1, a multiple of
  // 32 channels or 8 or 16 channels at width stride 1 or 2, and at most
  // kMaxTaps filter taps.
  static bool Supports(const ConvParams& params);

  // Arranges the filter ([1, kh, kw, channels]) and bias (may be null).
  // Requires Supports(params).
  void Prepare(const ConvParams& params, const uint8_t* filter,
               const int32_t* bias);

  // Computes `output` from `input` (NHWC); output rows run on `threadpool`
  // when it has several threads. Requires Available().
  void Run(const ConvParams& params, const uint8_t* input, uint8_t* output,
           pthreadpool_t threadpool = nullptr) const;

 private:
  // Whether each row runs as a sliding window (3x3 filters, width stride 1
  // or 2, width dilation 1, a multiple of 32 channels): neighbouring outputs
  // share each widened input column, and columns in the padding read zero
  // points.
  static bool Sliding(const ConvParams& params);

  // Output rows [begin, end), counted over all batches.
  void RunRows(const ConvParams& params, const uint8_t* input, int begin,
               int end, uint8_t* output) const;

  int pairs_ = 0;
  // Per tap (odd tap counts repeat the last tap with weight 0): its filter
  // row, and its byte offset within an input row from the window's left
  // edge.
  std::vector<int> tap_rows_;
  std::vector<ptrdiff_t> tap_columns_;
  // Per block of 32 lanes and tap pair, two vectors of 32 int16 weights
  // (filter - zero point), interleaved as the unpacked inputs are:
  // [block][pair][2][32].
  std::vector<int16_t> weights_;
  // bias - input zero point * sum of weights, per block in the lane order of
  // the two accumulators: [block][2][16].
  std::vector<int32_t> bias_;
  // With Sliding(): the weights in the sliding order, filter rows 0 and 1 of
  // each column paired, then row 2 of each column with zero:
  // [block][6][2][32]. Empty otherwise.
  std::vector<int16_t> sliding_weights_;
  // One input row of input zero points, read by taps above or below the
  // input; 32 more for the left and right edge windows.
  std::vector<uint8_t> zero_row_;
};

}  // namespace optimized_ops
}  // namespace tflite

#endif  // TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_DEPTHWISE_CONV_AVX512_H_
