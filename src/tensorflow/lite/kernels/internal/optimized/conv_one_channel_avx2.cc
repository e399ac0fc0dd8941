/*
 * Runs a uint8 convolution over one input channel with AVX2, optionally AVX-VNNI, in blocks of 16
 * output channels. Prepare must come before Run: it chooses VNNI or not, repacks the filter for
 * the row kernels, folds the input zero point into the bias and builds a row of zero points. Run
 * splits output rows over the thread pool and sends each range to the VNNI or plain row code.
 */
#include "tensorflow/lite/kernels/internal/optimized/conv_one_channel_avx2.h"

#include <immintrin.h>
#include <pthreadpool.h>

#include <algorithm>

#include "tensorflow/lite/kernels/internal/optimized/cpu_features.h"
#include "tensorflow/lite/kernels/internal/optimized/pack_lanes.h"
#include "tensorflow/lite/kernels/internal/optimized/parallel_rows.h"

// Set before the include so the header's row kernels are compiled for plain AVX2 here.
#define TFLITE_TARGET_256 __attribute__((target("avx2")))
#include "tensorflow/lite/kernels/internal/optimized/conv_one_channel_256.h"

namespace tflite {
namespace optimized_ops {

bool ConvOneChannelAvx2::Available() { return HasAvx2(); }

bool ConvOneChannelAvx2::Supports(const ConvParams& p) {
  // A filter row must fit one 4-byte lane read, and 16-channel blocks are the kernels' unit.
  return p.input_channels == 1 && p.depth_multiplier == 1 &&
         p.output_channels % 16 == 0 && p.filter_width <= 4 &&
         p.dilation_width == 1 && p.filter_height <= kMaxFilterRows;
}

void ConvOneChannelAvx2::Prepare(const ConvParams& p, const uint8_t* filter,
                                 const int32_t* bias) {
  // Only the matching weight array is filled below, and Run dispatches on this same flag.
  vnni_ = HasAvxVnni();
  const int n = p.output_channels;
  const int kh = p.filter_height, kw = p.filter_width;
  const int blocks = n / 16;
  const size_t weights = static_cast<size_t>(blocks) * kh * 64;
  weights8_.assign(vnni_ ? weights : 0, 0);
  weights16_.assign(vnni_ ? 0 : weights, 0);
  bias_.assign(static_cast<size_t>(blocks) * 16, 0);
  for (int channel = 0; channel < n; ++channel) {
    // Channel o of its block: lane `lane` of vector `v`.
    const int o = channel % 16;
    const int v = InHighLanes(o) ? 1 : 0, lane = LaneOf(o);
    const size_t block = channel / 16;
    const uint8_t* w = filter + static_cast<size_t>(channel) * kh * kw;
    uint32_t sum = 0;
    for (int ky = 0; ky < kh; ++ky) {
      const size_t row = (block * kh + ky) * 64;
      for (int kx = 0; kx < kw; ++kx) {
        const uint8_t value = w[ky * kw + kx];
        if (vnni_) {
          // VNNI multiplies unsigned bytes by signed bytes, so weights sit 128 below their value
          // and the folds add back the difference to the real zero point.
          weights8_[row + v * 32 + lane * 4 + kx] =
              static_cast<int8_t>(value - 128);
        } else {
          // Taps 0-1 and 2-3 form the word pairs madd multiplies; taps at kx >= kw stay zero, so
          // extra input bytes read beside them add nothing.
          weights16_[row + (v * 2 + kx / 2) * 16 + lane * 2 + kx % 2] =
              static_cast<int16_t>(value - p.filter_zero_point);
        }
        sum += static_cast<uint32_t>(value - p.filter_zero_point);
      }
    }
    // Unsigned arithmetic: int32 accumulators wrap.
    bias_[block * 16 + v * 8 + lane] = static_cast<int32_t>(
        static_cast<uint32_t>(bias != nullptr ? bias[channel] : 0) -
        static_cast<uint32_t>(p.input_zero_point) * sum);
  }
  // With VNNI, sum a * (w - zp) = sum a * (w - 128) + (128 - zp) * sum a;
  // 128 - zp is 128 for zero point 0, which int8 holds only as 127 + 1.
  folds_.clear();
  if (vnni_) {
    const int fold = 128 - p.filter_zero_point;
    // Zero point 0 gives fold 128, parts {127, 1}, two fold vectors; zero point 200 gives {-72,
    // 0}, one.
    const int parts[2] = {std::min(fold, 127), fold - std::min(fold, 127)};
    const int folds = parts[1] != 0 ? 2 : 1;
    folds_.assign(static_cast<size_t>(folds) * 32, 0);
    for (int lane = 0; lane < 8; ++lane) {
      for (int kx = 0; kx < kw; ++kx) {
        for (int f = 0; f < folds; ++f) {
          folds_[f * 32 + lane * 4 + kx] = static_cast<int8_t>(parts[f]);
        }
      }
    }
  }
  // Filter rows outside the input read this row; zero points times weights cancel the bias
  // correction, so padding adds zero.
  zero_row_.assign(static_cast<size_t>(p.input_width) + 4,
                   static_cast<uint8_t>(p.input_zero_point));
}

void ConvOneChannelAvx2::Run(const ConvParams& p, const uint8_t* input,
                             uint8_t* output, pthreadpool_t threadpool) const {
  ParallelizeOutputRows(threadpool, p, [&](int begin, int end) {
    if (vnni_) {
      RunRowsAvxVnni(p, input, begin, end, output);
    } else {
      RunRowsAvx2(p, input, begin, end, output);
    }
  });
}

void ConvOneChannelAvx2::RunRowsAvx2(const ConvParams& p, const uint8_t* input,
                                     int begin, int end,
                                     uint8_t* output) const {
  // Fold count 0: the plain path reads neither folds_ nor weights8_, which is empty here.
  OneChannelRows<false>(p, input, weights8_.data(), weights16_.data(),
                        folds_.data(), 0, bias_.data(), zero_row_.data(), begin,
                        end, output);
}

}  // namespace optimized_ops
}  // namespace tflite
