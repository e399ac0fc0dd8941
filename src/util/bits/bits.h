#ifndef UTIL_BITS_BITS_H_
#define UTIL_BITS_BITS_H_

#include <bit>
#include <cstdint>

class Bits {
 public:
  // The smallest k with 2^k >= n; -1 for n = 0.
  static int Log2Ceiling64(uint64_t n) {
    if (n == 0) return -1;
    return n == 1 ? 0 : std::bit_width(n - 1);
  }
};

#endif  // UTIL_BITS_BITS_H_
