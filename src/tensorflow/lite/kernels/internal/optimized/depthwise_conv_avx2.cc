/*
 * Runs a uint8 depthwise convolution with 16-lane AVX2 vectors. Supports picks the shapes it
 * takes, and Prepare builds the per-shape state: tap byte offsets, paired weights and bias, and
 * either a bordered input buffer prefilled with the input zero point or sliding-row weights with a
 * zero-point row. Run copies each padded image into the bordered buffer, then splits output rows
 * over the thread pool, and each range goes to the AVX-VNNI or plain AVX2 row routine. Prepare
 * must run with the same params before Run, and Run writes bordered_, so only one Run may go at a
 * time.
 */
#include "tensorflow/lite/kernels/internal/optimized/depthwise_conv_avx2.h"

#include <immintrin.h>
#include <pthreadpool.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "tensorflow/lite/kernels/internal/optimized/cpu_features.h"
#include "tensorflow/lite/kernels/internal/optimized/depthwise_pair_weights.h"
#include "tensorflow/lite/kernels/internal/optimized/parallel_rows.h"

// Defined before including depthwise_conv_256.h so that the code it brings in is built for the
// AVX2 target.
#define TFLITE_TARGET_256 __attribute__((target("avx2")))
#include "tensorflow/lite/kernels/internal/optimized/depthwise_conv_256.h"

