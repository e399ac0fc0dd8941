#include "tensorflow/lite/kernels/internal/optimized/depthwise_conv_avx512.h"

#include <immintrin.h>
#include <pthreadpool.h>

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

#include "tensorflow/lite/kernels/internal/optimized/cpu_features.h"
#include "tensorflow/lite/kernels/internal/optimized/depthwise_pair_weights.h"
#include "tensorflow/lite/kernels/internal/optimized/parallel_rows.h"
#include "tensorflow/lite/kernels/internal/optimized/requantize_avx512.h"

// GCC 12 takes the intrinsics' undefined-vector placeholders for
// uninitialised values.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace tflite {
namespace optimized_ops {
namespace {

#define TFLITE_AVX512 \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vnni")))

constexpr int kBlock = 32;  // bytes per vector: channels, or pixels of 8 or 16

// The low `bytes` (at most 32, or 64) of a vector.
inline __mmask32 LowBytes(int bytes) {
  return bytes >= 32 ? ~__mmask32{0} : (__mmask32{1} << bytes) - 1;
}
inline __mmask64 LowBytes64(int bytes) {
  return bytes >= 64 ? ~__mmask64{0} : (__mmask64{1} << bytes) - 1;
}

// Tap t's 32 bytes at `tap(t)` + `offset`, of which those in `mask` are
// read (all of them with kFull), widened to 16 bits.
template <typename TapAddress, bool kFull = false>
struct ContiguousTaps {
  TapAddress tap;
  __mmask32 mask;
  TFLITE_AVX512 __m512i operator()(int t, ptrdiff_t offset) const {
    const uint8_t* from = tap(t) + offset;
    return _mm512_cvtepu8_epi16(
        kFull ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from))
              : _mm256_maskz_loadu_epi8(mask, from));
  }
};

// Tap t's bytes of a group of pixels 2 * channels apart (8 or 16 channels at
// width stride 2), widened: word j is byte `pick`[2j] of the 64 bytes at
// `tap(t)` + `offset`, of which those in `span` are read.
template <typename TapAddress>
struct StridedTaps {
  TapAddress tap;
  __mmask64 span;
  __m512i pick;
  TFLITE_AVX512 __m512i operator()(int t, ptrdiff_t offset) const {
    return _mm512_maskz_permutexvar_epi8(
        0x5555555555555555, pick,
        _mm512_maskz_loadu_epi8(span, tap(t) + offset));
  }
};

// kCount blocks of 32 output bytes (one pixel's channels, or neighbouring
// pixels of 8 or 16 channels), block i reading its taps `step` * i bytes
// after block 0: `load(t, offset)` is tap t's input bytes widened to 16
// bits. kPairs > 0 fixes the tap pairs at compile time (3x3 filters: 5),
// unrolling the loop. Several blocks at once keep independent chains of
// products in flight.
template <int kPairs, int kCount, typename Load>
TFLITE_AVX512 __attribute__((always_inline)) inline void PixelBlocks(
    Load load, ptrdiff_t step, int pairs, const int16_t* weights,
    const int32_t* bias, const RequantizeAvx512& q, __m256i* out) {
  if constexpr (kPairs > 0) pairs = kPairs;
  __m512i lo[kCount], hi[kCount];
#pragma GCC unroll 4
  for (int j = 0; j < kCount; ++j) {
    lo[j] = _mm512_loadu_si512(bias);
    hi[j] = _mm512_loadu_si512(bias + 16);
  }
#pragma GCC unroll 8
  for (int i = 0; i < pairs; ++i) {
    const int16_t* w = weights + i * 2 * kBlock;
    const __m512i w_lo = _mm512_loadu_si512(w);
    const __m512i w_hi = _mm512_loadu_si512(w + kBlock);
#pragma GCC unroll 4
    for (int j = 0; j < kCount; ++j) {
      const __m512i a = load(2 * i, j * step);
      const __m512i b = load(2 * i + 1, j * step);
      lo[j] = _mm512_dpwssd_epi32(lo[j], _mm512_unpacklo_epi16(a, b), w_lo);
      hi[j] = _mm512_dpwssd_epi32(hi[j], _mm512_unpackhi_epi16(a, b), w_hi);
    }
  }
#pragma GCC unroll 4
  for (int j = 0; j < kCount; ++j) out[j] = q.Pair(lo[j], hi[j]);
}

