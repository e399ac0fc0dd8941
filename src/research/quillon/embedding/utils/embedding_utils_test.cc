/*
 * Tests the face signature helpers on signatures built by FaceSignatureOf from test directions.
 * They cover header resolution for combinations of version, explicit header size and compression,
 * as well as normalisation, summing with and without headers, and the rate-based mean update with
 * its error cases.
 */
#include "research/quillon/embedding/utils/embedding_utils.h"

#include <cmath>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "research/quillon/framework/identify/testing/collection_builders.h"

namespace quillon {
namespace {

using ::quillon::testing::Direction;
using ::quillon::testing::FaceSignatureOf;
using ::testing::HasSubstr;

constexpr int kSize = 128;

TEST(ResolveFaceSignatureHeaderSizeTest, Table) {
  struct Case {
    int bytes;
    FaceSignature::Version version;  // UNKNOWN_VERSION: unset
    int template_header_size;        // -1: unset
    FaceSignature::CompressionMethod method;
    int want;  // -1: OUT_OF_RANGE
  };
  const auto kNoVersion = FaceSignature::UNKNOWN_VERSION;
  for (const Case& c : {
           // Traces: 128 with the mobile version gives 0 + 128. 148 with FACENET_8 gives 20 + 128,
           // and 532 with NONE gives 20 + 512. With nothing set, 150 − 128 = 22 and 532 − 512 =
           // 20. An explicit 4 plus 128 makes 132. 100 bytes leaves −28, the mobile version with
           // 148 bytes gives 0 + 128 ≠ 148, and a declared 20 with 100 bytes gives 148 ≠ 100.
           Case{128, FaceSignature::FACENET_MOBILE_V1_8BITS, -1,
                FaceSignature::BYTE, 0},
           Case{148, FaceSignature::FACENET_8, -1, FaceSignature::BYTE, 20},
           Case{532, FaceSignature::FACENET_8, -1, FaceSignature::NONE, 20},
           Case{150, kNoVersion, -1, FaceSignature::BYTE, 22},
           Case{532, kNoVersion, -1, FaceSignature::NONE, 20},
           Case{132, kNoVersion, 4, FaceSignature::BYTE, 4},
           Case{100, kNoVersion, -1, FaceSignature::BYTE, -1},
           Case{148, FaceSignature::FACENET_MOBILE_V1_8BITS, -1,
                FaceSignature::BYTE, -1},
           Case{100, kNoVersion, 20, FaceSignature::BYTE, -1},
       }) {
    FaceSignature signature;
    // Only the length of the bytes is read, so their content does not matter.
    signature.set_signature(std::string(c.bytes, '\1'));
    // Leaving the version unset matters, because any set version other than the mobile one selects
    // the 20-byte rule.
    if (c.version != kNoVersion) signature.set_converter_version(c.version);
    if (c.template_header_size >= 0) {
      signature.set_template_header_size(c.template_header_size);
    }
    signature.set_compression_method(c.method);
    // The −7 start shows that the output is written on success.
    int header_size = -7;
    absl::Status status =
        ResolveFaceSignatureHeaderSize(signature, kSize, &header_size);
    if (c.want < 0) {
      EXPECT_EQ(status.code(), absl::StatusCode::kOutOfRange) << c.bytes;
      // The message reports the body size: 128 × 4 = 512 for NONE and 128 for BYTE.
      const int body = c.method == FaceSignature::NONE ? 512 : 128;
      EXPECT_EQ(status.message(),
                "Method only supports signatures of length " +
                    std::to_string(body));
    } else {
      ASSERT_TRUE(status.ok()) << status;
      EXPECT_EQ(header_size, c.want) << c.bytes;
    }
  }
}

TEST(ResolveFaceSignatureHeaderSizeTest, NoBytesIsAnError) {
  int header_size = 0;
  absl::Status status =
      ResolveFaceSignatureHeaderSize(FaceSignature(), kSize, &header_size);
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  // RET_CHECK puts the text of the failed condition into its message.
  EXPECT_THAT(status.message(), HasSubstr("signature.has_signature()"));
}

TEST(NormalizeTest, ScalesToUnitLengthAndRefusesZero) {
  FeatureFloatArray values;
  // A 3-4-5 triangle: the norm is 5, so the values become 0.6 and 0.8.
  values.add_values(3);
  values.add_values(4);
  ASSERT_TRUE(Normalize(&values).ok());
  EXPECT_FLOAT_EQ(values.values(0), 0.6f);
  EXPECT_FLOAT_EQ(values.values(1), 0.8f);

  FeatureFloatArray zeros;
  zeros.add_values(0);
  zeros.add_values(0);
  absl::Status status = Normalize(&zeros);
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  EXPECT_THAT(status.message(), HasSubstr("norm > 0"));
  // A refused vector keeps its values.
  EXPECT_EQ(zeros.values(0), 0);
}

TEST(AccumulateFaceMeanEmbeddingTest, SumsTemplatesWithOrWithoutHeader) {
  FeatureFloatArray sum;
  // A signature without bytes neither adds anything nor sets the length of the sum.
  ASSERT_TRUE(AccumulateFaceMeanEmbedding(FaceSignature(), kSize, &sum).ok());
  EXPECT_TRUE(sum.values().empty());
  ASSERT_TRUE(
      AccumulateFaceMeanEmbedding(FaceSignatureOf(Direction(0)), kSize, &sum)
          .ok());
  // A headerless signature is added to a sum started from one with a header.
  ASSERT_TRUE(AccumulateFaceMeanEmbedding(
                  FaceSignatureOf(Direction(1), /*with_header=*/false), kSize,
                  &sum)
                  .ok());
  // The test expects each of the two directions to contribute 1 at its own index, with every other
  // value left at 0.
  ASSERT_EQ(sum.values_size(), kSize);
  EXPECT_NEAR(sum.values(0), 1.0, 1e-6);
  EXPECT_NEAR(sum.values(1), 1.0, 1e-6);
  EXPECT_EQ(sum.values(2), 0);
}

TEST(AccumulateFaceMeanEmbeddingTest, DifferentValueCountsAreAnError) {
  FeatureFloatArray sum;
  // A one-value sum cannot take a 128-value signature.
  sum.add_values(1);
  EXPECT_EQ(
      AccumulateFaceMeanEmbedding(FaceSignatureOf(Direction(0)), kSize, &sum)
          .code(),
      absl::StatusCode::kInternal);
}

TEST(UpdateFaceMeanEmbeddingTest, MovesTheMeanByTheRate) {
  for (bool with_header : {true, false}) {
    FaceSignature mean = FaceSignatureOf(Direction(0), with_header);
    const FaceSignature embedding = FaceSignatureOf(Direction(1), with_header);
    ASSERT_TRUE(UpdateFaceMeanEmbedding(embedding, 0.5, kSize, &mean).ok());
    // 148 is 20 header bytes plus 128 body bytes, and the result keeps the mean's header form.
    EXPECT_EQ(mean.signature().size(), with_header ? 148u : 128u);
    // Half-way between two orthogonal unit vectors: cosine 1/sqrt(2) to
    // each, so the similarity is about (1 + 0.707) / 2.
    FaceSignature expected =
        FaceSignatureOf(Direction(0, 1, std::sqrt(0.5)), with_header);
    // The comparison is byte for byte, so the blended and renormalised mean must quantise exactly
    // like the expected direction.
    EXPECT_EQ(mean.signature(), expected.signature());
  }
}

TEST(UpdateFaceMeanEmbeddingTest, MismatchedSignaturesAreErrors) {
  FaceSignature mean = FaceSignatureOf(Direction(0));
  FaceSignature other_version = FaceSignatureOf(Direction(1));
  // The versions differ, so the update fails at its first check, before any header is resolved.
  other_version.set_converter_version(FaceSignature::FACENET_9);
  absl::Status status =
      UpdateFaceMeanEmbedding(other_version, 0.5, kSize, &mean);
  EXPECT_THAT(status.message(),
              HasSubstr("embedding.converter_version() == "
                        "mean_embedding->converter_version()"));

  FaceSignature headerless = FaceSignatureOf(Direction(1), false);
  // The version is set to match the mean so that only the header sizes differ, 0 here against the
  // mean's resolved size.
  headerless.set_converter_version(FaceSignature::FACENET_8);
  headerless.set_template_header_size(0);
  status = UpdateFaceMeanEmbedding(headerless, 0.5, kSize, &mean);
  EXPECT_THAT(status.message(), HasSubstr("header_size == header_size_mean"));
  // A failed update leaves the mean's stored bytes unchanged.
  EXPECT_EQ(mean.signature(), FaceSignatureOf(Direction(0)).signature());
}

}  // namespace
}  // namespace quillon
