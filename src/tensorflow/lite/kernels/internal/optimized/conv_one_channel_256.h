// The row kernels of ConvOneChannelAvx2, for conv_one_channel_avx2.cc
// (plain AVX2) and conv_one_channel_avx_vnni.cc (AVX-VNNI) only, each with
// its own target attribute (see target_256.h).
#ifndef TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_CONV_ONE_CHANNEL_256_H_
#define TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_CONV_ONE_CHANNEL_256_H_

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tensorflow/lite/kernels/internal/optimized/requantize_avx2.h"
#include "tensorflow/lite/kernels/internal/optimized/target_256.h"
#include "tensorflow/lite/kernels/internal/types.h"

namespace tflite {
namespace optimized_ops {
namespace {

// What ConvOneChannelAvx2::Prepare arranged for one block of 16 output
// channels (see there).
struct OneChannelBlock {
  const int8_t* weights8;    // [row][2][32], with VNNI
  const int16_t* weights16;  // [row][2][2][16], without
  const int8_t* folds;       // [folds][32], with VNNI
  const int32_t* bias;       // [2][8]
};

// Where the pixels of one output row read and write.
struct OneChannelRow {
  int out_w, in_w, stride, padding_left;
  int channels;  // of the output
  uint8_t zero_point;
};

// The 16 outputs of each of kCount pixels: `rows[ky]` is filter row ky's 4
// input bytes for the first pixel, the next pixel's `step` bytes later.
// kRows > 0 fixes the filter rows at compile time, kFolds the zero-point
// terms of VNNI. Several pixels at once keep independent chains of
// products in flight.
template <bool kVnni, int kRows, int kFolds, int kCount>
TFLITE_TARGET_256 __attribute__((always_inline)) inline void OneChannelPixels(
    const uint8_t* const* rows, ptrdiff_t step, int filter_rows,
    const OneChannelBlock& k, const RequantizeAvx2& q, __m128i* out) {
  if constexpr (kRows > 0) filter_rows = kRows;
  const __m256i bias_lo =
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k.bias));
  const __m256i bias_hi =
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k.bias + 8));
  // Plain AVX2: taps 0-1 and 2-3 of a lane's 4 bytes, as words.
  const __m256i pairs[2] = {_mm256_set1_epi32(static_cast<int>(0x80018000u)),
                            _mm256_set1_epi32(static_cast<int>(0x80038002u))};
  // The zero-point terms sum apart from the weights', the same in every
  // lane.
  __m256i acc[kCount][2], folded[kCount];
#pragma GCC unroll 4
  for (int j = 0; j < kCount; ++j) {
    acc[j][0] = bias_lo;
    acc[j][1] = bias_hi;
    folded[j] = _mm256_setzero_si256();
  }
#pragma GCC unroll 8
  for (int ky = 0; ky < filter_rows; ++ky) {
#pragma GCC unroll 4
    for (int j = 0; j < kCount; ++j) {
      int32_t four;
      std::memcpy(&four, rows[ky] + j * step, 4);
      const __m256i x = _mm256_set1_epi32(four);
      if constexpr (kVnni) {
        const __m256i* w =
            reinterpret_cast<const __m256i*>(k.weights8 + ky * 64);
#pragma GCC unroll 2
        for (int v = 0; v < 2; ++v) {
          acc[j][v] =
              _mm256_dpbusd_avx_epi32(acc[j][v], x, _mm256_loadu_si256(w + v));
        }
#pragma GCC unroll 2
        for (int f = 0; f < kFolds; ++f) {
          folded[j] = _mm256_dpbusd_avx_epi32(
              folded[j], x,
              _mm256_loadu_si256(
                  reinterpret_cast<const __m256i*>(k.folds + f * 32)));
        }
      } else {
        const __m256i* w =
            reinterpret_cast<const __m256i*>(k.weights16 + ky * 64);
#pragma GCC unroll 2
        for (int h = 0; h < 2; ++h) {
          const __m256i words = _mm256_shuffle_epi8(x, pairs[h]);
#pragma GCC unroll 2
          for (int v = 0; v < 2; ++v) {
            acc[j][v] = _mm256_add_epi32(
                acc[j][v],
                _mm256_madd_epi16(words, _mm256_loadu_si256(w + v * 2 + h)));
          }
        }
      }
    }
  }
#pragma GCC unroll 4
  for (int j = 0; j < kCount; ++j) {
    out[j] = q.Pair(_mm256_add_epi32(acc[j][0], folded[j]),
                    _mm256_add_epi32(acc[j][1], folded[j]));
  }
}

// The pixel at output column `x` of a row whose 4-byte filter rows reach
// past the left or right edge: their bytes are copied into a window first,
// zero points outside the input.
template <bool kVnni, int kRows, int kFolds>
TFLITE_TARGET_256 void OneChannelEdgePixel(
    const uint8_t* const* rows, int filter_rows, const OneChannelRow& g,
    const OneChannelBlock& k, const RequantizeAvx2& q, int x, uint8_t* out) {
  const int64_t ix = static_cast<int64_t>(x) * g.stride - g.padding_left;
  uint8_t window[16][4];
  const uint8_t* window_rows[16];
  for (int ky = 0; ky < filter_rows; ++ky) {
    for (int i = 0; i < 4; ++i) {
      window[ky][i] =
          ix + i >= 0 && ix + i < g.in_w ? rows[ky][ix + i] : g.zero_point;
    }
    window_rows[ky] = window[ky];
  }
  __m128i bytes;
  OneChannelPixels<kVnni, kRows, kFolds, 1>(window_rows, 0, filter_rows, k, q,
                                            &bytes);
  _mm_storeu_si128(
      reinterpret_cast<__m128i*>(out + static_cast<size_t>(x) * g.channels),
      bytes);
}

