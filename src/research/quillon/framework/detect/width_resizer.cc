/*
 * Bilinear width-only resizing in two stages. Plan computes, once per (source width, width) pair,
 * each output column's source pair and 11-bit weights. It also finds, for each group of eight
 * columns, whether one sixteen-byte load plus a byte shuffle can fetch all their pairs. Resize
 * calls Plan, then processes each row: whole groups go through the SSSE3 path when the CPU has it,
 * and the remaining columns through a scalar loop. Both paths compute (a * left + b * right +
 * 1024) >> 11, so their outputs agree.
 */
#include "research/quillon/framework/detect/width_resizer.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

namespace quillon {
namespace {

constexpr int kWeightBits = 11;
// The rounding offset of 1024, added before the shift by 11 bits.
constexpr int kHalf = 1 << (kWeightBits - 1);

// The two source pixels from `column` on, as one little-endian 16-bit value.
inline int Pair(const uint8_t* row, int column) {
  uint16_t pair;
  // memcpy reads two bytes at any alignment. The first pixel is the low byte, so it later meets
  // the left weight.
  std::memcpy(&pair, row + column, sizeof(pair));
  return pair;
}

#if defined(__SSE2__)

bool HasSsse3() {
  // The CPU check runs once, on the first call, and the result is cached.
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}

// The pixel pairs of eight output columns, from `columns` on, in one register.
inline __m128i GatherEight(const uint8_t* row, const int* columns) {
  // Lane k holds the pair of output column k, gathered one column at a time.
  __m128i pairs = _mm_cvtsi32_si128(Pair(row, columns[0]));
  pairs = _mm_insert_epi16(pairs, Pair(row, columns[1]), 1);
  pairs = _mm_insert_epi16(pairs, Pair(row, columns[2]), 2);
  pairs = _mm_insert_epi16(pairs, Pair(row, columns[3]), 3);
  pairs = _mm_insert_epi16(pairs, Pair(row, columns[4]), 4);
  pairs = _mm_insert_epi16(pairs, Pair(row, columns[5]), 5);
  pairs = _mm_insert_epi16(pairs, Pair(row, columns[6]), 6);
  pairs = _mm_insert_epi16(pairs, Pair(row, columns[7]), 7);
  return pairs;
}

// Eight output pixels from their pairs: widened to 16 bits, multiplied with
// their weights pairwise, rounded and narrowed.
inline void WeighEight(__m128i pairs, const int16_t* weights, uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i half = _mm_set1_epi32(kHalf);
  // Widens the pairs of columns 0..3 to 16 bits. madd multiplies each pixel by its weight and sums
  // each pair, giving one 32-bit value per column; high does the same for columns 4..7.
  const __m128i low = _mm_madd_epi16(_mm_unpacklo_epi8(pairs, zero),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights)));
  const __m128i high =
      _mm_madd_epi16(_mm_unpackhi_epi8(pairs, zero),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 8)));
  // Saturating packs to 16 and then 8 bits clamp any rounding overshoot. storel writes exactly the
  // eight output bytes.
  const __m128i words =
      _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(low, half), kWeightBits),
                      _mm_srai_epi32(_mm_add_epi32(high, half), kWeightBits));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}

#endif

}  // namespace

bool WidthResizer::Serves(const cv::Mat& source, int width) {
  // Two columns are required because every output reads a pair, including column source_width - 2.
  return source.type() == CV_8UC1 && source.cols >= 2 && width > 0;
}

