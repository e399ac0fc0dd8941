#include "tensorflow/lite/kernels/internal/optimized/depthwise_conv_avx2.h"

#include <immintrin.h>
#include <pthreadpool.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "tensorflow/lite/kernels/internal/optimized/cpu_features.h"
#include "tensorflow/lite/kernels/internal/optimized/depthwise_pair_weights.h"
#include "tensorflow/lite/kernels/internal/optimized/parallel_rows.h"

namespace tflite {
namespace optimized_ops {
namespace {

#define TFLITE_AVX2 __attribute__((target("avx2")))

// 16 input bytes widened to int16: one pixel's 16 channels, or with
// `kPairs` 8 channels of two pixels `second` bytes apart.
template <bool kPairs>
TFLITE_AVX2 inline __m256i Load(const uint8_t* p, ptrdiff_t second) {
  if constexpr (kPairs) {
    return _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + second))));
  } else {
    return _mm256_cvtepu8_epi16(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
}

struct Requant {
  __m256 scale, low, high;
  __m256i zero_point;  // 16-bit
};

TFLITE_AVX2 inline __m128i Requantize(__m256i lo, __m256i hi,
                                      const Requant& q) {
  __m256 a = _mm256_mul_ps(_mm256_cvtepi32_ps(lo), q.scale);
  __m256 b = _mm256_mul_ps(_mm256_cvtepi32_ps(hi), q.scale);
  a = _mm256_min_ps(_mm256_max_ps(a, q.low), q.high);
  b = _mm256_min_ps(_mm256_max_ps(b, q.low), q.high);
  // Rounds half to even (the default rounding mode), as lrintf does.
  const __m256i words = _mm256_add_epi16(
      _mm256_packs_epi32(_mm256_cvtps_epi32(a), _mm256_cvtps_epi32(b)),
      q.zero_point);
  const __m256i bytes = _mm256_packus_epi16(words, words);
  return _mm_unpacklo_epi64(_mm256_castsi256_si128(bytes),
                            _mm256_extracti128_si256(bytes, 1));
}

// One output row. `in` is the input at the row's first window corner,
// `pixel` the bytes between neighbouring windows. kTapPairs > 0 fixes the
// tap pairs at compile time (3x3 filters: 5), unrolling the tap loop.
template <bool kPairs, int kTapPairs>
TFLITE_AVX2 void Row(const uint8_t* in, ptrdiff_t pixel, int width,
                     int channels, int blocks, int pairs,
                     const ptrdiff_t* offsets, const int16_t* weights,
                     const int32_t* bias, const Requant& q, uint8_t* out) {
  constexpr int kStep = kPairs ? 2 : 1;
  if constexpr (kTapPairs > 0) pairs = kTapPairs;
  for (int block = 0; block < blocks; ++block) {
    const int16_t* w = weights + static_cast<size_t>(block) * pairs * 32;
    const __m256i bias_lo =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bias + block * 16));
    const __m256i bias_hi = _mm256_loadu_si256(
        reinterpret_cast<const __m256i*>(bias + block * 16 + 8));
    const uint8_t* from = in + block * 16;
    uint8_t* to = out + block * 16;
    for (int x = 0; x < width; x += kStep) {
      const uint8_t* p = from + x * pixel;
      const ptrdiff_t second = kPairs && x + 1 < width ? pixel : 0;
      __m256i lo = bias_lo, hi = bias_hi;
#pragma GCC unroll 8
      for (int i = 0; i < pairs; ++i) {
        const __m256i a = Load<kPairs>(p + offsets[2 * i], second);
        const __m256i b = Load<kPairs>(p + offsets[2 * i + 1], second);
        const __m256i* wi = reinterpret_cast<const __m256i*>(w + i * 32);
        lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b),
                                                    _mm256_loadu_si256(wi)));
        hi =
            _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b),
                                                   _mm256_loadu_si256(wi + 1)));
      }
      const __m128i bytes = Requantize(lo, hi, q);
      uint8_t* o = to + static_cast<size_t>(x) * channels;
      if (kPairs && second == 0) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o), bytes);
      } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), bytes);
      }
    }
  }
}

}  // namespace

bool DepthwiseConvAvx2::Available() { return HasAvx2(); }

