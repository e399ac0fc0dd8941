/*
 * Chooses, once per process, between AVX-512 kernels and the portable forms from score_scan.h, for
 * dequantising bytes and marking scores at or above a threshold. Each AVX-512 kernel handles whole
 * blocks only (16 values, or 64 for the marks) and passes the remainder to the plain form. Both
 * paths therefore write the same number of outputs.
 */
#include "albumen/vision/object_detection/mobile/utils/score_scan.h"

#include <immintrin.h>

#include <algorithm>

namespace mobile_ssd {
namespace {

bool HasAvx512() {
  // Queried once in a function-local static; later calls read the cached answer.
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0;
  }();
  return has;
}

__attribute__((target("avx512f"))) void DequantiseAvx512(
    const uint8_t* in, size_t count, int zero_point, float scale, float* out) {
  const __m512i zero = _mm512_set1_epi32(zero_point);
  const __m512 factor = _mm512_set1_ps(scale);
  // The zero-masked forms with every lane set: the plain ones leave GCC
  // warning about their undefined pass-through operand.
  constexpr __mmask16 kAll = 0xFFFF;
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m512i q = _mm512_maskz_cvtepu8_epi32(
        kAll, _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
    // Subtracts the zero point in 32-bit integers, then converts and multiplies, following the
    // plain form's float(q - zero_point) * scale.
    const __m512 value = _mm512_maskz_cvtepi32_ps(kAll, _mm512_sub_epi32(q, zero));
    _mm512_storeu_ps(out + i, _mm512_mul_ps(value, factor));
  }
  // The fewer than 16 values left go through the template plain form.
  DequantisePlain(in + i, count - i, zero_point, scale, out + i);
}

__attribute__((target("avx512f"))) void MarkAtLeastAvx512(
    const float* values, size_t count, float threshold, uint64_t* words) {
  const __m512 bound = _mm512_set1_ps(threshold);
  size_t w = 0;
  // Only whole 64-value words are handled here. Four 16-lane compares fill one word, with lane k
  // of compare j landing in bit 16 j + k.
  for (; (w + 1) * 64 <= count; ++w) {
    const float* v = values + w * 64;
    uint64_t bits = 0;
    for (int k = 0; k < 4; ++k) {
      const __mmask16 at_least =
          _mm512_cmp_ps_mask(_mm512_loadu_ps(v + 16 * k), bound, _CMP_GE_OQ);
      bits |= uint64_t{at_least} << (16 * k);
    }
    words[w] = bits;
  }
  // Finishes the partial word, if any; when count is a multiple of 64 it gets 0 values and writes
  // nothing.
  MarkAtLeastPlain(values + w * 64, count - w * 64, threshold, words + w);
}

}  // namespace

void Dequantise(const uint8_t* in, size_t count, int zero_point, float scale,
                float* out) {
  if (HasAvx512()) {
    DequantiseAvx512(in, count, zero_point, scale, out);
  } else {
    DequantisePlain(in, count, zero_point, scale, out);
  }
}

void MarkAtLeastPlain(const float* values, size_t count, float threshold,
                      uint64_t* words) {
  for (size_t w = 0; w < MarkWords(count); ++w) {
    // The last word may hold fewer than 64 values, and its higher bits stay 0.
    const size_t n = std::min<size_t>(64, count - w * 64);
    uint64_t bits = 0;
    for (size_t k = 0; k < n; ++k) {
      bits |= uint64_t{values[w * 64 + k] >= threshold} << k;
    }
    words[w] = bits;
  }
}

void MarkAtLeast(const float* values, size_t count, float threshold,
                 uint64_t* words) {
  if (HasAvx512()) {
    MarkAtLeastAvx512(values, count, threshold, words);
  } else {
    MarkAtLeastPlain(values, count, threshold, words);
  }
}

}  // namespace mobile_ssd