// Output columns [x_begin, x_end) of one row, every tap inside the input:
// `first[t]` is tap t's address for pixel x_begin, `pixel` the bytes between
// neighbouring pixels. Fewer than 32 channels (8 or 16) take 32 / channels
// neighbouring pixels per vector; at width stride 2 (kStrided) their bytes
// are picked out of a 64-byte load by `pick`.
template <int kPairs, bool kStrided>
TFLITE_AVX512 void InteriorRow(const uint8_t* const* first, ptrdiff_t pixel,
                               int x_begin, int x_end, int channels,
                               int pairs, const int16_t* weights,
                               const int32_t* bias, __m512i pick,
                               const RequantizeAvx512& q, uint8_t* out) {
  constexpr int kCount = 4;
  const int blocks = std::max(channels / kBlock, 1);
  const int group = channels < kBlock ? kBlock / channels : 1;
  const int group_bytes = std::min(channels, kBlock);
  // With the taps fixed, their addresses are copied where the stores cannot
  // alias them.
  const uint8_t* local[kPairs > 0 ? 2 * kPairs : 1];
  if constexpr (kPairs > 0) std::copy(first, first + 2 * kPairs, local);
  const uint8_t* const* taps = kPairs > 0 ? local : first;
  for (int block = 0; block < blocks; ++block) {
    const int16_t* w =
        weights + static_cast<size_t>(block) * pairs * 2 * kBlock;
    const int32_t* bb = bias + block * kBlock;
    const ptrdiff_t channel = block * kBlock;
    // Bytes of output and of input from one group of pixels to the next.
    const size_t out_step = static_cast<size_t>(group) * channels;
    const ptrdiff_t step = group * pixel;
    // `count` groups from pixel x; the last may hold fewer pixels.
    const auto groups = [&](auto count, int x) TFLITE_AVX512 {
      const int n = std::min(group, x_end - x);
      const __mmask32 mask = LowBytes(n * group_bytes);
      const ptrdiff_t at = (x - x_begin) * pixel + channel;
      const auto tap = [&](int t) { return taps[t] + at; };
      __m256i bytes[count];
      if constexpr (kStrided) {
        const __mmask64 span =
            LowBytes64(static_cast<int>((n - 1) * pixel) + channels);
        PixelBlocks<kPairs, count>(StridedTaps<decltype(tap)>{tap, span, pick},
                                   step, pairs, w, bb, q, bytes);
      } else {
        // Groups taken several at a time are whole.
        constexpr bool kWhole = count > 1;
        PixelBlocks<kPairs, count>(
            ContiguousTaps<decltype(tap), kWhole>{tap, mask}, step, pairs, w,
            bb, q, bytes);
      }
      uint8_t* to = out + static_cast<size_t>(x) * channels + channel;
      for (int j = 0; j < count; ++j) {
        if constexpr (count > 1) {
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + j * out_step),
                              bytes[j]);
        } else {
          _mm256_mask_storeu_epi8(to + j * out_step, mask, bytes[j]);
        }
      }
    };
    int x = x_begin;
    for (; x + kCount * group <= x_end; x += kCount * group) {
      groups(std::integral_constant<int, kCount>(), x);
    }
    for (; x < x_end; x += group) groups(std::integral_constant<int, 1>(), x);
  }
}

// Column `x` of three input rows, widened, as pair products take it: rows 0
// and 1 interleaved (`pair`), row 2 beside zeros (`single`), each split into
// the low and high halves of the 128-bit lanes.
struct Column {
  __m512i pair_lo, pair_hi, single_lo, single_hi;
};

