// RequantizeAvx512: the requantisation of requantize.h on AVX-512 vectors.
#ifndef TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_REQUANTIZE_AVX512_H_
#define TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_REQUANTIZE_AVX512_H_

#include <immintrin.h>

#include "tensorflow/lite/kernels/internal/optimized/requantize.h"
#include "tensorflow/lite/kernels/internal/types.h"

namespace tflite {
namespace optimized_ops {

#define TFLITE_REQUANTIZE_AVX512 \
  __attribute__((target("avx512f,avx512bw,avx512vl")))

class RequantizeAvx512 {
 public:
  TFLITE_REQUANTIZE_AVX512 explicit RequantizeAvx512(const ConvParams& p)
      : scale_(_mm512_set1_ps(p.requantization_scale)),
        high_(_mm512_set1_ps(static_cast<float>(RequantizeBounds::High(p)))),
        low32_(_mm512_set1_epi32(RequantizeBounds::Low(p))),
        high32_(_mm512_set1_epi32(RequantizeBounds::High(p))),
        zero_point32_(_mm512_set1_epi32(p.output_zero_point)),
        low16_(
            _mm512_set1_epi16(static_cast<int16_t>(RequantizeBounds::Low(p)))),
        high16_(
            _mm512_set1_epi16(static_cast<int16_t>(RequantizeBounds::High(p)))),
        zero_point16_(
            _mm512_set1_epi16(static_cast<int16_t>(p.output_zero_point))),
        clamp_float_(RequantizeBounds::ClampFloat(p)) {}

  // The 32 outputs of a pair of sums in pack_lanes.h order, in order.
  TFLITE_REQUANTIZE_AVX512 __m256i Pair(__m512i lo, __m512i hi) const {
    // The saturating pack keeps every value outside the clamp range outside.
    const __m512i words = _mm512_packs_epi32(Round(lo), Round(hi));
    const __m512i clamped =
        _mm512_min_epi16(_mm512_max_epi16(words, low16_), high16_);
    return _mm512_cvtepi16_epi8(_mm512_add_epi16(clamped, zero_point16_));
  }

  // The 16 outputs of one vector of sums, in lane order.
  TFLITE_REQUANTIZE_AVX512 __m128i Single(__m512i acc) const {
    const __m512i clamped =
        _mm512_min_epi32(_mm512_max_epi32(Round(acc), low32_), high32_);
    return _mm512_cvtepi32_epi8(_mm512_add_epi32(clamped, zero_point32_));
  }

 private:
  // round_half_even(float(acc) * scale) without the zero point (see
  // RequantizeBounds::ClampFloat).
  TFLITE_REQUANTIZE_AVX512 __m512i Round(__m512i acc) const {
    __m512 x = _mm512_mul_ps(_mm512_cvtepi32_ps(acc), scale_);
    if (clamp_float_) x = _mm512_min_ps(high_, x);
    return _mm512_cvtps_epi32(x);
  }

  __m512 scale_, high_;
  __m512i low32_, high32_, zero_point32_;
  __m512i low16_, high16_, zero_point16_;
  bool clamp_float_;
};

}  // namespace optimized_ops
}  // namespace tflite

#endif  // TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_REQUANTIZE_AVX512_H_
