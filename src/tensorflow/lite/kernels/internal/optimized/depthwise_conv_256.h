// The row kernels of DepthwiseConvAvx2, for depthwise_conv_avx2.cc (plain
// AVX2) and depthwise_conv_avx_vnni.cc (AVX-VNNI) only, each with its own
// target attribute (see target_256.h).
#ifndef TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_DEPTHWISE_CONV_256_H_
#define TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_DEPTHWISE_CONV_256_H_

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "tensorflow/lite/kernels/internal/optimized/requantize_avx2.h"
#include "tensorflow/lite/kernels/internal/optimized/target_256.h"
#include "tensorflow/lite/kernels/internal/types.h"

namespace tflite {
namespace optimized_ops {
namespace {

// 16 input bytes widened to int16: one pixel's 16 channels, or with
// `kPairs` 8 channels of two pixels `second` bytes apart.
template <bool kPairs>
TFLITE_TARGET_256 __attribute__((always_inline)) inline __m256i Load16(
    const uint8_t* p, ptrdiff_t second) {
  if constexpr (kPairs) {
    return _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + second))));
  } else {
    return _mm256_cvtepu8_epi16(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
}

// acc + the products of the word pairs of x and w.
template <bool kVnni>
TFLITE_TARGET_256 __attribute__((always_inline)) inline __m256i DotPairs(
    __m256i acc, __m256i x, __m256i w) {
  if constexpr (kVnni) {
    return _mm256_dpwssd_avx_epi32(acc, x, w);
  } else {
    return _mm256_add_epi32(acc, _mm256_madd_epi16(x, w));
  }
}

// kCount groups of 16 output bytes (one pixel's channels, or with kPairs
// two pixels of 8), group j at `p` + j * `step`, its second pixel `second`
// bytes after its first. kTapPairs > 0 fixes the tap pairs at compile time
// (3x3 filters: 5), unrolling the loop. Several groups at once keep
// independent chains of products in flight.
template <bool kVnni, bool kPairs, int kTapPairs, int kCount>
TFLITE_TARGET_256 __attribute__((always_inline)) inline void Groups16(
    const uint8_t* p, ptrdiff_t step, ptrdiff_t second, int pairs,
    const ptrdiff_t* offsets, const int16_t* weights, __m256i bias_lo,
    __m256i bias_hi, const RequantizeAvx2& q, __m128i* out) {
  if constexpr (kTapPairs > 0) pairs = kTapPairs;
  __m256i lo[kCount], hi[kCount];
#pragma GCC unroll 4
  for (int j = 0; j < kCount; ++j) {
    lo[j] = bias_lo;
    hi[j] = bias_hi;
  }
#pragma GCC unroll 8
  for (int i = 0; i < pairs; ++i) {
    const __m256i* w = reinterpret_cast<const __m256i*>(weights + i * 32);
    const __m256i w_lo = _mm256_loadu_si256(w);
    const __m256i w_hi = _mm256_loadu_si256(w + 1);
#pragma GCC unroll 4
    for (int j = 0; j < kCount; ++j) {
      const __m256i a = Load16<kPairs>(p + j * step + offsets[2 * i], second);
      const __m256i b =
          Load16<kPairs>(p + j * step + offsets[2 * i + 1], second);
      lo[j] = DotPairs<kVnni>(lo[j], _mm256_unpacklo_epi16(a, b), w_lo);
      hi[j] = DotPairs<kVnni>(hi[j], _mm256_unpackhi_epi16(a, b), w_hi);
    }
  }
#pragma GCC unroll 4
  for (int j = 0; j < kCount; ++j) out[j] = q.Pair(lo[j], hi[j]);
}

// One output row. `in` is the input at the row's first window corner,
// `pixel` the bytes between neighbouring windows; `weights` and `bias` are
// in the layout of depthwise_pair_weights.h for 16 lanes.
template <bool kVnni, bool kPairs, int kTapPairs>
TFLITE_TARGET_256 void Row16(const uint8_t* in, ptrdiff_t pixel, int width,
                             int channels, int blocks, int pairs,
                             const ptrdiff_t* offsets, const int16_t* weights,
                             const int32_t* bias, const RequantizeAvx2& q,
                             uint8_t* out) {
  constexpr int kStep = kPairs ? 2 : 1;  // pixels per group
  constexpr int kCount = 4;
  const int taps_pairs = kTapPairs > 0 ? kTapPairs : pairs;
  for (int block = 0; block < blocks; ++block) {
    const int16_t* w = weights + static_cast<size_t>(block) * taps_pairs * 32;
    const __m256i bias_lo =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bias + block * 16));
    const __m256i bias_hi = _mm256_loadu_si256(
        reinterpret_cast<const __m256i*>(bias + block * 16 + 8));
    const uint8_t* from = in + block * 16;
    uint8_t* to = out + block * 16;
    const size_t out_step = static_cast<size_t>(kStep) * channels;
    int x = 0;
    for (; x + kCount * kStep <= width; x += kCount * kStep) {
      __m128i bytes[kCount];
      Groups16<kVnni, kPairs, kTapPairs, kCount>(
          from + x * pixel, kStep * pixel, pixel, pairs, offsets, w, bias_lo,
          bias_hi, q, bytes);
      for (int j = 0; j < kCount; ++j) {
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(to + static_cast<size_t>(x) * channels +
                                       j * out_step),
            bytes[j]);
      }
    }
    for (; x < width; x += kStep) {
      const ptrdiff_t second = kPairs && x + 1 < width ? pixel : 0;
      __m128i bytes;
      Groups16<kVnni, kPairs, kTapPairs, 1>(from + x * pixel, 0, second, pairs,
                                            offsets, w, bias_lo, bias_hi, q,
                                            &bytes);
      uint8_t* o = to + static_cast<size_t>(x) * channels;
      if (kPairs && second == 0) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o), bytes);
      } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), bytes);
      }
    }
  }
}

