// The per-image passes over an SSD model's outputs: quantised values to
// floats, and the scores at or above a threshold as bits, 64 scores to a
// word. Each has a plain form and a fast one that uses AVX-512 where the
// processor has it; the two give the same results, bit for bit. Stateless
// and thread-safe.
#ifndef ALBUMEN_VISION_OBJECT_DETECTION_MOBILE_UTILS_SCORE_SCAN_H_
#define ALBUMEN_VISION_OBJECT_DETECTION_MOBILE_UTILS_SCORE_SCAN_H_

#include <cstddef>
#include <cstdint>

namespace mobile_ssd {

// out[i] = float(in[i] - zero_point) x scale for i < count. In blocks of
// 16 values, which the compiler turns into vector instructions.
template <typename Quantised>
void DequantisePlain(const Quantised* __restrict in, size_t count, int zero_point,
                     float scale, float* __restrict out) {
  const auto value = [=](Quantised q) {
    return static_cast<float>(q - zero_point) * scale;
  };
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    for (size_t k = 0; k < 16; ++k) out[i + k] = value(in[i + k]);
  }
  for (; i < count; ++i) out[i] = value(in[i]);
}
void Dequantise(const uint8_t* in, size_t count, int zero_point, float scale,
                float* out);

// Words needed for the bits of `count` values.
constexpr size_t MarkWords(size_t count) { return (count + 63) / 64; }

// Bit k of words[w] is set when values[64 w + k] >= threshold (never for a
// NaN). Writes MarkWords(count) words; bits past `count` are 0.
void MarkAtLeastPlain(const float* values, size_t count, float threshold,
                      uint64_t* words);
void MarkAtLeast(const float* values, size_t count, float threshold,
                 uint64_t* words);

}  // namespace mobile_ssd

#endif  // ALBUMEN_VISION_OBJECT_DETECTION_MOBILE_UTILS_SCORE_SCAN_H_
