#ifndef UTIL_CODING_VARINT_H_
#define UTIL_CODING_VARINT_H_

#include <cstdint>

// Base-128 varints: 7 bits per byte, least significant group first, the high
// bit set on every byte but the last.
class Varint {
 public:
  static constexpr int kMax32 = 5;

  // Writes `v` at `dst` (1 to 5 bytes); returns the position after it.
  static char* Encode32(char* dst, uint32_t v);

  // Reads a varint at `p`; returns the position after it, or null when it
  // does not fit 32 bits. The caller must provide up to 5 readable bytes.
  static const char* Parse32(const char* p, uint32_t* out) {
    const auto byte = static_cast<uint8_t>(*p);
    if (byte < 0x80) {
      *out = byte;
      return p + 1;
    }
    return Parse32Fallback(p, out);
  }

  // Parse32 for a first byte with its continuation bit set.
  static const char* Parse32Fallback(const char* p, uint32_t* out);
};

#endif  // UTIL_CODING_VARINT_H_
