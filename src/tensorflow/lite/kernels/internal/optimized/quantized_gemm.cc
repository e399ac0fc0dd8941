#include "tensorflow/lite/kernels/internal/optimized/quantized_gemm.h"

#include <immintrin.h>
#include <pthreadpool.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "tensorflow/lite/kernels/internal/optimized/cpu_features.h"
#include "tensorflow/lite/kernels/internal/optimized/pack_lanes.h"
#include "tensorflow/lite/kernels/internal/optimized/parallel_rows.h"
#include "tensorflow/lite/kernels/internal/optimized/requantize_avx512.h"

// GCC 12 takes the intrinsics' undefined-vector placeholders for
// uninitialised values.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace tflite {
namespace optimized_ops {
namespace {

#define TFLITE_VNNI \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni,bmi2")))

// Rows of a per tile: fewer over short rows, where the requantisation
// weighs more than the products and smaller tiles overlap better.
constexpr int kMaxRows = 8;

// The low `bytes` of a 32-byte vector (all of it for 32 or more).
inline __mmask32 LowBytes32(int bytes) {
  return bytes >= 32 ? ~__mmask32{0} : (__mmask32{1} << bytes) - 1;
}

// Sum of the first k bytes of a.
TFLITE_VNNI inline uint32_t RowSum(const uint8_t* a, int k) {
  __m512i sum = _mm512_setzero_si512();
  int i = 0;
  for (; i + 64 <= k; i += 64) {
    sum = _mm512_add_epi64(sum, _mm512_sad_epu8(_mm512_loadu_si512(a + i),
                                                _mm512_setzero_si512()));
  }
  if (i < k) {
    const __mmask64 mask = _bzhi_u64(~uint64_t{0}, k - i);
    sum = _mm512_add_epi64(sum,
                           _mm512_sad_epu8(_mm512_maskz_loadu_epi8(mask, a + i),
                                           _mm512_setzero_si512()));
  }
  return static_cast<uint32_t>(_mm512_reduce_add_epi64(sum));
}

// `kBlocks` blocks of 16 columns for kRows rows; rows past `rows` repeat
// the last one and are not stored. With kFold, the row terms are summed in
// the loop instead of taken from row_terms: a second product with `fold`
// (128 - w_zp in every byte; `fold_last` has zeros for the bytes past k),
// into the one block's sums or into a sum per row.
template <int kRows, int kBlocks, bool kFold>
TFLITE_VNNI void Tile(const uint8_t* const* a, const int32_t* row_terms,
                      int rows, const int8_t* b, int k4, const int32_t* columns,
                      int cols, const RequantizeAvx512& q, __m512i fold,
                      __m512i fold_last, uint8_t* out, size_t n) {
  // Loops over rows and blocks are unrolled so the sums stay in registers.
  __m512i acc[kRows][kBlocks];
  __m512i row_acc[kRows];
  __m512i start[kBlocks];
#pragma GCC unroll 2
  for (int v = 0; v < kBlocks; ++v) {
    start[v] = _mm512_loadu_si512(columns + 16 * v);
  }
#pragma GCC unroll 8
  for (int r = 0; r < kRows; ++r) {
    row_acc[r] = _mm512_setzero_si512();
#pragma GCC unroll 2
    for (int v = 0; v < kBlocks; ++v) acc[r][v] = start[v];
  }
  const size_t block = static_cast<size_t>(k4) * 64;
  for (int i = 0; i < k4; ++i) {
    __m512i w[kBlocks];
#pragma GCC unroll 2
    for (int v = 0; v < kBlocks; ++v) {
      w[v] = _mm512_loadu_si512(b + v * block + i * 64);
    }
#pragma GCC unroll 8
    for (int r = 0; r < kRows; ++r) {
      int32_t four;
      std::memcpy(&four, a[r] + 4 * i, 4);
      const __m512i x = _mm512_set1_epi32(four);
#pragma GCC unroll 2
      for (int v = 0; v < kBlocks; ++v) {
        acc[r][v] = _mm512_dpbusd_epi32(acc[r][v], x, w[v]);
      }
      if constexpr (kFold) {
        const __m512i f = i + 1 < k4 ? fold : fold_last;
        if constexpr (kBlocks == 1) {
          acc[r][0] = _mm512_dpbusd_epi32(acc[r][0], x, f);
        } else {
          row_acc[r] = _mm512_dpbusd_epi32(row_acc[r], x, f);
        }
      }
    }
  }
#pragma GCC unroll 8
  for (int r = 0; r < kRows; ++r) {
    if (r >= rows) break;
    __m512i sum[kBlocks];
#pragma GCC unroll 2
    for (int v = 0; v < kBlocks; ++v) {
      sum[v] = acc[r][v];
      if constexpr (!kFold) {
        sum[v] = _mm512_add_epi32(sum[v], _mm512_set1_epi32(row_terms[r]));
      } else if constexpr (kBlocks > 1) {
        sum[v] = _mm512_add_epi32(sum[v], row_acc[r]);
      }
    }
    // Whole blocks of columns store without a mask.
    if constexpr (kBlocks == 2) {
      const __m256i bytes = q.Pair(sum[0], sum[1]);
      if (cols >= 32) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + r * n), bytes);
      } else {
        _mm256_mask_storeu_epi8(out + r * n, LowBytes32(cols), bytes);
      }
    } else {
      const __m128i bytes = q.Single(sum[0]);
      if (cols >= 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + r * n), bytes);
      } else {
        _mm_mask_storeu_epi8(out + r * n, LowBytes32(cols), bytes);
      }
    }
  }
}

}  // namespace