TFLITE_AVX512 inline Column LoadColumn(const uint8_t* const* rows,
                                       ptrdiff_t at) {
  const __m512i a = _mm512_cvtepu8_epi16(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[0] + at)));
  const __m512i b = _mm512_cvtepu8_epi16(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[1] + at)));
  const __m512i c = _mm512_cvtepu8_epi16(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2] + at)));
  const __m512i zero = _mm512_setzero_si512();
  return {_mm512_unpacklo_epi16(a, b), _mm512_unpackhi_epi16(a, b),
          _mm512_unpacklo_epi16(c, zero), _mm512_unpackhi_epi16(c, zero)};
}

// Input column `ix` of `rows` (block `channel`), or `zero` outside the input.
struct ColumnSource {
  const uint8_t* const* rows;
  int in_w, channels;
  ptrdiff_t channel;
  const Column* zero;
  TFLITE_AVX512 Column operator()(int ix) const {
    return ix >= 0 && ix < in_w
               ? LoadColumn(rows, static_cast<ptrdiff_t>(ix) * channels +
                                      channel)
               : *zero;
  }
};

// One output row of a 3x3 filter at width stride kStride (1 or 2) and
// dilation 1 with a multiple of 32 channels. Neighbouring outputs share
// input columns, so each column is widened and interleaved once and used by
// every output that reads it. `rows` are the three input rows (at column
// 0), `in_w` their width and `left` the input column under output 0's
// first tap; columns outside the input read `zero_row` (input zero
// points). `weights` are the sliding weights: per block, filter columns 0,
// 1, 2 of rows 0 and 1 paired, then of row 2 paired with zero
// ([block][6][2][32]).
template <int kStride>
TFLITE_AVX512 void SlidingRow(const uint8_t* const* rows, int in_w, int left,
                              int out_w, int channels,
                              const uint8_t* zero_row, const int16_t* weights,
                              const int32_t* bias, const RequantizeAvx512& q,
                              uint8_t* out) {
  const uint8_t* const zero_rows[3] = {zero_row, zero_row, zero_row};
  for (int block = 0; block < channels / kBlock; ++block) {
    const int16_t* w = weights + static_cast<size_t>(block) * 6 * 2 * kBlock;
    __m512i pair_w[3][2], single_w[3][2];
    for (int kx = 0; kx < 3; ++kx) {
      for (int h = 0; h < 2; ++h) {
        pair_w[kx][h] = _mm512_loadu_si512(w + (kx * 2 + h) * kBlock);
        single_w[kx][h] = _mm512_loadu_si512(w + ((3 + kx) * 2 + h) * kBlock);
      }
    }
    const __m512i bias_lo = _mm512_loadu_si512(bias + block * kBlock);
    const __m512i bias_hi = _mm512_loadu_si512(bias + block * kBlock + 16);
    const ptrdiff_t channel = block * kBlock;
    const Column zero = LoadColumn(zero_rows, 0);
    const ColumnSource column = {rows, in_w, channels, channel, &zero};
    // The three columns of the window of output x.
    Column first = column(left);
    Column middle = first;
    if constexpr (kStride == 1) middle = column(left + 1);
    for (int x = 0; x < out_w; ++x) {
      const int ix = left + x * kStride;
      if constexpr (kStride == 2) middle = column(ix + 1);
      const Column last = column(ix + 2);
      // The pair and single products sum apart, so that no chain of
      // dependent products grows long.
      __m512i lo = bias_lo, hi = bias_hi;
      __m512i lo2 = _mm512_setzero_si512(), hi2 = _mm512_setzero_si512();
      const Column* columns[3] = {&first, &middle, &last};
#pragma GCC unroll 3
      for (int kx = 0; kx < 3; ++kx) {
        const Column& col = *columns[kx];
        lo = _mm512_dpwssd_epi32(lo, col.pair_lo, pair_w[kx][0]);
        hi = _mm512_dpwssd_epi32(hi, col.pair_hi, pair_w[kx][1]);
        lo2 = _mm512_dpwssd_epi32(lo2, col.single_lo, single_w[kx][0]);
        hi2 = _mm512_dpwssd_epi32(hi2, col.single_hi, single_w[kx][1]);
      }
      _mm256_storeu_si256(
          reinterpret_cast<__m256i*>(out + static_cast<size_t>(x) * channels +
                                     channel),
          q.Pair(_mm512_add_epi32(lo, lo2), _mm512_add_epi32(hi, hi2)));
      if constexpr (kStride == 1) {
        first = middle;
        middle = last;
      } else {
        first = last;
      }
    }
  }
}

