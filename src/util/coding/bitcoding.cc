/*
 * Gamma codes for 1 to 255 come from a table. A static initialiser builds that table at load by
 * encoding each value bit by bit, then verifies it by decoding. Larger values are encoded bit by
 * bit on every call. The decoder reads one bit at a time and reports running out of data instead
 * of aborting.
 */
#include "util/coding/bitcoding.h"

#include <bit>
#include <cstring>
#include <vector>

#include "base/logging.h"

uint64_t BitEncoder::mask_[65];
uint32_t BitEncoder::gamma_[256];

// The buffer starts zeroed because PutBits only ORs one-bits in; it holds one byte beyond limit_.
BitEncoder::BitEncoder(size_t max_bytes)
    : begin_(new uint8_t[max_bytes + 1]()),
      buf_(begin_),
      limit_(begin_ + max_bytes) {}

BitEncoder::~BitEncoder() {
  CHECK(buf_ <= limit_);
  delete[] begin_;
}

void BitEncoder::PutBits(uint32_t bits, int count) {
  for (int i = 0; i < count; ++i) {
    const size_t bit = bit_count_ % 8;
    // The check runs before every bit, so a full buffer aborts even when the remaining bits are
    // zero.
    CHECK(buf_ < limit_) << "BitEncoder buffer full";
    if ((bits >> i) & 1) *buf_ |= static_cast<uint8_t>(1u << bit);
    ++bit_count_;
    if (bit == 7) ++buf_;
  }
}

void BitEncoder::InternalPutGamma(uint32_t v) {
  CHECK_GE(v, 1u);
  // For v = 3, k = 1: one 1-bit, a 0-bit, then the low bit 1, giving the bits 101 and table value
  // 5.
  const int k = std::bit_width(v) - 1;
  PutBits(static_cast<uint32_t>(mask_[k]), k);  // k one-bits
  PutBits(0, 1);
  PutBits(v, k);  // low bits; bit k itself is implied
}

void BitEncoder::PutGamma(uint32_t v) {
  if (v > 0 && v < 256) {
    PutBits(gamma_[v] & 0xffffff, static_cast<int>(gamma_[v] >> 24));
  } else {
    InternalPutGamma(v);
  }
}

void BitEncoder::Initialize() {
  for (int n = 0; n < 64; ++n) mask_[n] = (uint64_t{1} << n) - 1;
  mask_[64] = ~uint64_t{0};
  for (uint32_t i = 1; i < 256; ++i) {
    BitEncoder scratch(8);
    scratch.InternalPutGamma(i);
    uint32_t value = 0;
    memcpy(&value, scratch.data(), 4);
    const size_t length = scratch.bits_written();
    // Masking keeps each entry exactly as long as its code. The longest code, for 255, is 15 bits,
    // well inside the 24 bits an entry holds.
    value &= static_cast<uint32_t>(mask_[length]);
    CHECK((value & 0xffffff) == value);
    gamma_[i] = static_cast<uint32_t>(length << 24) | value;
  }
  // Self-check: write every code from the table and decode it again.
  std::vector<uint8_t> buf(2048, 0);
  BitEncoder all(buf.size());
  for (uint32_t i = 1; i < 256; ++i) all.PutGamma(i);
  BitDecoder bd(all.data(), buf.size());
  for (uint32_t i = 1; i < 256; ++i) {
    uint32_t v;
    CHECK(bd.GetGamma(&v));
    CHECK(v == i);
  }
}

struct BitEncoderTables {
  BitEncoderTables() { BitEncoder::Initialize(); }
};
static const BitEncoderTables tables;

bool BitDecoder::GetBit(uint32_t* bit) {
  if (pos_ >= size_bits_) return false;
  *bit = (data_[pos_ / 8] >> (pos_ % 8)) & 1;
  ++pos_;
  return true;
}

bool BitDecoder::GetBits(int count, uint32_t* bits) {
  if (size_bits_ - pos_ < static_cast<size_t>(count)) return false;
  uint32_t result = 0;
  for (int i = 0; i < count; ++i) {
    uint32_t bit;
    GetBit(&bit);
    result |= bit << i;
  }
  *bits = result;
  return true;
}

bool BitDecoder::GetGamma(uint32_t* v) {
  int k = 0;
  uint32_t bit;
  while (true) {
    if (!GetBit(&bit)) return false;
    if (bit == 0) break;
    // More than 31 leading ones would make a value that cannot fit 32 bits.
    if (++k > 31) return false;
  }
  uint32_t low = 0;
  if (!GetBits(k, &low)) return false;
  *v = (uint32_t{1} << k) | low;
  return true;
}