bool QuantizedGemm::Available() { return HasAvx512Vnni() || HasAvx2(); }

void QuantizedGemm::Prepare(const ConvParams& p, int k, int n,
                            const uint8_t* filter, const int32_t* bias) {
  kernel_ = HasAvx512Vnni() ? Kernel::kAvx512
            : HasAvxVnni()  ? Kernel::kAvxVnni
                            : Kernel::kAvx2;
  k_ = k;
  n_ = n;
  k4_ = (k + 3) / 4;
  params_ = p;
  lanes_ = kernel_ == Kernel::kAvx512 ? 16 : 8;
  const int lanes = lanes_;
  const int32_t a_zero_point = p.input_zero_point;
  const int32_t w_zero_point = p.filter_zero_point;
  const int blocks = (n + lanes - 1) / lanes;
  const size_t weights = static_cast<size_t>(blocks) * k4_ * lanes * 4;
  packed_.assign(kernel_ == Kernel::kAvx2 ? 0 : weights, 0);
  packed16_.assign(kernel_ == Kernel::kAvx2 ? weights : 0, 0);
  columns_.assign(static_cast<size_t>(blocks) * lanes, 0);
  for (int j = 0; j < n; ++j) {
    const uint8_t* w = filter + static_cast<size_t>(j) * k;
    // Column j's block and lane: pairs of blocks in pack order, an odd last
    // block in order.
    int block = j / lanes, lane = j % lanes;
    if (j / (2 * lanes) * 2 + 1 < blocks) {
      block = j / (2 * lanes) * 2 + (InHighLanes(j % (2 * lanes)) ? 1 : 0);
      lane = LaneOf(j % (2 * lanes));
    }
    const size_t first = static_cast<size_t>(block) * k4_ * lanes * 4;
    uint32_t sum = 0;
    for (int i = 0; i < k; ++i) {
      // Group i / 4 of the block; within it, lane-major bytes for VNNI, two
      // pairs of words for plain AVX2.
      const size_t group = first + static_cast<size_t>(i / 4) * lanes * 4;
      if (kernel_ == Kernel::kAvx2) {
        packed16_[group + (i % 4 / 2) * lanes * 2 + lane * 2 + i % 2] =
            static_cast<int16_t>(w[i] - w_zero_point);
      } else {
        packed_[group + lane * 4 + i % 4] = static_cast<int8_t>(w[i] - 128);
      }
      sum += w[i];
    }
    // Unsigned arithmetic: int32 accumulators wrap.
    columns_[block * lanes + lane] = static_cast<int32_t>(
        static_cast<uint32_t>(bias != nullptr ? bias[j] : 0) -
        static_cast<uint32_t>(a_zero_point) * sum +
        static_cast<uint32_t>(k) * static_cast<uint32_t>(a_zero_point) *
            static_cast<uint32_t>(w_zero_point));
  }
}

