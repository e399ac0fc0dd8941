/*
 * Checks varint bytes and parsing against hand-worked values, and checks gamma coding through its
 * table, a mixed stream, and truncated or overlong input.
 */
#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "util/coding/bitcoding.h"
#include "util/coding/varint.h"

namespace {

std::string Encode(uint32_t v) {
  char buf[Varint::kMax32];
  return std::string(buf, Varint::Encode32(buf, v) - buf);
}

TEST(VarintTest, EncodeTable) {
  struct Case {
    uint32_t v;
    std::string bytes;
  };
  // For 300, the low seven bits 0101100 plus the continuation bit make 0xac, and 300 >> 7 = 2 is
  // the last byte.
  const Case cases[] = {
      {0, std::string(1, '\0')},
      {127, "\x7f"},
      {128, "\x80\x01"},
      {300, "\xac\x02"},
      {1u << 28, "\x80\x80\x80\x80\x01"},
      {0xffffffff, "\xff\xff\xff\xff\x0f"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Encode(c.v), c.bytes) << c.v;
    uint32_t back = 0;
    const char* end = Varint::Parse32(c.bytes.data(), &back);
    EXPECT_EQ(end, c.bytes.data() + c.bytes.size()) << c.v;
    EXPECT_EQ(back, c.v);
  }
}

TEST(VarintTest, FallbackRejectsValuesBeyond32Bits) {
  uint32_t v = 0;
  // Four full bytes carry 28 bits, so a fifth byte of 16 would need a 33rd bit and is rejected;
  // 0x0f is the largest allowed.
  EXPECT_EQ(Varint::Parse32Fallback("\xff\xff\xff\xff\x10", &v), nullptr);
  const char* ok = "\xff\xff\xff\xff\x0f";
  EXPECT_EQ(Varint::Parse32Fallback(ok, &v), ok + 5);
  EXPECT_EQ(v, 4294967295u);
}

TEST(BitCodingTest, GammaTable) {
  EXPECT_EQ(BitEncoder::GammaEntry(1), 1u << 24);             // "0"
  EXPECT_EQ(BitEncoder::GammaEntry(2), (3u << 24) | 1u);      // "1","0","0"
  EXPECT_EQ(BitEncoder::GammaEntry(3), (3u << 24) | 5u);      // "1","0","1"
  EXPECT_EQ(BitEncoder::GammaEntry(255) >> 24, 15u);
  EXPECT_EQ(BitEncoder::Mask(0), 0u);
  EXPECT_EQ(BitEncoder::Mask(5), 31u);
  EXPECT_EQ(BitEncoder::Mask(64), ~uint64_t{0});
}

TEST(BitCodingTest, RoundTripIncludingLargeValues) {
  // The codes take 1+3+3+15+17+19+63+63 = 184 bits. With 3 raw bits the stream is 187 bits, so the
  // decoder gets 24 bytes and exactly 5 padding bits remain, too few for a 32-bit read.
  const std::vector<uint32_t> values = {1, 2, 3, 255, 256, 1000, 1u << 31,
                                        0xffffffff};
  BitEncoder enc(64);
  for (uint32_t v : values) enc.PutGamma(v);
  enc.PutBits(5, 3);
  BitDecoder dec(enc.data(), (enc.bits_written() + 7) / 8);
  for (uint32_t v : values) {
    uint32_t got = 0;
    ASSERT_TRUE(dec.GetGamma(&got));
    EXPECT_EQ(got, v);
  }
  uint32_t bits = 0;
  ASSERT_TRUE(dec.GetBits(3, &bits));
  EXPECT_EQ(bits, 5u);
  EXPECT_FALSE(dec.GetBits(32, &bits));
}

TEST(BitCodingTest, TruncatedCodeFails) {
  BitEncoder enc(4);
  // Seven ones and the zero fill the one readable byte, leaving no room for the 7 low bits. The
  // all-ones input passes 31 ones.
  enc.PutGamma(200);  // 15 bits
  BitDecoder dec(enc.data(), 1);
  uint32_t v;
  EXPECT_FALSE(dec.GetGamma(&v));
  const uint8_t ones[5] = {0xff, 0xff, 0xff, 0xff, 0xff};
  BitDecoder too_long(ones, sizeof(ones));
  EXPECT_FALSE(too_long.GetGamma(&v));
}

}  // namespace