using Row16Function = void (*)(const uint8_t*, ptrdiff_t, int, int, int, int,
                               const ptrdiff_t*, const int16_t*, const int32_t*,
                               const RequantizeAvx2&, uint8_t*);

// Row16<> for 8 channels or more, and 5 tap pairs or any.
template <bool kVnni>
Row16Function Row16For(int channels, int pairs) {
  if (channels == 8) {
    return pairs == 5 ? Row16<kVnni, true, 5> : Row16<kVnni, true, 0>;
  }
  return pairs == 5 ? Row16<kVnni, false, 5> : Row16<kVnni, false, 0>;
}

// Output rows [begin, end) (counted over all batches) from `source`, the
// input or its bordered copy (`image_bytes` per batch, rows `in_width`
// pixels wide), with the arrangement DepthwiseConvAvx2::Prepare made.
template <bool kVnni>
TFLITE_TARGET_256 void DepthwiseRows16(
    const ConvParams& p, const uint8_t* source, size_t image_bytes,
    int in_width, int pairs, const ptrdiff_t* offsets, const int16_t* weights,
    const int32_t* bias, int begin, int end, uint8_t* output) {
  const int c = p.input_channels;
  const RequantizeAvx2 q(p);
  const ptrdiff_t pixel = static_cast<ptrdiff_t>(p.stride_width) * c;
  const size_t in_row = static_cast<size_t>(in_width) * c;
  const size_t out_row = static_cast<size_t>(p.output_width) * c;
  const int blocks = std::max(c / 16, 1);
  const Row16Function row_kernel = Row16For<kVnni>(c, pairs);
  for (int row = begin; row < end; ++row) {
    const int b = row / p.output_height, y = row % p.output_height;
    const uint8_t* in = source + b * image_bytes +
                        static_cast<size_t>(y) * p.stride_height * in_row;
    row_kernel(in, pixel, p.output_width, c, blocks, pairs, offsets, weights,
               bias, q, output + static_cast<size_t>(row) * out_row);
  }
}

// Column `at` of three input rows, widened as pair products take it: rows
// 0 and 1 interleaved (`pair`), row 2 beside zeros (`single`), each split
// into the low and high halves of the 128-bit lanes.
struct Column16 {
  __m256i pair_lo, pair_hi, single_lo, single_hi;
};

TFLITE_TARGET_256 __attribute__((always_inline)) inline Column16 LoadColumn16(
    const uint8_t* const* rows, ptrdiff_t at) {
  const __m256i a = _mm256_cvtepu8_epi16(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[0] + at)));
  const __m256i b = _mm256_cvtepu8_epi16(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[1] + at)));
  const __m256i c = _mm256_cvtepu8_epi16(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2] + at)));
  const __m256i zero = _mm256_setzero_si256();
  return {_mm256_unpacklo_epi16(a, b), _mm256_unpackhi_epi16(a, b),
          _mm256_unpacklo_epi16(c, zero), _mm256_unpackhi_epi16(c, zero)};
}

// Sums of one output's 16 channels, in the lane order of pack_lanes.h.
struct Sums16 {
  __m256i lo, hi;
};

// `sums` plus the products of `column` with filter column kx of
// `weights` (rows 0 and 1 paired, then row 2 with zero: [6][2][16]).
template <bool kVnni>
TFLITE_TARGET_256 __attribute__((always_inline)) inline Sums16 AddColumn16(
    Sums16 sums, const Column16& column, const __m256i* weights, int kx) {
  sums.lo = DotPairs<kVnni>(sums.lo, column.pair_lo,
                            _mm256_loadu_si256(weights + kx * 2));
  sums.hi = DotPairs<kVnni>(sums.hi, column.pair_hi,
                            _mm256_loadu_si256(weights + kx * 2 + 1));
  sums.lo = DotPairs<kVnni>(sums.lo, column.single_lo,
                            _mm256_loadu_si256(weights + (3 + kx) * 2));
  sums.hi = DotPairs<kVnni>(sums.hi, column.single_hi,
                            _mm256_loadu_si256(weights + (3 + kx) * 2 + 1));
  return sums;
}

