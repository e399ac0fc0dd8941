/*
 * Tests template building and parsing, byte quantisation, the header's size checks and checksum,
 * and both distance kernels. UnitVector makes seeded random unit embeddings, and Word reads one
 * header word by summing a single 4-byte slice. The cases check the exact header words, round-trip
 * precision, rounding and clamping, error codes and messages, logged refusals, and that the SSE2
 * and plain kernels give equal results.
 */
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "albumen/vision/facenet/face_sdk_template_header.h"
#include "albumen/vision/facenet/face_similarity_utils.h"
#include "albumen/vision/facenet/face_template_utils.h"
#include "gtest/gtest.h"
#include "korvel/framework/testing/log_capture.h"

namespace albumen_vision_facenet {
namespace {

uint32_t Word(const std::string& data, int index) {
  // GetChecksum over exactly four bytes is that word's little-endian value.
  return GetChecksum(data.substr(4 * index, 4));
}

FeatureFloatArray UnitVector(int n, uint32_t seed) {
  // Seeded, so every run sees the same vector. Gaussian components, once normalised, point in a
  // random direction.
  std::mt19937 random(seed);
  std::normal_distribution<float> normal;
  std::vector<float> values(n);
  float sqr_norm = 0;
  for (float& v : values) {
    v = normal(random);
    sqr_norm += v * v;
  }
  FeatureFloatArray features;
  for (float v : values) features.add_values(v / std::sqrt(sqr_norm));
  return features;
}

TEST(FaceTemplateTest, TemplatesOfBothMethods) {
  const FeatureFloatArray features = UnitVector(128, 1);
  struct Case {
    FaceNetOptions::CompressionMethod method;
    uint32_t size, body_size;
  };
  // For 128 values, BYTE's one byte each gives a 128-byte body and 148 in all; NONE's four bytes
  // each give 512 and 532.
  for (const Case& c : {Case{FaceNetOptions::BYTE, 148, 128},
                        Case{FaceNetOptions::NONE, 532, 512}}) {
    const absl::StatusOr<std::string> face_template =
        ToFaceSDKTemplate(features, c.method);
    ASSERT_TRUE(face_template.ok()) << face_template.status();
    ASSERT_EQ(face_template->size(), c.size);
    EXPECT_EQ(Word(*face_template, 0), c.size);
    EXPECT_EQ(Word(*face_template, 1), 0x0042E008u);
    EXPECT_EQ(Word(*face_template, 2), 0u);
    EXPECT_EQ(Word(*face_template, 3), c.body_size);
    // The checksum word brings the sum of all words to 0xFFFFFFFF.
    EXPECT_EQ(GetChecksum(*face_template), 0xFFFFFFFFu);
  }
}

TEST(FaceTemplateTest, RoundTrips) {
  const FeatureFloatArray features = UnitVector(128, 2);
  const absl::StatusOr<FeatureFloatArray> exact = ToFeatureFloatArray(
      FaceNetOptions::NONE, *ToFaceSDKTemplate(features, FaceNetOptions::NONE));
  ASSERT_TRUE(exact.ok());
  // NONE copies the float bits, so the round trip is exact.
  EXPECT_EQ(exact->ShortDebugString(), features.ShortDebugString());

  const absl::StatusOr<FeatureFloatArray> quantised = ToFeatureFloatArray(
      FaceNetOptions::BYTE, *ToFaceSDKTemplate(features, FaceNetOptions::BYTE));
  ASSERT_TRUE(quantised.ok());
  ASSERT_EQ(quantised->values_size(), 128);
  float sqr_norm = 0;
  for (int i = 0; i < 128; ++i) {
    // Rounding moves each value by at most 1/256, and renormalising shifts it further; the test
    // allows 1/128.
    EXPECT_NEAR(quantised->values(i), features.values(i), 1.0f / 128) << i;
    sqr_norm += quantised->values(i) * quantised->values(i);
  }
  // Dequantised values are renormalised, so the squared norm returns to 1.
  EXPECT_NEAR(sqr_norm, 1.0f, 1e-5f);
}

TEST(FaceTemplateTest, QuantisationRoundsAndClamps) {
  struct Case {
    std::vector<float> values;
    std::vector<signed char> want;
  };
  for (const Case& c : {
           // 0.5 × 128 = 64 exactly. 1.0 gives 128, clamped to 127; -1.0 gives -128, which needs
           // no clamp. 0.6 → 76.8 → 77 and -0.8 → -102.4 → -102.
           Case{{0.5f, 0.5f, 0.5f, 0.5f}, {64, 64, 64, 64}},
           Case{{1.0f}, {127}},
           Case{{-1.0f}, {-128}},
           Case{{0.6f, -0.8f}, {77, -102}},
       }) {
    std::vector<signed char> out(c.values.size());
    ASSERT_TRUE(FixedByteQuantizedCompress(c.values, out.data()).ok());
    EXPECT_EQ(out, c.want);
  }
}

TEST(FaceTemplateTest, BadInputsAreErrors) {
  FeatureFloatArray not_unit;
  // Squared norm 0.25, far outside 1 ± 0.01.
  not_unit.add_values(0.5f);
  EXPECT_EQ(ToFaceSDKTemplate(not_unit, FaceNetOptions::BYTE).status().code(),
            absl::StatusCode::kInvalidArgument);
  // NONE accepts any norm, but an empty vector leaves no body.
  EXPECT_EQ(ToFaceSDKTemplate(FeatureFloatArray(), FaceNetOptions::NONE)
                .status()
                .code(),
            absl::StatusCode::kInvalidArgument);
  const absl::Status unknown =
      ToFaceSDKTemplate(UnitVector(4, 3), FaceNetOptions::UNKNOWN).status();
  EXPECT_EQ(unknown.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(unknown.message(), "Unknown compression method: UNKNOWN");
  // The method is rejected before the template is read, so its 24 zero bytes play no part.
  EXPECT_EQ(ToFeatureFloatArray(FaceNetOptions::UNKNOWN, std::string(24, '\0'))
                .status()
                .message(),
            "Unsupported compression method: UNKNOWN");
}

TEST(FaceTemplateTest, ZeroBodyStaysZeroAndBadTemplatesHoldNothing) {
  // AddFaceSDKHeader checks only the size, so eight zero bytes make a template though they are not
  // a unit vector.
  const std::string zeros = AddFaceSDKHeader(std::string(8, '\0'));
  const absl::StatusOr<FeatureFloatArray> features =
      ToFeatureFloatArray(FaceNetOptions::BYTE, zeros);
  ASSERT_TRUE(features.ok());
  ASSERT_EQ(features->values_size(), 8);
  // Squared norm 0 skips the renormalisation, so the values stay 0 instead of being divided by
  // zero.
  for (float v : features->values()) EXPECT_EQ(v, 0.0f);

  const absl::StatusOr<FeatureFloatArray> truncated =
      ToFeatureFloatArray(FaceNetOptions::BYTE, zeros.substr(0, 21));
  ASSERT_TRUE(truncated.ok());
  EXPECT_EQ(truncated->values_size(), 0);
}

TEST(FaceTemplateTest, HeaderRefusesBadSizes) {
  // Collects the logged lines so the refusal messages can be compared in order.
  korvel::testing::LogCapture capture;
  EXPECT_EQ(AddFaceSDKHeader(std::string(6, 'x')), "");
  EXPECT_EQ(AddFaceSDKHeader(""), "");
  // 20 bytes is a header with no body, which is refused; 22 is not a multiple of 4.
  EXPECT_EQ(RemoveFaceSDKHeader(std::string(20, 'x')), "");
  EXPECT_EQ(RemoveFaceSDKHeader(std::string(22, 'x')), "");
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{"Invalid template body size 6",
                                      "Invalid template body size 0",
                                      "Invalid face template size 20",
                                      "Invalid face template size 22"}));
  // Only the sizes are checked, so a header of 'h' bytes is cut off just the same.
  EXPECT_EQ(RemoveFaceSDKHeader(std::string(20, 'h') + "body"), "body");
}

TEST(FaceTemplateTest, ChecksumCountsWholeWordsOnly) {
  // 1 + 2 = 3.
  EXPECT_EQ(GetChecksum(std::string("\x01\x00\x00\x00\x02\x00\x00\x00", 8)),
            3u);
  // 0xFFFFFFFF + 2 wraps to 1, and the ninth byte makes no whole word, so it is ignored.
  EXPECT_EQ(GetChecksum(std::string("\xff\xff\xff\xff\x02\x00\x00\x00\x07", 9)),
            1u);
}

TEST(FaceDistanceTest, KnownVectors) {
  const std::vector<signed char> half(4, 64);          // dot with itself 16384
  const std::vector<signed char> minus_half(4, -64);
  const std::vector<signed char> small(3, 10);
  struct Case {
    const signed char* a;
    const signed char* b;
    int n;
    float want;
  };
  // Opposite halves dot to -16384, giving 4. Three bytes of 10 dot to 300. With n = 0 the dot is
  // 0, giving 2.
  for (const Case& c : {
           Case{half.data(), half.data(), 4, 0.0f},
           Case{half.data(), minus_half.data(), 4, 4.0f},
           Case{small.data(), small.data(), 3, 2.0f - 2.0f * 300 / 16384},
           Case{half.data(), half.data(), 0, 2.0f},
       }) {
    EXPECT_FLOAT_EQ(FixedByteQuantizedDistanceFast(c.a, c.b, c.n), c.want);
    EXPECT_FLOAT_EQ(FixedByteQuantizedDistance(c.a, c.b, c.n), c.want);
  }
}

TEST(FaceDistanceTest, FastKernelMatchesTheReference) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> byte(-128, 127);
  // Lengths 1 and 15 run only the tail, 16 and 32 only whole blocks, and 17 and 31 both.
  for (int n : {1, 15, 16, 17, 31, 32, 100, 128, 1000}) {
    std::vector<signed char> a(n), b(n);
    for (int i = 0; i < n; ++i) {
      a[i] = static_cast<signed char>(byte(random));
      b[i] = static_cast<signed char>(byte(random));
    }
    // Exact equality, not nearness: the kernels must agree bit for bit.
    EXPECT_EQ(FixedByteQuantizedDistanceFast(a.data(), b.data(), n),
              FixedByteQuantizedDistance(a.data(), b.data(), n))
        << n;
    // Extremes everywhere exercise the widest products.
    std::vector<signed char> low(n, -128);
    // -128 × -128 = 16384 per byte, so madd's pair sums reach 32768 and n = 1000 gives 16,384,000.
    // All of these fit in 32 bits.
    EXPECT_EQ(FixedByteQuantizedDistanceFast(low.data(), low.data(), n),
              FixedByteQuantizedDistance(low.data(), low.data(), n))
        << n;
  }
}

}  // namespace
}  // namespace albumen_vision_facenet