// What Prepare arranged, for the functions below.
struct Prepared {
  int pairs;
  const int* tap_rows;
  const ptrdiff_t* tap_columns;
  const int16_t* weights;
  const int32_t* bias;
  const uint8_t* zero_row;
};

// Output pixel `x` of a row whose filter rows read `rows`, when its taps
// reach past the left or right edge: they are gathered, the zero point for
// those outside the input, into a window first.
TFLITE_AVX512 void EdgePixel(const Prepared& k, const ConvParams& p,
                             const RequantizeAvx512& q,
                             const uint8_t* const* rows, int x, uint8_t* out) {
  const int c = p.input_channels;
  const int bytes = std::min(c, kBlock);
  alignas(64) uint8_t window[DepthwiseConvAvx512::kMaxTaps * kBlock];
  for (int block = 0; block < std::max(c / kBlock, 1); ++block) {
    for (int t = 0; t < 2 * k.pairs; ++t) {
      const int64_t ix = static_cast<int64_t>(x) * p.stride_width -
                         p.padding_left + k.tap_columns[t] / c;
      const uint8_t* from =
          ix >= 0 && ix < p.input_width
              ? rows[k.tap_rows[t]] + ix * c + block * kBlock
              : k.zero_row;
      std::memcpy(window + t * kBlock, from, bytes);
    }
    const auto tap = [&](int t) { return window + t * kBlock; };
    __m256i result;
    PixelBlocks<0, 1>(ContiguousTaps<decltype(tap)>{tap, LowBytes(bytes)}, 0,
                      k.pairs,
                      k.weights + static_cast<size_t>(block) * k.pairs * 2 *
                                      kBlock,
                      k.bias + block * kBlock, q, &result);
    _mm256_mask_storeu_epi8(out + static_cast<size_t>(x) * c + block * kBlock,
                            LowBytes(bytes), result);
  }
}
}  // namespace

bool DepthwiseConvAvx512::Available() { return HasAvx512Vbmi(); }

bool DepthwiseConvAvx512::Sliding(const ConvParams& p) {
  return p.input_channels % kBlock == 0 && p.filter_height == 3 &&
         p.filter_width == 3 && p.stride_width <= 2 && p.dilation_width == 1;
}

bool DepthwiseConvAvx512::Supports(const ConvParams& p) {
  const bool channels_fit =
      p.input_channels % kBlock == 0 ||
      ((p.input_channels == 8 || p.input_channels == 16) &&
       p.stride_width <= 2);
  return p.depth_multiplier == 1 && channels_fit &&
         int64_t{p.filter_height} * p.filter_width <= kMaxTaps;
}

void DepthwiseConvAvx512::Prepare(const ConvParams& p, const uint8_t* filter,
                                  const int32_t* bias) {
  const int c = p.input_channels;
  const int taps = p.filter_height * p.filter_width;
  pairs_ = (taps + 1) / 2;
  tap_rows_.assign(2 * pairs_, 0);
  tap_columns_.assign(2 * pairs_, 0);
  for (int t = 0; t < 2 * pairs_; ++t) {
    const int tap = std::min(t, taps - 1);
    tap_rows_[t] = tap / p.filter_width;
    tap_columns_[t] =
        static_cast<ptrdiff_t>(tap % p.filter_width) * p.dilation_width * c;
  }
  DepthwisePairWeights arranged =
      ArrangeDepthwisePairWeights(p, filter, bias, kBlock);
  weights_ = std::move(arranged.weights);
  bias_ = std::move(arranged.bias);
  sliding_weights_.clear();
  if (Sliding(p)) {
    sliding_weights_ = ArrangeSlidingPairWeights(p, filter, kBlock);
  }
  zero_row_.assign(static_cast<size_t>(p.input_width) * c + kBlock,
                   static_cast<uint8_t>(p.input_zero_point));
}