// One output row of a 3x3 filter at width stride kStride (1 or 2) and
// dilation 1 with a multiple of 16 channels. Neighbouring outputs share
// input columns, so each column is widened and interleaved once and added
// to every output that reads it, which keeps only those outputs' sums in
// registers. `rows` are the three input rows (at column 0), `in_w` their
// width and `left` the input column under output 0's first tap; columns
// outside the input read `zero_row` (input zero points). `weights` are per
// block filter columns 0, 1, 2 of rows 0 and 1 paired, then of row 2
// paired with zero ([block][6][2][16]).
template <bool kVnni, int kStride>
TFLITE_TARGET_256 void SlidingRow16(const uint8_t* const* rows, int in_w,
                                    int left, int out_w, int channels,
                                    const uint8_t* zero_row,
                                    const int16_t* weights, const int32_t* bias,
                                    const RequantizeAvx2& q, uint8_t* out) {
  const uint8_t* const zero_rows[3] = {zero_row, zero_row, zero_row};
  for (int block = 0; block < channels / 16; ++block) {
    const __m256i* w = reinterpret_cast<const __m256i*>(
        weights + static_cast<size_t>(block) * 6 * 2 * 16);
    const Sums16 start = {
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bias + block * 16)),
        _mm256_loadu_si256(
            reinterpret_cast<const __m256i*>(bias + block * 16 + 8))};
    const ptrdiff_t channel = block * 16;
    const auto column = [&](int ix) TFLITE_TARGET_256 {
      const bool inside = ix >= 0 && ix < in_w;
      return LoadColumn16(
          inside ? rows : zero_rows,
          inside ? static_cast<ptrdiff_t>(ix) * channels + channel : 0);
    };
    const auto store = [&](int x, const Sums16& sums) TFLITE_TARGET_256 {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(
                           out + static_cast<size_t>(x) * channels + channel),
                       q.Pair(sums.lo, sums.hi));
    };
    // `current` holds output x's sums of the columns added so far.
    Sums16 current = AddColumn16<kVnni>(start, column(left), w, 0);
    if constexpr (kStride == 1) {
      // ... and `next` output x + 1's.
      const Column16 second = column(left + 1);
      current = AddColumn16<kVnni>(current, second, w, 1);
      Sums16 next = AddColumn16<kVnni>(start, second, w, 0);
      for (int x = 0; x < out_w; ++x) {
        const Column16 last = column(left + x + 2);
        store(x, AddColumn16<kVnni>(current, last, w, 2));
        current = AddColumn16<kVnni>(next, last, w, 1);
        next = AddColumn16<kVnni>(start, last, w, 0);
      }
    } else {
      for (int x = 0; x < out_w; ++x) {
        const int ix = left + 2 * x;
        current = AddColumn16<kVnni>(current, column(ix + 1), w, 1);
        const Column16 last = column(ix + 2);
        store(x, AddColumn16<kVnni>(current, last, w, 2));
        current = AddColumn16<kVnni>(start, last, w, 0);
      }
    }
  }
}

// Output rows [begin, end) (counted over all batches) of a 3x3 filter as
// sliding rows, reading `input` in place: rows above or below it read
// `zero_row`, as do columns left or right of it.
template <bool kVnni>
TFLITE_TARGET_256 void DepthwiseSlidingRows16(const ConvParams& p,
                                              const uint8_t* input,
                                              const uint8_t* zero_row,
                                              const int16_t* weights,
                                              const int32_t* bias, int begin,
                                              int end, uint8_t* output) {
  const int c = p.input_channels;
  const RequantizeAvx2 q(p);
  const size_t in_row = static_cast<size_t>(p.input_width) * c;
  const size_t out_row = static_cast<size_t>(p.output_width) * c;
  const auto row_kernel =
      p.stride_width == 1 ? SlidingRow16<kVnni, 1> : SlidingRow16<kVnni, 2>;
  const uint8_t* rows[3];
  for (int row = begin; row < end; ++row) {
    const int b = row / p.output_height, y = row % p.output_height;
    const uint8_t* image =
        input + static_cast<size_t>(b) * p.input_height * in_row;
    for (int ky = 0; ky < 3; ++ky) {
      const int64_t iy = static_cast<int64_t>(y) * p.stride_height -
                         p.padding_top +
                         static_cast<int64_t>(ky) * p.dilation_height;
      rows[ky] =
          iy >= 0 && iy < p.input_height ? image + iy * in_row : zero_row;
    }
    row_kernel(rows, p.input_width, -p.padding_left, p.output_width, c,
               zero_row, weights, bias, q,
               output + static_cast<size_t>(row) * out_row);
  }
}

}  // namespace
}  // namespace optimized_ops
}  // namespace tflite

#endif  // TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_DEPTHWISE_CONV_256_H_