void WidthResizer::Plan(int source_width, int width) {
  // The plan is reused unchanged while both widths stay the same.
  if (source_width == source_width_ && width == width_) return;
  source_width_ = source_width;
  width_ = width;
  first_column_.resize(width);
  weights_.resize(2 * width);
  // OpenCV's mapping of output centres to source positions, in its types.
  const double scale = 1.0 / (static_cast<double>(width) / source_width);
  for (int x = 0; x < width; ++x) {
    // Example for 427 to 569: scale is about 0.7504, so x = 0 gives position -0.1248. cvFloor
    // makes that -1, which is clamped to column 0 with weights 2048 and 0.
    float position = static_cast<float>((x + 0.5) * scale - 0.5);
    int column = cvFloor(position);
    float fraction = position - column;
    if (column < 0) {
      column = 0;
      fraction = 0;
    }
    if (column >= source_width - 1) {
      column = source_width - 1;
      fraction = 0;
    }
    // Example: fraction 0.25 gives left 1536 and right 512, summing to 2048.
    int16_t left = cv::saturate_cast<int16_t>((1.0f - fraction) * (1 << kWeightBits));
    int16_t right = cv::saturate_cast<int16_t>(fraction * (1 << kWeightBits));
    // A pair starting at the last column would read past the row. Shifting back one column with
    // the weight moved to the right pixel gives the same value while staying inside the row.
    if (column == source_width - 1) {
      // The last column alone, read as the right one of the last pair.
      column = source_width - 2;
      right = left;
      left = 0;
    }
    first_column_[x] = column;
    weights_[2 * x] = left;
    weights_[2 * x + 1] = right;
  }
  // A group of eight output columns whose pairs lie in sixteen source bytes
  // is read with one load and one byte shuffle.
  const int groups = width / 8;
  group_first_.assign(groups, -1);
  group_shuffles_.assign(16 * groups, 0);
  for (int group = 0; group < groups; ++group) {
    const int* const columns = first_column_.data() + 8 * group;
    const int first = columns[0];
    // The load must end within the row, and the last pair's second byte must lie within the
    // sixteen bytes. For 569 to 427, eight outputs span about ten source bytes and qualify; for
    // 640 to 7 they do not.
    if (first + 16 > source_width || columns[7] + 1 - first >= 16) continue;
    group_first_[group] = first;
    for (int k = 0; k < 8; ++k) {
      // Shuffle bytes 2k and 2k + 1 select column k's pair, relative to the load's start.
      group_shuffles_[16 * group + 2 * k] = static_cast<uint8_t>(columns[k] - first);
      group_shuffles_[16 * group + 2 * k + 1] = static_cast<uint8_t>(columns[k] - first + 1);
    }
  }
}

void WidthResizer::Resize(const cv::Mat& source, int width, cv::Mat* target) {
  Plan(source.cols, width);
  // create keeps the existing buffer when the size and type already match, so a target wrapping
  // the caller's memory is written in place.
  target->create(source.rows, width, CV_8UC1);
  for (int y = 0; y < source.rows; ++y) {
    // Rows are addressed one at a time, so padded or non-continuous source and target rows work.
    const uint8_t* const in = source.ptr<uint8_t>(y);
    uint8_t* const out = target->ptr<uint8_t>(y);
    int x = 0;
#if defined(__SSE2__)
    // Returns 8 * (width / 8); the scalar loop below finishes the rest.
    if (HasSsse3()) x = ResizeRowSsse3(in, out);
#endif
    // The columns left, or all of them without SSSE3.
    for (; x < width; ++x) {
      const uint8_t* const pair = in + first_column_[x];
      out[x] = static_cast<uint8_t>((pair[0] * weights_[2 * x] +
                                     pair[1] * weights_[2 * x + 1] + kHalf) >>
                                    kWeightBits);
    }
  }
}

#if defined(__SSE2__)

__attribute__((target("ssse3"))) int WidthResizer::ResizeRowSsse3(const uint8_t* in,
                                                                   uint8_t* out) const {
  int x = 0;
  // group stays in step with x. A group_first_ of -1 falls back to gathering pair by pair.
  for (int group = 0; x + 8 <= width_; x += 8, ++group) {
    const int first = group_first_[group];
    const __m128i pairs =
        first < 0 ? GatherEight(in, first_column_.data() + x)
                  : _mm_shuffle_epi8(
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + first)),
                        _mm_loadu_si128(
                            reinterpret_cast<const __m128i*>(group_shuffles_.data() + 16 * group)));
    WeighEight(pairs, weights_.data() + 2 * x, out + x);
  }
  return x;
}

#endif

}  // namespace quillon
