/*
 * Writes and reads 32-bit base-128 varints. One-byte values are parsed inline in the header; this
 * file handles the longer forms.
 */
#include "util/coding/varint.h"

char* Varint::Encode32(char* dst, uint32_t v) {
  auto* p = reinterpret_cast<uint8_t*>(dst);
  while (v >= 0x80) {
    *p++ = static_cast<uint8_t>(v | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<uint8_t>(v);
  return reinterpret_cast<char*>(p);
}

const char* Varint::Parse32Fallback(const char* p, uint32_t* out) {
  const auto* ptr = reinterpret_cast<const uint8_t*>(p);
  uint32_t result = ptr[0] & 0x7f;
  for (int i = 1; i < 4; ++i) {
    const uint32_t byte = ptr[i];
    result |= (byte & 0x7f) << (7 * i);
    if (byte < 0x80) {
      *out = result;
      return p + i + 1;
    }
  }
  // Only four bits are left for the fifth byte.
  const uint32_t last = ptr[4];
  // A fifth byte above 15, including any with its continuation bit set, would need bits past 32.
  if (last > 15) return nullptr;
  *out = result | (last << 28);
  return p + 5;
}
