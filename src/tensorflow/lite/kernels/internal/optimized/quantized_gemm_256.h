// The 256-bit kernels of QuantizedGemm, for quantized_gemm_avx_vnni.cc and
// quantized_gemm_avx2.cc only, each with its own target attribute (see
// target_256.h).
#ifndef TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_QUANTIZED_GEMM_256_H_
#define TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_QUANTIZED_GEMM_256_H_

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "tensorflow/lite/kernels/internal/optimized/requantize_avx2.h"
#include "tensorflow/lite/kernels/internal/optimized/target_256.h"
#include "tensorflow/lite/kernels/internal/types.h"

namespace tflite {
namespace optimized_ops {
namespace {

// Sum of the first k bytes of a, reading none past them.
TFLITE_TARGET_256 inline uint32_t RowSum256(const uint8_t* a, int k) {
  __m256i sum = _mm256_setzero_si256();
  int i = 0;
  for (; i + 32 <= k; i += 32) {
    sum = _mm256_add_epi64(
        sum, _mm256_sad_epu8(
                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i)),
                 _mm256_setzero_si256()));
  }
  __m128i sum128 = _mm_add_epi64(_mm256_castsi256_si128(sum),
                                 _mm256_extracti128_si256(sum, 1));
  for (; i + 8 <= k; i += 8) {
    sum128 = _mm_add_epi64(
        sum128,
        _mm_sad_epu8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + i)),
                     _mm_setzero_si128()));
  }
  uint32_t total = static_cast<uint32_t>(_mm_cvtsi128_si64(sum128) +
                                         _mm_extract_epi64(sum128, 1));
  for (; i < k; ++i) total += a[i];
  return total;
}

// kVecs (1 or 2) blocks of 8 columns for kRows rows of a; rows past
// `rows` repeat the last one and are not stored. `b` is the first block's
// packed weights (int8 with kVnni, else int16; 32 per group of four of k),
// `block` the weights from one block to the next. With kVnni the sums
// start from `row_terms`.
template <bool kVnni, int kRows, int kVecs, typename Weight>
TFLITE_TARGET_256 __attribute__((always_inline)) inline void Tile256(
    const uint8_t* const* a, const int32_t* row_terms, int rows,
    const Weight* b, size_t block, int k4, const int32_t* columns, int cols,
    const RequantizeAvx2& q, uint8_t* out, size_t n) {
  // Loops over rows and blocks are unrolled so the sums stay in registers.
  __m256i acc[kRows][kVecs];
#pragma GCC unroll 4
  for (int r = 0; r < kRows; ++r) {
#pragma GCC unroll 4
    for (int v = 0; v < kVecs; ++v) {
      acc[r][v] =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(columns + 8 * v));
      if constexpr (kVnni) {
        acc[r][v] =
            _mm256_add_epi32(acc[r][v], _mm256_set1_epi32(row_terms[r]));
      }
    }
  }
  // Plain AVX2: the pairs of a group of four bytes, as words, one pair of
  // weight words per half.
  const __m256i pairs[2] = {_mm256_set1_epi32(static_cast<int>(0x80018000u)),
                            _mm256_set1_epi32(static_cast<int>(0x80038002u))};
  constexpr int kHalves = kVnni ? 1 : 2;
  for (int i = 0; i < k4; ++i) {
#pragma GCC unroll 2
    for (int h = 0; h < kHalves; ++h) {
      __m256i w[kVecs];
#pragma GCC unroll 4
      for (int v = 0; v < kVecs; ++v) {
        w[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(
            b + v * block + static_cast<size_t>(i) * 32 + h * 16));
      }
#pragma GCC unroll 4
      for (int r = 0; r < kRows; ++r) {
        int32_t four;
        std::memcpy(&four, a[r] + 4 * i, 4);
        const __m256i x = _mm256_set1_epi32(four);
#pragma GCC unroll 4
        for (int v = 0; v < kVecs; ++v) {
          if constexpr (kVnni) {
            acc[r][v] = _mm256_dpbusd_avx_epi32(acc[r][v], x, w[v]);
          } else {
            acc[r][v] = _mm256_add_epi32(
                acc[r][v],
                _mm256_madd_epi16(_mm256_shuffle_epi8(x, pairs[h]), w[v]));
          }
        }
      }
    }
  }
#pragma GCC unroll 4
  for (int r = 0; r < kRows; ++r) {
    if (r >= rows) break;
    uint8_t* to = out + r * n;
    // Pairs of blocks, then a lone one.
#pragma GCC unroll 2
    for (int v = 0; v + 2 <= kVecs; v += 2) {
      const __m128i bytes = q.Pair(acc[r][v], acc[r][v + 1]);
      if (cols >= 8 * v + 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 8 * v), bytes);
      } else {
        alignas(16) uint8_t staged[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(staged), bytes);
        std::memcpy(to + 8 * v, staged, cols - 8 * v);
      }
    }
    if constexpr (kVecs == 1) {
      const __m128i bytes = q.Single(acc[r][0]);
      if (cols >= 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to), bytes);
      } else {
        alignas(16) uint8_t staged[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(staged), bytes);
        std::memcpy(to, staged, cols);
      }
    }
  }
}

// Rows [begin, m) of the product on the 256-bit kernel: `packed` holds the
// weights in blocks of 8 columns (QuantizedGemm's layout for the kernel).
template <bool kVnni, typename Weight>
TFLITE_TARGET_256 inline void RunRows256(const ConvParams& params, int k, int n,
                                         int k4, const Weight* packed,
                                         const int32_t* columns,
                                         const uint8_t* a, size_t a_stride,
                                         int begin, int m, uint8_t* out) {
  const RequantizeAvx2 q(params);
  const int blocks = (n + 7) / 8;
  // A group of four rows of k takes 32 weights per block: 32 bytes, or
  // 32 words in two pairs.
  const size_t block = static_cast<size_t>(k4) * 32;
  const uint32_t row_factor =
      static_cast<uint32_t>(128 - params.filter_zero_point);
  constexpr int kRows = 4;
  for (int m0 = begin; m0 < m; m0 += kRows) {
    const int rows = std::min(kRows, m - m0);
    const uint8_t* rows_a[kRows];
    int32_t row_terms[kRows] = {};
    for (int r = 0; r < kRows; ++r) {
      rows_a[r] =
          a + static_cast<size_t>(m0 + std::min(r, rows - 1)) * a_stride;
      if constexpr (kVnni) {
        row_terms[r] =
            static_cast<int32_t>(RowSum256(rows_a[r], k) * row_factor);
      }
    }
    uint8_t* out_rows = out + static_cast<size_t>(m0) * n;
    int v = 0;
    const auto tile = [&](auto vecs) TFLITE_TARGET_256 {
      constexpr int kVecs = decltype(vecs)::value;
      Tile256<kVnni, kRows, kVecs>(rows_a, row_terms, rows, packed + v * block,
                                   block, k4, columns + 8 * v, n - 8 * v, q,
                                   out_rows + 8 * v, n);
      v += kVecs;
    };
    while (v + 2 <= blocks) tile(std::integral_constant<int, 2>());
    if (v < blocks) tile(std::integral_constant<int, 1>());
  }
}

}  // namespace
}  // namespace optimized_ops
}  // namespace tflite

#endif  // TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_QUANTIZED_GEMM_256_H_
