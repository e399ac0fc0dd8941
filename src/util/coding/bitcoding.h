#ifndef UTIL_CODING_BITCODING_H_
#define UTIL_CODING_BITCODING_H_

#include <cstddef>
#include <cstdint>

// Bit streams filled from the least significant bit of each byte up, with
// Elias-gamma codes for positive integers: the code of v with
// k = floor(log2 v) is k one-bits, a zero-bit and the k low bits of v
// (least significant first), 2k + 1 bits in all.

// Writes bits into a buffer it owns. One thread per encoder.
class BitEncoder {
 public:
  explicit BitEncoder(size_t max_bytes);
  BitEncoder(const BitEncoder&) = delete;
  BitEncoder& operator=(const BitEncoder&) = delete;
  ~BitEncoder();

  // Appends the `count` (<= 32) low bits of `bits`, least significant first.
  void PutBits(uint32_t bits, int count);
  // Appends the gamma code of `v` (>= 1): from the table below 256.
  void PutGamma(uint32_t v);
  void InternalPutGamma(uint32_t v);

  const uint8_t* data() const { return begin_; }
  size_t bits_written() const { return bit_count_; }

  // Table entry i (1..255): (code length << 24) | code bits.
  static uint32_t GammaEntry(int i) { return gamma_[i]; }
  // 2^n - 1 for n = 0..64.
  static uint64_t Mask(int n) { return mask_[n]; }

 private:
  friend struct BitEncoderTables;
  // Builds the gamma table at load and checks it by decoding; a mismatch is
  // fatal.
  static void Initialize();

  uint8_t* begin_;
  uint8_t* buf_;    // the byte being filled
  uint8_t* limit_;  // one past the last byte
  size_t bit_count_ = 0;

  static uint64_t mask_[65];
  static uint32_t gamma_[256];
};

// Reads bits written by BitEncoder from memory it does not own.
class BitDecoder {
 public:
  BitDecoder(const uint8_t* data, size_t size)
      : data_(data), size_bits_(size * 8) {}

  // False when fewer than `count` bits are left.
  bool GetBits(int count, uint32_t* bits);
  // False when the data ends inside the code or the value exceeds 32 bits.
  bool GetGamma(uint32_t* v);

 private:
  bool GetBit(uint32_t* bit);

  const uint8_t* data_;
  size_t size_bits_;
  size_t pos_ = 0;
};

#endif  // UTIL_CODING_BITCODING_H_
