// uint8 convolution of a one-channel input (a network's first layer on a
// gray image) on AVX2, with AVX-VNNI where the processor has it when
// Prepare runs. A pair of vectors holds the 16 channels of one output pixel
// in the order of pack_lanes.h; each filter row of up to 4 taps is one
// product over the row's 4 input bytes broadcast to every lane: a byte dot
// product with AVX-VNNI (the zero-point term summed apart), two word
// products otherwise. No patches are gathered. Results equal the reference
// kernel's exactly (the same integer sums and float requantisation).
//
// Padding is read in place: rows above or below the input read a row of
// zero points, and the few pixels whose taps reach past the left or right
// edge copy their bytes into a small window first. Prepare once per shape
// (allocates); Run allocates nothing and may run concurrently with itself.
#ifndef TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_CONV_ONE_CHANNEL_AVX2_H_
#define TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_CONV_ONE_CHANNEL_AVX2_H_

#include <pthreadpool.h>

#include <cstdint>
#include <vector>

#include "tensorflow/lite/kernels/internal/types.h"

namespace tflite {
namespace optimized_ops {

// Its members mean what ConvOneChannelAvx512's do (conv_one_channel_avx512.h)
// but for the processor and the shapes below.
class ConvOneChannelAvx2 {
 public:
  static constexpr int kMaxFilterRows = 16;

  // Whether this processor has AVX2.
  static bool Available();
  // Whether the kernel handles `params`: one input channel, a multiple of
  // 16 output channels, filter rows of at most 4 taps at width dilation 1
  // and at most kMaxFilterRows rows.
  static bool Supports(const ConvParams& params);

  void Prepare(const ConvParams& params, const uint8_t* filter,
               const int32_t* bias);
  void Run(const ConvParams& params, const uint8_t* input, uint8_t* output,
           pthreadpool_t threadpool = nullptr) const;

 private:
  // Output rows [begin, end), counted over all batches, with and without
  // AVX-VNNI (in conv_one_channel_avx_vnni.cc and conv_one_channel_avx2.cc).
  void RunRowsAvxVnni(const ConvParams& params, const uint8_t* input, int begin,
                      int end, uint8_t* output) const;
  void RunRowsAvx2(const ConvParams& params, const uint8_t* input, int begin,
                   int end, uint8_t* output) const;

  bool vnni_ = false;  // AVX-VNNI when Prepare ran
  // Per block of 16 output channels, filter row and vector of the pair (8
  // lanes): with VNNI, filter - 128 as int8 in the first kw bytes of each
  // lane's 4 ([block][row][2][32]); without, filter - zero point as int16,
  // two words per lane for taps 0-1, then two for taps 2-3
  // ([block][row][2][2][16]).
  std::vector<int8_t> weights8_;
  std::vector<int16_t> weights16_;
  // With VNNI: 128 - filter zero point in the first kw bytes of each lane,
  // as one or (zero point 0) two int8 vectors that add up to it:
  // [folds][32].
  std::vector<int8_t> folds_;
  // bias - input zero point * sum of (filter - zero point), per block,
  // vector of the pair and lane: [block][2][8].
  std::vector<int32_t> bias_;
  // A row of input zero points, read by rows above or below the input.
  std::vector<uint8_t> zero_row_;
};

}  // namespace optimized_ops
}  // namespace tflite

#endif  // TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_CONV_ONE_CHANNEL_AVX2_H_