void DepthwiseConvAvx512::Run(const ConvParams& p, const uint8_t* input,
                              uint8_t* output, pthreadpool_t threadpool) const {
  ParallelizeOutputRows(threadpool, p, [&](int begin, int end) {
    RunRows(p, input, begin, end, output);
  });
}

TFLITE_AVX512 void DepthwiseConvAvx512::RunRows(const ConvParams& p,
                                                const uint8_t* input,
                                                int begin, int end,
                                                uint8_t* output) const {
  const int c = p.input_channels;
  const int in_w = p.input_width, out_w = p.output_width;
  const int sw = p.stride_width, dw = p.dilation_width;
  const int kw = p.filter_width;
  const int taps = 2 * pairs_;
  const RequantizeAvx512 q(p);
  const size_t in_row = static_cast<size_t>(in_w) * c;
  const size_t out_row = static_cast<size_t>(out_w) * c;
  const ptrdiff_t pixel = static_cast<ptrdiff_t>(sw) * c;
  // Output columns whose taps all lie inside the input row.
  const int x_begin = std::min(out_w, (p.padding_left + sw - 1) / sw);
  int x_end = x_begin;
  while (x_end < out_w &&
         static_cast<int64_t>(x_end) * sw - p.padding_left +
                 static_cast<int64_t>(kw - 1) * dw <
             in_w) {
    ++x_end;
  }
  const Prepared prepared = {pairs_,          tap_rows_.data(),
                            tap_columns_.data(), weights_.data(),
                            bias_.data(),     zero_row_.data()};
  // Groups of 8 or 16 channels at width stride 2: word j of a vector is
  // byte j % c of the group's pixel j / c.
  const bool strided = c < kBlock && sw > 1;
  alignas(64) uint8_t pick_bytes[64] = {};
  for (int j = 0; j < kBlock; ++j) {
    pick_bytes[2 * j] = static_cast<uint8_t>((j / c) * pixel + j % c);
  }
  const __m512i pick = _mm512_load_si512(pick_bytes);
  const uint8_t* rows[kMaxTaps];
  const uint8_t* first[kMaxTaps];
  auto* interior =
      strided ? (pairs_ == 5 ? InteriorRow<5, true> : InteriorRow<0, true>)
              : (pairs_ == 5 ? InteriorRow<5, false> : InteriorRow<0, false>);
  for (int row = begin; row < end; ++row) {
    const int b = row / p.output_height, y = row % p.output_height;
    const uint8_t* image = input + static_cast<size_t>(b) * p.input_height * in_row;
    for (int ky = 0; ky < p.filter_height; ++ky) {
      const int64_t iy = static_cast<int64_t>(y) * p.stride_height -
                         p.padding_top + static_cast<int64_t>(ky) * p.dilation_height;
      rows[ky] = iy >= 0 && iy < p.input_height ? image + iy * in_row
                                                : zero_row_.data();
    }
    uint8_t* out = output + static_cast<size_t>(row) * out_row;
    if (!sliding_weights_.empty()) {
      (sw == 1 ? SlidingRow<1> : SlidingRow<2>)(
          rows, in_w, -p.padding_left, out_w, c, zero_row_.data(),
          sliding_weights_.data(), bias_.data(), q, out);
      continue;
    }
    if (x_begin < x_end) {
      const ptrdiff_t corner =
          (static_cast<ptrdiff_t>(x_begin) * sw - p.padding_left) * c;
      for (int t = 0; t < taps; ++t) {
        first[t] = rows[tap_rows_[t]] + corner + tap_columns_[t];
      }
      interior(first, pixel, x_begin, x_end, c, pairs_, weights_.data(),
               bias_.data(), pick, q, out);
    }
    for (int x = 0; x < x_begin; ++x) EdgePixel(prepared, p, q, rows, x, out);
    for (int x = std::max(x_begin, x_end); x < out_w; ++x) {
      EdgePixel(prepared, p, q, rows, x, out);
    }
  }
}

}  // namespace optimized_ops
}  // namespace tflite