namespace tflite {
namespace optimized_ops {
bool DepthwiseConvAvx2::Available() { return HasAvx2(); }

bool DepthwiseConvAvx2::Supports(const ConvParams& p) {
  // The buffer limit applies only with padding, and the product saturates, so an overflowing shape
  // is rejected instead of wrapping.
  return p.depth_multiplier == 1 &&
         (p.input_channels % 16 == 0 || p.input_channels == 8) &&
         int64_t{p.filter_height} * p.filter_width <= 64 &&
         (!Padded(p) ||
          SaturatingProduct({p.batches, BorderedHeight(p), BorderedWidth(p),
                             p.input_channels}) <= kMaxKernelScratchBytes);
}

bool DepthwiseConvAvx2::Sliding(const ConvParams& p) {
  return p.input_channels % 16 == 0 && p.filter_height == 3 &&
         p.filter_width == 3 && p.stride_width <= 2 && p.dilation_width == 1;
}

bool DepthwiseConvAvx2::Padded(const ConvParams& p) {
  return p.padding_top > 0 || p.padding_left > 0 || p.padding_bottom > 0 ||
         p.padding_right > 0;
}

int64_t DepthwiseConvAvx2::BorderedHeight(const ConvParams& p) {
  // The larger of the padded input and the rows the windows reach; e.g. input 5 with padding 1 and
  // 1 gives 7, and 6 outputs at stride 1 with a 3-tap filter need 5 + 2 + 1 = 8, so the result is
  // 8.
  return std::max(int64_t{p.padding_top} + p.input_height + p.padding_bottom,
                  int64_t{p.output_height - 1} * p.stride_height +
                      int64_t{p.filter_height - 1} * p.dilation_height + 1);
}

int64_t DepthwiseConvAvx2::BorderedWidth(const ConvParams& p) {
  return std::max(int64_t{p.padding_left} + p.input_width + p.padding_right,
                  int64_t{p.output_width - 1} * p.stride_width +
                      int64_t{p.filter_width - 1} * p.dilation_width + 1);
}

void DepthwiseConvAvx2::Prepare(const ConvParams& p, const uint8_t* filter,
                                const int32_t* bias) {
  vnni_ = HasAvxVnni();
  const int c = p.input_channels;
  const int taps = p.filter_height * p.filter_width;
  // E.g. 3x3 gives 9 taps and 5 pairs; the tenth slot reuses tap 8, because t is clamped below.
  pairs_ = (taps + 1) / 2;
  const bool sliding = Sliding(p);
  // Sliding rows read padding in place, so they never use the buffer.
  const bool padded = Padded(p) && !sliding;
  // Supports() bounds the bordered buffer, so its sizes fit an int.
  bordered_width_ = padded ? static_cast<int>(BorderedWidth(p)) : p.input_width;
  if (padded) {
    // Filled once here; Run copies only the input interior, so the border keeps its zero points
    // across runs.
    bordered_.assign(static_cast<size_t>(p.batches) * BorderedHeight(p) *
                         bordered_width_ * c,
                     static_cast<uint8_t>(p.input_zero_point));
  } else {
    bordered_ = std::vector<uint8_t>();
  }
  offsets_.assign(2 * pairs_, 0);
  for (int t = 0; t < 2 * pairs_; ++t) {
    const int tap = std::min(t, taps - 1);
    const int ky = tap / p.filter_width, kx = tap % p.filter_width;
    // E.g. for tap 4 of a 3x3 filter with dilation 1, bordered width 10 and 16 channels: (1 * 10 +
    // 1) * 16 = 176 bytes.
    offsets_[t] =
        (static_cast<ptrdiff_t>(ky) * p.dilation_height * bordered_width_ +
         static_cast<ptrdiff_t>(kx) * p.dilation_width) *
        c;
  }
  DepthwisePairWeights arranged =
      ArrangeDepthwisePairWeights(p, filter, bias, 16);
  weights_ = std::move(arranged.weights);
  bias_ = std::move(arranged.bias);
  if (sliding) {
    sliding_weights_ = ArrangeSlidingPairWeights(p, filter, 16);
    // Read in place of input rows that lie above or below the image.
    zero_row_.assign(static_cast<size_t>(p.input_width) * c,
                     static_cast<uint8_t>(p.input_zero_point));
  } else {
    sliding_weights_ = std::vector<int16_t>();
    zero_row_ = std::vector<uint8_t>();
  }
}

void DepthwiseConvAvx2::Run(const ConvParams& p, const uint8_t* input,
                            uint8_t* output, pthreadpool_t threadpool) {
  const int c = p.input_channels;
  const size_t row_bytes = static_cast<size_t>(p.input_width) * c;
  const uint8_t* source = input;
  size_t image_bytes = static_cast<size_t>(p.input_height) * row_bytes;
  if (!bordered_.empty()) {
    // Every batch has the same bordered size, so one image is the buffer divided by the batch
    // count.
    image_bytes = bordered_.size() / p.batches;
    const size_t bordered_row = static_cast<size_t>(bordered_width_) * c;
    for (int b = 0; b < p.batches; ++b) {
      // Each image goes padding_top rows down and padding_left pixels in, leaving the border
      // untouched.
      uint8_t* image = bordered_.data() + b * image_bytes +
                       p.padding_top * bordered_row +
                       static_cast<size_t>(p.padding_left) * c;
      const uint8_t* from =
          input + b * static_cast<size_t>(p.input_height) * row_bytes;
      for (int y = 0; y < p.input_height; ++y) {
        std::memcpy(image + y * bordered_row, from + y * row_bytes, row_bytes);
      }
    }
    source = bordered_.data();
  }
  // Rows are counted over all batches, so a range can span images.
  const size_t rows = static_cast<size_t>(p.batches) * p.output_height;
  ParallelizeRowRanges(threadpool, rows, 4, [&](size_t begin, size_t end) {
    const int b = static_cast<int>(begin), e = static_cast<int>(end);
    if (vnni_) {
      RunRowsAvxVnni(p, source, image_bytes, b, e, output);
    } else {
      RunRowsAvx2(p, source, image_bytes, b, e, output);
    }
  });
}

void DepthwiseConvAvx2::RunRowsAvx2(const ConvParams& p, const uint8_t* source,
                                    size_t image_bytes, int begin, int end,
                                    uint8_t* output) const {
  // Non-empty only when Prepare found a sliding shape, so that path takes precedence.
  if (!sliding_weights_.empty()) {
    DepthwiseSlidingRows16<false>(p, source, zero_row_.data(),
                                  sliding_weights_.data(), bias_.data(), begin,
                                  end, output);
    return;
  }
  DepthwiseRows16<false>(p, source, image_bytes, bordered_width_, pairs_,
                         offsets_.data(), weights_.data(), bias_.data(), begin,
                         end, output);
}

}  // namespace optimized_ops
}  // namespace tflite
