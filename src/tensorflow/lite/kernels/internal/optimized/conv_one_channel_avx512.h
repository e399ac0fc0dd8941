// uint8 convolution of a one-channel input (a network's first layer on a
// gray image) on AVX-512 VNNI. A pair of vectors holds 32 outputs: 32 / n
// neighbouring pixels of n output channels (n = 1, 2, 4, 8 or 16), or 32 of
// the channels of one pixel. Each filter row of up to 4 taps is one VNNI
// dot product: the row's input bytes of every pixel are picked out of one
// load into the pixel's lanes, so no patches are gathered. Results equal
// the reference kernel's exactly (the same integer sums and float
// requantisation).
//
// Padding is read in place: rows above or below the input read a row of
// zero points, and the few vectors whose taps reach past the left or right
// edge copy their bytes into a small window first. Prepare once per shape
// (allocates); Run allocates nothing and may run concurrently with itself.
#ifndef TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_CONV_ONE_CHANNEL_AVX512_H_
#define TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_CONV_ONE_CHANNEL_AVX512_H_

#include <cstdint>
#include <vector>

#include <pthreadpool.h>

#include "tensorflow/lite/kernels/internal/types.h"

namespace tflite {
namespace optimized_ops {

class ConvOneChannelAvx512 {
 public:
  // Most filter rows the kernel takes.
  static constexpr int kMaxFilterRows = 16;

  // Whether this processor has AVX-512 (F, BW, VL, VBMI) with VNNI.
  static bool Available();
  // Whether the kernel handles `params`: one input channel, 1, 2, 4, 8, 16
  // or a multiple of 32 output channels, filter rows of at most 4 taps and
  // at most kMaxFilterRows rows, and a pair's pixels within 64 input bytes.
  static bool Supports(const ConvParams& params);

  // Arranges the filter ([out_c, kh, kw, 1]) and bias (may be null).
  // Requires Supports(params).
  void Prepare(const ConvParams& params, const uint8_t* filter,
               const int32_t* bias);

  // Computes `output` from `input` (NHWC); output rows run on `threadpool`
  // when it has several threads. Requires Available().
  void Run(const ConvParams& params, const uint8_t* input, uint8_t* output,
           pthreadpool_t threadpool = nullptr) const;

 private:
  // Output rows [begin, end), counted over all batches.
  void RunRows(const ConvParams& params, const uint8_t* input, int begin,
               int end, uint8_t* output) const;

  int group_channels_ = 0;  // output channels per pair: min(out_c, 32)
  int pixels_ = 0;          // pixels per pair: 32 / group_channels_
  int span_ = 0;            // input bytes a full pair reads per filter row
  // Per block of 32 output channels (one block below 32), filter row and
  // vector of the pair (outputs in the order of pack_lanes.h): 16 lanes of
  // 4 bytes, filter - 128 as int8 in the lane's first kw bytes:
  // [block][row][2][64].
  std::vector<int8_t> weights_;
  // 128 - filter zero point in the first kw bytes of each lane, as one or
  // (zero point 0) two int8 vectors that add up to it: [folds][64].
  std::vector<int8_t> folds_;
  // Byte of a filter row's 64-byte load that each lane byte reads, per
  // vector of the pair: [2][64].
  std::vector<uint8_t> pick_;
  // bias - input zero point * sum of (filter - zero point), per block,
  // vector of the pair and lane: [block][2][16].
  std::vector<int32_t> bias_;
  // 64 input zero points, read by rows above or below the input.
  std::vector<uint8_t> zero_row_;
};

}  // namespace optimized_ops
}  // namespace tflite

#endif  // TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_CONV_ONE_CHANNEL_AVX512_H_
