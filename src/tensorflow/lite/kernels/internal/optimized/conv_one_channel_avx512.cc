#include "tensorflow/lite/kernels/internal/optimized/conv_one_channel_avx512.h"

#include <immintrin.h>
#include <pthreadpool.h>

#include <algorithm>
#include <cstring>

#include "tensorflow/lite/kernels/internal/optimized/cpu_features.h"
#include "tensorflow/lite/kernels/internal/optimized/pack_lanes.h"
#include "tensorflow/lite/kernels/internal/optimized/parallel_rows.h"
#include "tensorflow/lite/kernels/internal/optimized/requantize_avx512.h"

// GCC 12 takes the intrinsics' undefined-vector placeholders for
// uninitialised values.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

namespace tflite {
namespace optimized_ops {
namespace {

#define TFLITE_AVX512 \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vnni")))

constexpr int kGroup = 32;  // outputs of a pair of vectors

inline __mmask64 LowBytes64(int bytes) {
  return bytes >= 64 ? ~__mmask64{0} : (__mmask64{1} << bytes) - 1;
}

// What Prepare arranged for one block of output channels, in registers.
struct Block {
  __m512i weights[ConvOneChannelAvx512::kMaxFilterRows][2];
  __m512i folds[2];
  __m512i bias[2];
  __m512i pick[2];
};

// The 32 outputs of each of kCount neighbouring pairs: `row(ky)` is filter
// row ky's input bytes for the first pair's first pixel, the next pair's
// start `step` bytes later; those in `span` are read. kRows > 0 fixes the
// filter rows at compile time, kFolds the zero-point terms. kShared: both
// vectors read the same bytes in each lane (8 or more channels per pixel put
// the same pixel in lane i of both), so they are picked, and their
// zero-point terms summed, once. Several pairs at once keep independent
// chains of products in flight.
template <int kRows, int kFolds, bool kShared, int kCount, typename Row>
TFLITE_AVX512 __attribute__((always_inline)) inline void Pairs(
    Row row, ptrdiff_t step, __mmask64 span, int rows, const Block& k,
    const RequantizeAvx512& q, __m256i* out) {
  if constexpr (kRows > 0) rows = kRows;
  constexpr int kPicked = kShared ? 1 : 2;
  // The zero-point terms sum apart from the weights' so that neither chain
  // of dependent products grows long.
  __m512i acc[kCount][2], folded[kCount][2];
#pragma GCC unroll 4
  for (int i = 0; i < kCount; ++i) {
    acc[i][0] = k.bias[0];
    acc[i][1] = k.bias[1];
    folded[i][0] = folded[i][1] = _mm512_setzero_si512();
  }
#pragma GCC unroll 8
  for (int ky = 0; ky < rows; ++ky) {
#pragma GCC unroll 4
    for (int i = 0; i < kCount; ++i) {
      const __m512i loaded = _mm512_maskz_loadu_epi8(span, row(ky) + i * step);
      __m512i bytes[2];
#pragma GCC unroll 2
      for (int v = 0; v < kPicked; ++v) {
        bytes[v] = _mm512_permutexvar_epi8(k.pick[v], loaded);
#pragma GCC unroll 2
        for (int f = 0; f < kFolds; ++f) {
          folded[i][v] =
              _mm512_dpbusd_epi32(folded[i][v], bytes[v], k.folds[f]);
        }
      }
      if constexpr (kShared) bytes[1] = bytes[0];
#pragma GCC unroll 2
      for (int v = 0; v < 2; ++v) {
        acc[i][v] = _mm512_dpbusd_epi32(acc[i][v], bytes[v], k.weights[ky][v]);
      }
    }
  }
#pragma GCC unroll 4
  for (int i = 0; i < kCount; ++i) {
    if constexpr (kShared) folded[i][1] = folded[i][0];
    out[i] = q.Pair(_mm512_add_epi32(acc[i][0], folded[i][0]),
                    _mm512_add_epi32(acc[i][1], folded[i][1]));
  }
}

// Where the pairs of one output row read and write.
struct RowGeometry {
  int out_w, in_w, stride, padding_left;
  int pixels, group_channels, channels;  // per pair; of the output
  int span;  // input bytes a full pair reads per filter row
  uint8_t zero_point;
};

// The pair at output column `x` of a row whose taps reach past the left or
// right edge (or that holds fewer pixels): its bytes are copied into a
// window first, zero points outside the input. Arguments as for RowPairs.
template <int kRows, int kFolds, bool kShared>
TFLITE_AVX512 void EdgePair(const uint8_t* const* rows, int filter_rows,
                            const RowGeometry& g, const Block& k,
                            const RequantizeAvx512& q, int x, uint8_t* out) {
  const int count = std::min(g.pixels, g.out_w - x);
  const int span = g.span - (g.pixels - count) * g.stride;
  const int64_t ix = static_cast<int64_t>(x) * g.stride - g.padding_left;
  alignas(64) uint8_t window[ConvOneChannelAvx512::kMaxFilterRows][64];
  for (int ky = 0; ky < filter_rows; ++ky) {
    for (int i = 0; i < span; ++i) {
      window[ky][i] =
          ix + i >= 0 && ix + i < g.in_w ? rows[ky][ix + i] : g.zero_point;
    }
  }
  const auto row = [&](int ky) { return window[ky]; };
  __m256i bytes;
  Pairs<kRows, kFolds, kShared, 1>(row, 0, LowBytes64(span), filter_rows, k, q,
                                   &bytes);
  const int stored = count * g.group_channels;
  _mm256_mask_storeu_epi8(
      out + static_cast<size_t>(x) * g.channels,
      stored >= 32 ? ~__mmask32{0} : (__mmask32{1} << stored) - 1, bytes);
}

// The pairs of one output row for one block of channels: `rows` are the
// filter rows' input rows (zero points outside the input) and `out` the
// block's first output byte. Pairs whose taps all lie inside the input read
// it in place.
template <int kRows, int kFolds, bool kShared>
TFLITE_AVX512 void RowPairs(const uint8_t* const* rows, int filter_rows,
                            const RowGeometry& g, const Block& block,
                            const RequantizeAvx512& q, uint8_t* out) {
  // Copies the stores cannot alias, so they stay in registers.
  const Block& k = block;
  const uint8_t* row_starts[ConvOneChannelAvx512::kMaxFilterRows];
  std::copy(rows, rows + filter_rows, row_starts);
  int x = 0;
  for (; x < g.out_w && static_cast<int64_t>(x) * g.stride < g.padding_left;
       x += g.pixels) {
    EdgePair<kRows, kFolds, kShared>(rows, filter_rows, g, k, q, x, out);
  }
  const __mmask64 span = LowBytes64(g.span);
  const ptrdiff_t step = static_cast<ptrdiff_t>(g.pixels) * g.stride;
  const auto inside = [&](int x, int count) {
    return x + count * g.pixels <= g.out_w &&
           static_cast<int64_t>(x + (count - 1) * g.pixels) * g.stride -
                   g.padding_left + g.span <=
               g.in_w;
  };
  constexpr int kCount = 4;
  for (; inside(x, kCount); x += kCount * g.pixels) {
    const ptrdiff_t ix = static_cast<ptrdiff_t>(x) * g.stride - g.padding_left;
    const auto row = [&](int ky) { return row_starts[ky] + ix; };
    __m256i bytes[kCount];
    Pairs<kRows, kFolds, kShared, kCount>(row, step, span, filter_rows, k, q,
                                          bytes);
    for (int i = 0; i < kCount; ++i) {
      _mm256_storeu_si256(
          reinterpret_cast<__m256i*>(
              out + static_cast<size_t>(x + i * g.pixels) * g.channels),
          bytes[i]);
    }
  }
  for (; inside(x, 1); x += g.pixels) {
    const ptrdiff_t ix = static_cast<ptrdiff_t>(x) * g.stride - g.padding_left;
    const auto row = [&](int ky) { return row_starts[ky] + ix; };
    __m256i bytes;
    Pairs<kRows, kFolds, kShared, 1>(row, 0, span, filter_rows, k, q, &bytes);
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(out + static_cast<size_t>(x) * g.channels),
        bytes);
  }
  for (; x < g.out_w; x += g.pixels) {
    EdgePair<kRows, kFolds, kShared>(rows, filter_rows, g, k, q, x, out);
  }
}

using RowPairsFunction = void (*)(const uint8_t* const*, int,
                                  const RowGeometry&, const Block&,
                                  const RequantizeAvx512&, uint8_t*);

// RowPairs<> for the filter rows, zero-point terms and sharing at hand.
template <bool kShared>
RowPairsFunction RowPairsFor(int filter_rows, int folds) {
  if (filter_rows == 3 && folds == 1) return RowPairs<3, 1, kShared>;
  return folds == 1 ? RowPairs<0, 1, kShared> : RowPairs<0, 2, kShared>;
}

}  // namespace

bool ConvOneChannelAvx512::Available() { return HasAvx512Vbmi(); }

bool ConvOneChannelAvx512::Supports(const ConvParams& p) {
  const int n = p.output_channels;
  if (p.input_channels != 1 || p.depth_multiplier != 1 ||
      p.filter_width > 4 || p.filter_height > kMaxFilterRows ||
      !(n % kGroup == 0 || kGroup % n == 0)) {
    return false;
  }
  const int pixels = n >= kGroup ? 1 : kGroup / n;
  return int64_t{pixels - 1} * p.stride_width +
             int64_t{p.filter_width - 1} * p.dilation_width + 1 <=
         64;
}

void ConvOneChannelAvx512::Prepare(const ConvParams& p, const uint8_t* filter,
                                   const int32_t* bias) {
  const int n = p.output_channels;
  const int kh = p.filter_height, kw = p.filter_width;
  group_channels_ = std::min(n, kGroup);
  pixels_ = kGroup / group_channels_;
  span_ = (pixels_ - 1) * p.stride_width + (kw - 1) * p.dilation_width + 1;
  const int blocks = std::max(n / kGroup, 1);
  weights_.assign(static_cast<size_t>(blocks) * kh * 2 * 64, 0);
  bias_.assign(static_cast<size_t>(blocks) * kGroup, 0);
  pick_.assign(2 * 64, 0);
  for (int block = 0; block < blocks; ++block) {
    for (int o = 0; o < kGroup; ++o) {
      // Output o of the group: a pixel's channel, held by lane `lane` of
      // vector `v`.
      const int v = InHighLanes(o) ? 1 : 0, lane = LaneOf(o);
      const int pixel = o / group_channels_;
      const int channel = block * kGroup + o % group_channels_;
      const uint8_t* w = filter + static_cast<size_t>(channel) * kh * kw;
      uint32_t sum = 0;
      for (int ky = 0; ky < kh; ++ky) {
        for (int kx = 0; kx < kw; ++kx) {
          const uint8_t value = w[ky * kw + kx];
          weights_[((static_cast<size_t>(block) * kh + ky) * 2 + v) * 64 +
                   4 * lane + kx] = static_cast<int8_t>(value - 128);
          sum += static_cast<uint32_t>(value - p.filter_zero_point);
          pick_[v * 64 + 4 * lane + kx] = static_cast<uint8_t>(
              pixel * p.stride_width + kx * p.dilation_width);
        }
      }
      // Unsigned arithmetic: int32 accumulators wrap.
      bias_[(static_cast<size_t>(block) * 2 + v) * 16 + lane] =
          static_cast<int32_t>(
              static_cast<uint32_t>(bias != nullptr ? bias[channel] : 0) -
              static_cast<uint32_t>(p.input_zero_point) * sum);
    }
  }
  // sum a * (w - zp) = sum a * (w - 128) + (128 - zp) * sum a; 128 - zp is
  // 128 for zero point 0, which int8 holds only as 127 + 1.
  const int fold = 128 - p.filter_zero_point;
  const int parts[2] = {std::min(fold, 127), fold - std::min(fold, 127)};
  const int folds = parts[1] != 0 ? 2 : 1;
  folds_.assign(static_cast<size_t>(folds) * 64, 0);
  for (int lane = 0; lane < 16; ++lane) {
    for (int kx = 0; kx < kw; ++kx) {
      for (int f = 0; f < folds; ++f) {
        folds_[f * 64 + 4 * lane + kx] = static_cast<int8_t>(parts[f]);
      }
    }
  }
  zero_row_.assign(static_cast<size_t>(p.input_width) + 64,
                   static_cast<uint8_t>(p.input_zero_point));
}

void ConvOneChannelAvx512::Run(const ConvParams& p, const uint8_t* input,
                               uint8_t* output,
                               pthreadpool_t threadpool) const {
  ParallelizeOutputRows(threadpool, p, [&](int begin, int end) {
    RunRows(p, input, begin, end, output);
  });
}

TFLITE_AVX512 void ConvOneChannelAvx512::RunRows(const ConvParams& p,
                                                 const uint8_t* input,
                                                 int begin, int end,
                                                 uint8_t* output) const {
  const int n = p.output_channels;
  const int kh = p.filter_height;
  const int in_w = p.input_width, out_w = p.output_width;
  const int sw = p.stride_width;
  const int folds = static_cast<int>(folds_.size() / 64);
  const int blocks = std::max(n / kGroup, 1);
  // With 8 or more channels per pixel, lane i of both vectors of a pair
  // belongs to the same pixel.
  const RowPairsFunction row_pairs = group_channels_ >= 8
                                         ? RowPairsFor<true>(kh, folds)
                                         : RowPairsFor<false>(kh, folds);
  const RowGeometry geometry = {
      out_w,  in_w, sw, p.padding_left, pixels_, group_channels_, n, span_,
      static_cast<uint8_t>(p.input_zero_point)};
  const RequantizeAvx512 q(p);
  const uint8_t* rows[kMaxFilterRows];
  for (int row = begin; row < end; ++row) {
    const int b = row / p.output_height, y = row % p.output_height;
    const uint8_t* image =
        input + static_cast<size_t>(b) * p.input_height * in_w;
    for (int ky = 0; ky < kh; ++ky) {
      const int64_t iy = static_cast<int64_t>(y) * p.stride_height -
                         p.padding_top +
                         static_cast<int64_t>(ky) * p.dilation_height;
      rows[ky] = iy >= 0 && iy < p.input_height ? image + iy * in_w
                                                : zero_row_.data();
    }
    uint8_t* out = output + static_cast<size_t>(row) * out_w * n;
    for (int block = 0; block < blocks; ++block) {
      Block k;
      for (int ky = 0; ky < kh; ++ky) {
        for (int v = 0; v < 2; ++v) {
          k.weights[ky][v] = _mm512_loadu_si512(
              weights_.data() +
              ((static_cast<size_t>(block) * kh + ky) * 2 + v) * 64);
        }
      }
      for (int v = 0; v < 2; ++v) {
        k.bias[v] = _mm512_loadu_si512(bias_.data() + (block * 2 + v) * 16);
        k.pick[v] = _mm512_loadu_si512(pick_.data() + v * 64);
      }
      for (int f = 0; f < folds; ++f) {
        k.folds[f] = _mm512_loadu_si512(folds_.data() + f * 64);
      }
      row_pairs(rows, kh, geometry, k, q, out + block * kGroup);
    }
  }
}

}  // namespace optimized_ops
}  // namespace tflite
