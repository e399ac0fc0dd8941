// RequantizeAvx2: the requantisation of requantize.h on AVX2 vectors.
#ifndef TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_REQUANTIZE_AVX2_H_
#define TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_REQUANTIZE_AVX2_H_

#include <immintrin.h>

#include "tensorflow/lite/kernels/internal/optimized/requantize.h"
#include "tensorflow/lite/kernels/internal/types.h"

namespace tflite {
namespace optimized_ops {

#define TFLITE_REQUANTIZE_AVX2 __attribute__((target("avx2")))

class RequantizeAvx2 {
 public:
  TFLITE_REQUANTIZE_AVX2 explicit RequantizeAvx2(const ConvParams& p)
      : scale_(_mm256_set1_ps(p.requantization_scale)),
        high_(_mm256_set1_ps(static_cast<float>(RequantizeBounds::High(p)))),
        low32_(_mm256_set1_epi32(RequantizeBounds::Low(p))),
        high32_(_mm256_set1_epi32(RequantizeBounds::High(p))),
        zero_point32_(_mm256_set1_epi32(p.output_zero_point)),
        low16_(
            _mm256_set1_epi16(static_cast<int16_t>(RequantizeBounds::Low(p)))),
        high16_(
            _mm256_set1_epi16(static_cast<int16_t>(RequantizeBounds::High(p)))),
        zero_point16_(
            _mm256_set1_epi16(static_cast<int16_t>(p.output_zero_point))),
        clamp_float_(RequantizeBounds::ClampFloat(p)) {}

  // The 16 outputs of a pair of sums in pack_lanes.h order, in order.
  TFLITE_REQUANTIZE_AVX2 __m128i Pair(__m256i lo, __m256i hi) const {
    // The saturating pack keeps every value outside the clamp range outside.
    const __m256i words = _mm256_packs_epi32(Round(lo), Round(hi));
    const __m256i clamped = _mm256_add_epi16(
        _mm256_min_epi16(_mm256_max_epi16(words, low16_), high16_),
        zero_point16_);
    // Bytes 0-7 and 16-23 hold the outputs.
    const __m256i bytes = _mm256_packus_epi16(clamped, clamped);
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, 0x08));
  }

  // The 8 outputs of one vector of sums, in lane order, in the low 8 bytes.
  TFLITE_REQUANTIZE_AVX2 __m128i Single(__m256i acc) const {
    const __m256i clamped = _mm256_add_epi32(
        _mm256_min_epi32(_mm256_max_epi32(Round(acc), low32_), high32_),
        zero_point32_);
    const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(clamped),
                                          _mm256_extracti128_si256(clamped, 1));
    return _mm_packus_epi16(words, words);
  }

 private:
  // round_half_even(float(acc) * scale) without the zero point (see
  // RequantizeBounds::ClampFloat).
  TFLITE_REQUANTIZE_AVX2 __m256i Round(__m256i acc) const {
    __m256 x = _mm256_mul_ps(_mm256_cvtepi32_ps(acc), scale_);
    if (clamp_float_) x = _mm256_min_ps(high_, x);
    return _mm256_cvtps_epi32(x);
  }

  __m256 scale_, high_;
  __m256i low32_, high32_, zero_point32_;
  __m256i low16_, high16_, zero_point16_;
  bool clamp_float_;
};

}  // namespace optimized_ops
}  // namespace tflite

#endif  // TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_REQUANTIZE_AVX2_H_