bool DepthwiseConvAvx2::Supports(const ConvParams& p) {
  return p.depth_multiplier == 1 &&
         (p.input_channels % 16 == 0 || p.input_channels == 8) &&
         int64_t{p.filter_height} * p.filter_width <= 64 &&
         (!Padded(p) ||
          SaturatingProduct({p.batches, BorderedHeight(p), BorderedWidth(p),
                             p.input_channels}) <= kMaxKernelScratchBytes);
}

bool DepthwiseConvAvx2::Padded(const ConvParams& p) {
  return p.padding_top > 0 || p.padding_left > 0 || p.padding_bottom > 0 ||
         p.padding_right > 0;
}

int64_t DepthwiseConvAvx2::BorderedHeight(const ConvParams& p) {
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
  const int c = p.input_channels;
  const int taps = p.filter_height * p.filter_width;
  pairs_ = (taps + 1) / 2;
  const bool padded = Padded(p);
  // Supports() bounds the bordered buffer, so its sizes fit an int.
  bordered_width_ =
      padded ? static_cast<int>(BorderedWidth(p)) : p.input_width;
  if (padded) {
    bordered_.assign(
        static_cast<size_t>(p.batches) * BorderedHeight(p) * bordered_width_ *
            c,
        static_cast<uint8_t>(p.input_zero_point));
  } else {
    bordered_ = std::vector<uint8_t>();
  }
  offsets_.assign(2 * pairs_, 0);
  for (int t = 0; t < 2 * pairs_; ++t) {
    const int tap = std::min(t, taps - 1);
    const int ky = tap / p.filter_width, kx = tap % p.filter_width;
    offsets_[t] =
        (static_cast<ptrdiff_t>(ky) * p.dilation_height * bordered_width_ +
         static_cast<ptrdiff_t>(kx) * p.dilation_width) *
        c;
  }
  DepthwisePairWeights arranged =
      ArrangeDepthwisePairWeights(p, filter, bias, 16);
  weights_ = std::move(arranged.weights);
  bias_ = std::move(arranged.bias);
}

void DepthwiseConvAvx2::Run(const ConvParams& p, const uint8_t* input,
                            uint8_t* output, pthreadpool_t threadpool) {
  const int c = p.input_channels;
  const size_t row_bytes = static_cast<size_t>(p.input_width) * c;
  const uint8_t* source = input;
  size_t image_bytes = static_cast<size_t>(p.input_height) * row_bytes;
  if (!bordered_.empty()) {
    image_bytes = bordered_.size() / p.batches;
    const size_t bordered_row = static_cast<size_t>(bordered_width_) * c;
    for (int b = 0; b < p.batches; ++b) {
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
  const size_t rows = static_cast<size_t>(p.batches) * p.output_height;
  ParallelizeRowRanges(threadpool, rows, 4, [&](size_t begin, size_t end) {
    RunRows(p, source, image_bytes, static_cast<int>(begin),
            static_cast<int>(end), output);
  });
}

TFLITE_AVX2 void DepthwiseConvAvx2::RunRows(const ConvParams& p,
                                            const uint8_t* source,
                                            size_t image_bytes, int begin,
                                            int end, uint8_t* output) const {
  const int c = p.input_channels;
  Requant q;
  q.scale = _mm256_set1_ps(p.requantization_scale);
  q.low = _mm256_set1_ps(
      static_cast<float>(p.quantized_activation_min - p.output_zero_point));
  q.high = _mm256_set1_ps(
      static_cast<float>(p.quantized_activation_max - p.output_zero_point));
  q.zero_point = _mm256_set1_epi16(static_cast<int16_t>(p.output_zero_point));
  const ptrdiff_t pixel = static_cast<ptrdiff_t>(p.stride_width) * c;
  const size_t in_row = static_cast<size_t>(bordered_width_) * c;
  const size_t out_row = static_cast<size_t>(p.output_width) * c;
  const int blocks = std::max(c / 16, 1);
  for (int row = begin; row < end; ++row) {
    const int b = row / p.output_height, y = row % p.output_height;
    const uint8_t* in = source + b * image_bytes +
                        static_cast<size_t>(y) * p.stride_height * in_row;
    uint8_t* out = output + static_cast<size_t>(row) * out_row;
    auto* run_row = c == 8 ? (pairs_ == 5 ? Row<true, 5> : Row<true, 0>)
                           : (pairs_ == 5 ? Row<false, 5> : Row<false, 0>);
    run_row(in, pixel, p.output_width, c, blocks, pairs_, offsets_.data(),
            weights_.data(), bias_.data(), q, out);
  }
}

}  // namespace optimized_ops
}  // namespace tflite