// The pixels of one output row for one block of channels: `rows` are the
// filter rows' input rows (zero points outside the input) and `out` the
// block's first output byte. Pixels whose 4 bytes per filter row lie inside
// the input read it in place, four at a time.
template <bool kVnni, int kRows, int kFolds>
TFLITE_TARGET_256 void OneChannelRowPixels(
    const uint8_t* const* rows, int filter_rows, const OneChannelRow& g,
    const OneChannelBlock& k, const RequantizeAvx2& q, uint8_t* out) {
  int x = 0;
  for (; x < g.out_w && static_cast<int64_t>(x) * g.stride < g.padding_left;
       ++x) {
    OneChannelEdgePixel<kVnni, kRows, kFolds>(rows, filter_rows, g, k, q, x,
                                              out);
  }
  const auto inside = [&](int x, int count) {
    return x + count <= g.out_w &&
           static_cast<int64_t>(x + count - 1) * g.stride - g.padding_left +
                   4 <=
               g.in_w;
  };
  const uint8_t* at[16];
  const auto point = [&](int x) {
    const ptrdiff_t ix = static_cast<ptrdiff_t>(x) * g.stride - g.padding_left;
    for (int ky = 0; ky < filter_rows; ++ky) at[ky] = rows[ky] + ix;
  };
  constexpr int kCount = 4;
  for (; inside(x, kCount); x += kCount) {
    point(x);
    __m128i bytes[kCount];
    OneChannelPixels<kVnni, kRows, kFolds, kCount>(at, g.stride, filter_rows, k,
                                                   q, bytes);
    for (int j = 0; j < kCount; ++j) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(
                           out + static_cast<size_t>(x + j) * g.channels),
                       bytes[j]);
    }
  }
  for (; inside(x, 1); ++x) {
    point(x);
    __m128i bytes;
    OneChannelPixels<kVnni, kRows, kFolds, 1>(at, 0, filter_rows, k, q, &bytes);
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(out + static_cast<size_t>(x) * g.channels),
        bytes);
  }
  for (; x < g.out_w; ++x) {
    OneChannelEdgePixel<kVnni, kRows, kFolds>(rows, filter_rows, g, k, q, x,
                                              out);
  }
}

// Output rows [begin, end) (counted over all batches) of ConvOneChannelAvx2
// with what its Prepare arranged.
template <bool kVnni>
TFLITE_TARGET_256 void OneChannelRows(const ConvParams& p, const uint8_t* input,
                                      const int8_t* weights8,
                                      const int16_t* weights16,
                                      const int8_t* folds, int fold_count,
                                      const int32_t* bias,
                                      const uint8_t* zero_row, int begin,
                                      int end, uint8_t* output) {
  const int n = p.output_channels;
  const int kh = p.filter_height;
  const int blocks = n / 16;
  using RowFunction =
      void (*)(const uint8_t* const*, int, const OneChannelRow&,
               const OneChannelBlock&, const RequantizeAvx2&, uint8_t*);
  RowFunction row_pixels = OneChannelRowPixels<kVnni, 0, 1>;
  if (kh == 3 && fold_count <= 1) {
    row_pixels = OneChannelRowPixels<kVnni, 3, 1>;
  } else if (fold_count == 2) {
    row_pixels = OneChannelRowPixels<kVnni, 0, 2>;
  }
  const OneChannelRow geometry = {p.output_width,
                                  p.input_width,
                                  p.stride_width,
                                  p.padding_left,
                                  n,
                                  static_cast<uint8_t>(p.input_zero_point)};
  const RequantizeAvx2 q(p);
  const uint8_t* rows[16];
  for (int row = begin; row < end; ++row) {
    const int b = row / p.output_height, y = row % p.output_height;
    const uint8_t* image =
        input + static_cast<size_t>(b) * p.input_height * p.input_width;
    for (int ky = 0; ky < kh; ++ky) {
      const int64_t iy = static_cast<int64_t>(y) * p.stride_height -
                         p.padding_top +
                         static_cast<int64_t>(ky) * p.dilation_height;
      rows[ky] = iy >= 0 && iy < p.input_height ? image + iy * p.input_width
                                                : zero_row;
    }
    uint8_t* out = output + static_cast<size_t>(row) * p.output_width * n;
    for (int block = 0; block < blocks; ++block) {
      OneChannelBlock k = {nullptr, nullptr, folds, bias + block * 16};
      if constexpr (kVnni) {
        k.weights8 = weights8 + static_cast<size_t>(block) * kh * 64;
      } else {
        k.weights16 = weights16 + static_cast<size_t>(block) * kh * 64;
      }
      row_pixels(rows, kh, geometry, k, q, out + block * 16);
    }
  }
}

}  // namespace
}  // namespace optimized_ops
}  // namespace tflite

#endif  // TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_CONV_ONE_CHANNEL_256_H_
