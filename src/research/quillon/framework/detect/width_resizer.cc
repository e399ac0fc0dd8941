#include "research/quillon/framework/detect/width_resizer.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillon {
namespace {

constexpr int kWeightBits = 11;
constexpr int kHalf = 1 << (kWeightBits - 1);

// The two source pixels from `column` on, as one little-endian 16-bit value.
inline int Pair(const uint8_t* row, int column) {
  uint16_t pair;
  std::memcpy(&pair, row + column, sizeof(pair));
  return pair;
}

}  // namespace

bool WidthResizer::Serves(const cv::Mat& source, int width) {
  return source.type() == CV_8UC1 && source.cols >= 2 && width > 0;
}

void WidthResizer::Plan(int source_width, int width) {
  if (source_width == source_width_ && width == width_) return;
  source_width_ = source_width;
  width_ = width;
  first_column_.resize(width);
  weights_.resize(2 * width);
  // OpenCV's mapping of output centres to source positions, in its types.
  const double scale = 1.0 / (static_cast<double>(width) / source_width);
  for (int x = 0; x < width; ++x) {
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
    int16_t left = cv::saturate_cast<int16_t>((1.0f - fraction) * (1 << kWeightBits));
    int16_t right = cv::saturate_cast<int16_t>(fraction * (1 << kWeightBits));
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
}

void WidthResizer::Resize(const cv::Mat& source, int width, cv::Mat* target) {
  Plan(source.cols, width);
  target->create(source.rows, width, CV_8UC1);
  const int* const columns = first_column_.data();
  const int16_t* const weights = weights_.data();
  for (int y = 0; y < source.rows; ++y) {
    const uint8_t* const in = source.ptr<uint8_t>(y);
    uint8_t* const out = target->ptr<uint8_t>(y);
    int x = 0;
#if defined(__SSE2__)
    // Eight columns at a time: their pixel pairs gathered into one register,
    // widened to 16 bits and multiplied with their weights pairwise.
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi32(kHalf);
    for (; x + 8 <= width; x += 8) {
      __m128i pairs = _mm_cvtsi32_si128(Pair(in, columns[x]));
      pairs = _mm_insert_epi16(pairs, Pair(in, columns[x + 1]), 1);
      pairs = _mm_insert_epi16(pairs, Pair(in, columns[x + 2]), 2);
      pairs = _mm_insert_epi16(pairs, Pair(in, columns[x + 3]), 3);
      pairs = _mm_insert_epi16(pairs, Pair(in, columns[x + 4]), 4);
      pairs = _mm_insert_epi16(pairs, Pair(in, columns[x + 5]), 5);
      pairs = _mm_insert_epi16(pairs, Pair(in, columns[x + 6]), 6);
      pairs = _mm_insert_epi16(pairs, Pair(in, columns[x + 7]), 7);
      const __m128i low = _mm_madd_epi16(
          _mm_unpacklo_epi8(pairs, zero),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 2 * x)));
      const __m128i high = _mm_madd_epi16(
          _mm_unpackhi_epi8(pairs, zero),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 2 * x + 8)));
      const __m128i words =
          _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(low, half), kWeightBits),
                          _mm_srai_epi32(_mm_add_epi32(high, half), kWeightBits));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, words));
    }
#endif
    for (; x < width; ++x) {
      const uint8_t* const pair = in + columns[x];
      out[x] = static_cast<uint8_t>(
          (pair[0] * weights[2 * x] + pair[1] * weights[2 * x + 1] + kHalf) >> kWeightBits);
    }
  }
}

}  // namespace quillon
