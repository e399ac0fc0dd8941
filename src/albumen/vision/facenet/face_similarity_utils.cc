/*
 * Computes a squared distance between two byte-quantised unit vectors from their integer dot
 * product. The SSE2 path sums 16 bytes per step in four 32-bit lanes, and DotTail finishes the
 * leftover bytes, or all of them without SSE2. Both sum with 32-bit wrap-around, so the fast and
 * plain functions give the same float.
 */
#include "albumen/vision/facenet/face_similarity_utils.h"

#include <algorithm>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace albumen_vision_facenet {
namespace {

// Products summed with 32-bit wrap-around, as the vector lanes do.
uint32_t DotTail(const signed char* a, const signed char* b, int begin, int n) {
  uint32_t dot = 0;
  for (int i = begin; i < n; ++i) {
    dot += static_cast<uint32_t>(static_cast<int32_t>(a[i]) * b[i]);
  }
  return dot;
}

float DistanceOfDot(uint32_t dot) {
  const float distance =
      2.0f - 2.0f * static_cast<float>(static_cast<int32_t>(dot)) / 16384.0f;
  // Quantised vectors can dot slightly above 16384, which would make the distance negative without
  // this floor.
  return std::max(0.0f, distance);
}

}  // namespace

float FixedByteQuantizedDistanceFast(const signed char* a, const signed char* b,
                                     int n) {
  int i = 0;
  uint32_t dot = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  __m128i lanes = zero;
  for (; i + 16 <= n; i += 16) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    // Widen to 16 bits by pairing each byte with its sign.
    const __m128i sign_a = _mm_cmpgt_epi8(zero, va);
    const __m128i sign_b = _mm_cmpgt_epi8(zero, vb);
    lanes = _mm_add_epi32(
        lanes, _mm_madd_epi16(_mm_unpacklo_epi8(va, sign_a),
                              _mm_unpacklo_epi8(vb, sign_b)));
    lanes = _mm_add_epi32(
        lanes, _mm_madd_epi16(_mm_unpackhi_epi8(va, sign_a),
                              _mm_unpackhi_epi8(vb, sign_b)));
  }
  alignas(16) uint32_t sums[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(sums), lanes);
  // The four lane totals are added with the same unsigned wrap-around as DotTail.
  dot = sums[0] + sums[1] + sums[2] + sums[3];
#endif
  return DistanceOfDot(dot + DotTail(a, b, i, n));
}

float FixedByteQuantizedDistance(const signed char* a, const signed char* b,
                                 int n) {
  return DistanceOfDot(DotTail(a, b, 0, n));
}

}  // namespace albumen_vision_facenet
