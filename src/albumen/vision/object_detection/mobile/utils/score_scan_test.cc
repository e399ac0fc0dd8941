#include "albumen/vision/object_detection/mobile/utils/score_scan.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "gtest/gtest.h"

namespace mobile_ssd {
namespace {

// Lengths around the kernels' blocks of 16 and words of 64, and one image's
// scores of the embedded model.
constexpr size_t kCounts[] = {0, 1, 15, 16, 17, 63, 64, 65, 127, 130, 10944};

TEST(ScoreScanTest, DequantiseAgreesWithThePlainFormBitForBit) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> byte(0, 255);
  struct Case { int zero_point; float scale; };
  for (const Case& c : {Case{0, 1.0f}, Case{80, 0.0f}, Case{128, 0.0390625f},
                        Case{255, 1e-3f}, Case{3, -7.25f}}) {
    for (size_t count : kCounts) {
      std::vector<uint8_t> in(count);
      for (uint8_t& q : in) q = byte(random);
      // One value past the end stays untouched.
      std::vector<float> fast(count + 1, 42.0f), plain(count + 1, 42.0f);
      Dequantise(in.data(), count, c.zero_point, c.scale, fast.data());
      DequantisePlain(in.data(), count, c.zero_point, c.scale, plain.data());
      EXPECT_EQ(std::memcmp(fast.data(), plain.data(), fast.size() * sizeof(float)), 0)
          << count << " " << c.zero_point;
      for (size_t i = 0; i < count; ++i) {
        ASSERT_EQ(plain[i], static_cast<float>(in[i] - c.zero_point) * c.scale) << i;
      }
      EXPECT_EQ(fast[count], 42.0f);
    }
  }
}

TEST(ScoreScanTest, MarksAreTheValuesAtOrAboveTheThreshold) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> score(-3.0f, 3.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (float threshold : {-0.5f, 0.0f, 2.0f, -inf}) {
    for (size_t count : kCounts) {
      std::vector<float> values(count);
      for (size_t i = 0; i < count; ++i) {
        // Every fifth value sits on the threshold; NaNs, infinities and a
        // negative zero are mixed in.
        const float special[] = {threshold, nan, inf, -inf, -0.0f};
        values[i] = i % 5 == 0 ? special[(i / 5) % 5] : score(random);
      }
      // One word past the end stays untouched.
      std::vector<uint64_t> fast(MarkWords(count) + 1, 7), plain(MarkWords(count) + 1, 7);
      MarkAtLeast(values.data(), count, threshold, fast.data());
      MarkAtLeastPlain(values.data(), count, threshold, plain.data());
      EXPECT_EQ(fast, plain) << count << " " << threshold;
      for (size_t i = 0; i < MarkWords(count) * 64; ++i) {
        const bool marked = (plain[i / 64] >> (i % 64)) & 1;
        ASSERT_EQ(marked, i < count && values[i] >= threshold)
            << "value " << i << " of " << count << " at " << threshold;
      }
      EXPECT_EQ(fast.back(), 7u);
    }
  }
}

}  // namespace
}  // namespace mobile_ssd