void QuantizedGemm::Run(const uint8_t* a, size_t a_stride, int m, uint8_t* out,
                        pthreadpool_t threadpool) const {
  // Row ranges of a few tiles per task.
  ParallelizeRowRanges(threadpool, static_cast<size_t>(std::max(m, 0)),
                       8 * kMaxRows, [&](size_t begin, size_t end) {
                         const int b = static_cast<int>(begin);
                         const int e = static_cast<int>(end);
                         switch (kernel_) {
                           case Kernel::kAvx512:
                             return RunRowsAvx512(a, a_stride, b, e, out);
                           case Kernel::kAvxVnni:
                             return RunRowsAvxVnni(a, a_stride, b, e, out);
                           case Kernel::kAvx2:
                             return RunRowsAvx2(a, a_stride, b, e, out);
                         }
                       });
}

TFLITE_VNNI void QuantizedGemm::RunRowsAvx512(const uint8_t* a, size_t a_stride,
                                              int begin, int m,
                                              uint8_t* out) const {
  const RequantizeAvx512 q(params_);
  const int32_t w_zero_point = params_.filter_zero_point;
  const int blocks = (n_ + 15) / 16;
  const size_t block = static_cast<size_t>(k4_) * 64;
  const uint32_t row_factor = static_cast<uint32_t>(128 - w_zero_point);
  // For one tile of columns over short rows the row sums cost more than a
  // second product; over long rows the second product costs more.
  const bool fold = w_zero_point >= 1 && blocks <= 2 && k4_ <= 8;
  const int8_t factor = static_cast<int8_t>(128 - w_zero_point);
  const int tail = k_ % 4 == 0 ? 4 : k_ % 4;  // bytes of the last group
  int32_t last = 0;
  for (int i = 0; i < tail; ++i) {
    last |= static_cast<int32_t>(static_cast<uint8_t>(factor)) << (8 * i);
  }
  const __m512i fold_all = _mm512_set1_epi8(factor);
  const __m512i fold_last = _mm512_set1_epi32(last);
  // Rows of a in tiles of kRows.
  const auto tiles = [&](auto rows_per_tile) TFLITE_VNNI {
    constexpr int kRows = decltype(rows_per_tile)::value;
    for (int m0 = begin; m0 < m; m0 += kRows) {
      const int rows = std::min(kRows, m - m0);
      const uint8_t* rows_a[kRows];
      int32_t row_terms[kRows];
      for (int r = 0; r < kRows; ++r) {
        rows_a[r] =
            a + static_cast<size_t>(m0 + std::min(r, rows - 1)) * a_stride;
      }
      if (fold && blocks == 1) {
        Tile<kRows, 1, true>(rows_a, row_terms, rows, packed_.data(), k4_,
                             columns_.data(), n_, q, fold_all, fold_last,
                             out + static_cast<size_t>(m0) * n_, n_);
        continue;
      }
      if (fold) {
        Tile<kRows, 2, true>(rows_a, row_terms, rows, packed_.data(), k4_,
                             columns_.data(), n_, q, fold_all, fold_last,
                             out + static_cast<size_t>(m0) * n_, n_);
        continue;
      }
      for (int r = 0; r < rows; ++r) {
        row_terms[r] = static_cast<int32_t>(RowSum(rows_a[r], k_) * row_factor);
      }
      uint8_t* out_rows = out + static_cast<size_t>(m0) * n_;
      int v = 0;
      for (; v + 2 <= blocks; v += 2) {
        Tile<kRows, 2, false>(rows_a, row_terms, rows,
                              packed_.data() + v * block, k4_,
                              columns_.data() + 16 * v, n_ - 16 * v, q,
                              fold_all, fold_last, out_rows + 16 * v, n_);
      }
      if (v < blocks) {
        Tile<kRows, 1, false>(rows_a, row_terms, rows,
                              packed_.data() + v * block, k4_,
                              columns_.data() + 16 * v, n_ - 16 * v, q,
                              fold_all, fold_last, out_rows + 16 * v, n_);
      }
    }
  };
  if (k4_ <= 8) {
    tiles(std::integral_constant<int, kMaxRows / 2>());
  } else {
    tiles(std::integral_constant<int, kMaxRows>());
  }
}

}  // namespace optimized_ops
}  // namespace tflite
