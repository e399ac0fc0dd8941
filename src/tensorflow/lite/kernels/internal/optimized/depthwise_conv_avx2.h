// uint8 depthwise convolution with depth multiplier 1 on AVX2, 16 channels
// (or two pixels of 8 channels) per vector, four such groups at a time.
// Filter taps are taken in pairs so one multiply-add instruction (a word dot
// product with AVX-VNNI, where the processor has it when Prepare runs) sums
// two taps of eight channels into 32-bit accumulators; results equal the
// reference kernel's exactly (the same integer sums and float
// requantisation).
//
// 3x3 filters at width stride 1 or 2 with a multiple of 16 channels run as
// sliding rows: each input column is widened once for the outputs that
// read it, and padding is read in place (rows and columns outside the input
// read zero points). Other inputs with implicit padding are copied into a
// bordered buffer first, so the inner loop reads no bounds. Prepare once per
// shape (allocates); Run allocates nothing. Not thread-safe: one Run at a time
// per object.
#ifndef TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_DEPTHWISE_CONV_AVX2_H_
#define TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_DEPTHWISE_CONV_AVX2_H_

#include <pthreadpool.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tensorflow/lite/kernels/internal/types.h"

namespace tflite {
namespace optimized_ops {

// Its members mean what DepthwiseConvAvx512's do (depthwise_conv_avx512.h)
// but for the processor and the shapes below, in blocks of 16 lanes, and
// with a bordered input buffer, which Prepare sizes and Run fills.
class DepthwiseConvAvx2 {
 public:
  // Whether this processor has AVX2.
  static bool Available();
  // Whether the kernel handles `params`: depth multiplier 1 and a multiple
  // of 16 channels, or 8 channels, and a bordered input buffer of at most
  // kMaxKernelScratchBytes.
  static bool Supports(const ConvParams& params);

  void Prepare(const ConvParams& params, const uint8_t* filter,
               const int32_t* bias);
  void Run(const ConvParams& params, const uint8_t* input, uint8_t* output,
           pthreadpool_t threadpool = nullptr);

 private:
  // Whether each row runs as a sliding window (3x3, width stride 1 or 2,
  // width dilation 1, a multiple of 16 channels).
  static bool Sliding(const ConvParams& params);

  // Output rows [begin, end) (counted over all batches) from `source`, the
  // input or the bordered copy, `image_bytes` per batch, with and without
  // AVX-VNNI (in depthwise_conv_avx_vnni.cc and depthwise_conv_avx2.cc).
  void RunRowsAvxVnni(const ConvParams& params, const uint8_t* source,
                      size_t image_bytes, int begin, int end,
                      uint8_t* output) const;
  void RunRowsAvx2(const ConvParams& params, const uint8_t* source,
                   size_t image_bytes, int begin, int end,
                   uint8_t* output) const;

  // Rows and columns of the bordered input: the padded input, or more when
  // the windows reach further.
  static int64_t BorderedHeight(const ConvParams& params);
  static int64_t BorderedWidth(const ConvParams& params);
  static bool Padded(const ConvParams& params);

  bool vnni_ = false;  // AVX-VNNI when Prepare ran
  int pairs_ = 0;
  // Byte offset of every filter tap from the window's corner in the
  // (bordered) input; odd tap counts repeat the last tap with weight 0.
  std::vector<ptrdiff_t> offsets_;
  std::vector<int16_t> weights_;  // [block][pair][2][16]
  std::vector<int32_t> bias_;     // [block][2][8]
  // Input with its implicit padding filled with the input zero point (not
  // with Sliding()).
  std::vector<uint8_t> bordered_;
  // With Sliding(): [block][6][2][16], and one input row of input zero
  // points. Empty otherwise.
  std::vector<int16_t> sliding_weights_;
  std::vector<uint8_t> zero_row_;
  int bordered_width_ = 0;
};

}  // namespace optimized_ops
}  // namespace tflite

#endif  // TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_DEPTHWISE_CONV_AVX2_H_
