/*
 * Exercises the exemplar helpers: the single score of a vector of values, similarity between byte,
 * float and Vintrel embeddings, face signature matching, and how UpdateExemplars keeps discovered
 * faces and the iconic face under the BEST and RANDOM methods before exemplar sets are compared.
 * Unit builds quantized int8 signatures after a zero header, and Face builds a face detection with
 * a thumbnail and an optional quality score and signature. Each test feeds these into the
 * functions under test and checks the returned values or statuses.
 */
#include "research/quillon/framework/util/exemplar_utils.h"

#include <cmath>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "korvel/framework/testing/log_capture.h"

namespace quillon {
namespace {

using ::testing::HasSubstr;

// A unit vector of `n` components stored as int8 bytes of 128 times each
// component (clamped to 127), after `header` zero bytes.
std::string Unit(const std::vector<double>& v, int header = 20) {
  // The squared length is summed first, so each component is scaled by 128 over the vector's
  // length. A component equal to the whole length gives 128, which fmin clamps to 127 so it fits
  // int8. Unit({1, 0}) is 20 zero bytes, then 127 and 0.
  double norm = 0;
  for (double x : v) norm += x * x;
  std::string bytes(header, '\0');
  for (double x : v) {
    bytes.push_back(static_cast<char>(
        static_cast<int8_t>(std::fmin(127, std::round(128 * x / std::sqrt(norm))))));
  }
  return bytes;
}

// A negative `quality` leaves the quality score unset, and an empty `signature` leaves the
// signature unset, which MatchFaces then refuses.
Detection Face(double confidence, const std::string& signature,
               double quality = -1) {
  Detection d;
  FaceDetection* face = d.mutable_face_detection();
  face->set_detection_confidence(confidence);
  face->set_thumbnail("jpeg");
  if (quality >= 0) face->set_quality_score(quality);
  if (!signature.empty()) face->mutable_signature()->set_signature(signature);
  return d;
}

// The expected values are the mean of the largest ceil(sqrt(n)) values. For four values that is
// 0.9 and 0.7, giving 0.8; for seven it is 7, 6 and 5, giving 6.
TEST(ExemplarUtilsTest, WeightedSingleScoreAveragesTheBestRootN) {
  EXPECT_DOUBLE_EQ(ComputeWeightedSingleScoreFromVector({}), 0);
  EXPECT_DOUBLE_EQ(ComputeWeightedSingleScoreFromVector({0.3}), 0.3);
  EXPECT_DOUBLE_EQ(ComputeWeightedSingleScoreFromVector({0.9, 0.1, 0.5, 0.7}),
                   0.8);
  EXPECT_DOUBLE_EQ(
      ComputeWeightedSingleScoreFromVector({1, 2, 3, 4, 5, 6, 7}), 6);
}

TEST(ExemplarUtilsTest, EmbeddingSimilarity) {
  const std::string a = Unit({1, 0, 0, 0});
  const std::string b = Unit({0, 1, 0, 0});
  struct Case {
    const char* name;
    std::string x;
    std::string y;
    double want;
    double tolerance;
  };
  // Identical inputs only reach about 1 because 128 was clamped to 127. Mismatched lengths and
  // inputs with nothing after the 20-byte header are expected to give exactly -1, and orthogonal
  // vectors 0.5.
  const Case cases[] = {
      {"identical", a, a, 1.0, 0.01},
      {"orthogonal", a, b, 0.5, 1e-9},
      {"lengths differ", a, a + "x", -1, 0},
      {"header only", std::string(20, 'a'), std::string(20, 'a'), -1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(ComputeEmbeddingSimilarity(c.x, c.y), c.want, c.tolerance)
        << c.name;
  }
  // A negative header size is expected to give -1 as well.
  EXPECT_EQ(ComputeCompressedEmbeddingSimilarity(a, a, FaceSignature::BYTE, -4),
            -1);
}

// With the NONE converter and a header of 0, the bytes are raw floats, and orthogonal unit vectors
// again give 0.5.
TEST(ExemplarUtilsTest, FloatEmbeddingsCompareBySquaredDistance) {
  const float x[] = {1, 0};
  const float y[] = {0, 1};
  const std::string a(reinterpret_cast<const char*>(x), sizeof(x));
  const std::string b(reinterpret_cast<const char*>(y), sizeof(y));
  EXPECT_DOUBLE_EQ(
      ComputeCompressedEmbeddingSimilarity(a, b, FaceSignature::NONE, 0), 0.5);
}

TEST(ExemplarUtilsTest, SignaturesOfDifferentHeaderSizesGiveMinusOne) {
  FaceSignature a;
  FaceSignature b;
  // `a` has no header bytes and a converter version, while `b` keeps the 20-byte header and sets
  // none. The call still succeeds, yields -1 and is expected to log exactly two lines.
  a.set_signature(Unit({1, 0}, 0));
  a.set_converter_version(FaceSignature::FACENET_MOBILE_V1_8BITS);
  b.set_signature(Unit({1, 0}));
  korvel::testing::LogCapture capture;
  double similarity = 0;
  ASSERT_TRUE(MatchFaceSignatures(a, b, &similarity).ok());
  EXPECT_EQ(similarity, -1);
  EXPECT_EQ(capture.lines().size(), 2u);
}

TEST(ExemplarUtilsTest, FacesWithoutSignaturesDoNotMatch) {
  // One face without a signature is enough for INVALID_ARGUMENT.
  const absl::StatusOr<double> score =
      MatchFaces(Face(0.9, "").face_detection(),
                 Face(0.9, Unit({1})).face_detection());
  EXPECT_EQ(score.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(score.status().message(), "Faces do not have embeddings.");
}

TEST(ExemplarUtilsTest, VintrelSimilarity) {
  const auto vintrel = [](std::vector<float> v, int version = 1) {
    Vintrel out;
    out.set_version(version);
    for (float x : v) out.add_embedding(x);
    return out;
  };
  // Scaling one vector does not matter: {1, 0} against {2, 0} gives 1, and orthogonal vectors give
  // 0.5.
  EXPECT_DOUBLE_EQ(*ComputeVintrelSimilarity(vintrel({1, 0}), vintrel({0, 1})),
                   0.5);
  EXPECT_DOUBLE_EQ(*ComputeVintrelSimilarity(vintrel({1, 0}), vintrel({2, 0})),
                   1);
  // Differing versions, differing lengths and an all-zero vector each give INTERNAL, with the
  // tuple's word in the message.
  for (const auto& [a, b, text] :
       {std::tuple(vintrel({1, 0}), vintrel({1, 0}, 2), "versions"),
        std::tuple(vintrel({1, 0}), vintrel({1, 0, 0}), "sizes"),
        std::tuple(vintrel({0, 0}), vintrel({1, 0}), "norm")}) {
    const absl::StatusOr<double> score = ComputeVintrelSimilarity(a, b);
    EXPECT_EQ(score.status().code(), absl::StatusCode::kInternal) << text;
    EXPECT_THAT(score.status().message(), HasSubstr(text));
  }
}

TEST(ExemplarUtilsTest, BestSelectionKeepsTheStrictlyBetterFace) {
  ExemplarSelectionParams params;
  params.set_selection_method(ExemplarSelectionParams::BEST);
  params.set_max_discovered_faces(1);
  absl::BitGen gen;
  Exemplars exemplars;
  // With room for one face, a second face of equal confidence 0.6 does not replace the first, but
  // 0.8 does, and that confidence becomes the stored quality. The seen count includes all three
  // calls.
  UpdateExemplars(Face(0.6, Unit({1})), false, params, &gen, &exemplars);
  UpdateExemplars(Face(0.6, Unit({0, 1})), false, params, &gen, &exemplars);
  ASSERT_EQ(exemplars.discovered_faces_size(), 1);
  EXPECT_EQ(exemplars.discovered_faces(0).detection().face_detection()
                .signature().signature(),
            Unit({1}));
  UpdateExemplars(Face(0.8, Unit({0, 1})), false, params, &gen, &exemplars);
  ASSERT_EQ(exemplars.discovered_faces_size(), 1);
  EXPECT_DOUBLE_EQ(exemplars.discovered_faces(0).quality(), 0.8f);
  EXPECT_EQ(exemplars.num_discovered_face_exemplars_seen(), 3);
}

TEST(ExemplarUtilsTest, ZeroCapacityKeepsNothingButCounts) {
  // Neither method keeps a face at zero capacity, but both count each call.
  for (auto method :
       {ExemplarSelectionParams::BEST, ExemplarSelectionParams::RANDOM}) {
    ExemplarSelectionParams params;
    params.set_selection_method(method);
    params.set_max_discovered_faces(0);
    absl::BitGen gen;
    Exemplars exemplars;
    UpdateExemplars(Face(0.6, Unit({1})), false, params, &gen, &exemplars);
    UpdateExemplars(Face(0.7, Unit({1})), false, params, &gen, &exemplars);
    EXPECT_EQ(exemplars.discovered_faces_size(), 0);
    EXPECT_EQ(exemplars.num_discovered_face_exemplars_seen(), 2);
  }
}

TEST(ExemplarUtilsTest, RandomSelectionKeepsAUniformSample) {
  ExemplarSelectionParams params;
  params.set_selection_method(ExemplarSelectionParams::RANDOM);
  params.set_max_discovered_faces(3);
  absl::BitGen gen;
  // Over many streams of 4, the 4th candidate is kept 3/4 of the time.
  int kept = 0;
  constexpr int kStreams = 4000;
  // Confidences run 0.6, 0.61, 0.62 and 0.63, so only the 4th face has a quality above 0.625. The
  // kept fraction over 4000 streams has a standard deviation of about 0.007, so 0.04 is nearly six
  // of them.
  for (int s = 0; s < kStreams; ++s) {
    Exemplars exemplars;
    for (int i = 0; i < 4; ++i) {
      UpdateExemplars(Face(0.6 + 0.01 * i, Unit({1})), false, params, &gen,
                      &exemplars);
    }
    ASSERT_EQ(exemplars.discovered_faces_size(), 3);
    for (const auto& e : exemplars.discovered_faces()) {
      if (e.quality() > 0.625) ++kept;
    }
  }
  EXPECT_NEAR(static_cast<double>(kept) / kStreams, 0.75, 0.04);
}

TEST(ExemplarUtilsTest, IconicFaceQualityIsTheQualityScore) {
  ExemplarSelectionParams params;
  absl::BitGen gen;
  Exemplars exemplars;
  // Without a quality score the confidence is compared but 0 is stored...
  UpdateExemplars(Face(0.7, ""), false, params, &gen, &exemplars);
  EXPECT_TRUE(exemplars.iconic_face().has_detection());
  EXPECT_EQ(exemplars.iconic_face().quality(), 0);
  // ... so the next qualifying face replaces it.
  UpdateExemplars(Face(0.6, "", 0.9), false, params, &gen, &exemplars);
  EXPECT_FLOAT_EQ(exemplars.iconic_face().quality(), 0.9f);
  // The iconic person is present but holds no detection after face updates.
  EXPECT_TRUE(exemplars.has_iconic_person());
  EXPECT_FALSE(exemplars.iconic_person().has_detection());
}

TEST(ExemplarUtilsTest, CompareExemplars) {
  ExemplarSelectionParams params;
  absl::BitGen gen;
  Exemplars a;
  Exemplars b;
  UpdateExemplars(Face(0.9, Unit({1, 0})), false, params, &gen, &a);
  UpdateExemplars(Face(0.9, Unit({0, 1})), false, params, &gen, &b);
  ExemplarComparisonParams comparison;
  // Each set holds one face orthogonal to the other's, so comparing the two sets gives 0.5, a set
  // with itself gives about 1, and a detection against `b` gives 0.5 again.
  EXPECT_NEAR(*CompareExemplars(a, b, comparison), 0.5, 1e-6);
  EXPECT_NEAR(*CompareExemplars(a, a, comparison), 1.0, 0.01);
  EXPECT_NEAR(*CompareDetectionToExemplars(Face(0.9, Unit({1, 0})), b,
                                           comparison),
              0.5, 1e-6);

  // Turning off discovered faces makes the same comparison fail with INTERNAL.
  comparison.set_use_discovered_faces(false);
  const absl::StatusOr<double> none = CompareExemplars(a, b, comparison);
  EXPECT_EQ(none.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(none.status().message(), "Exemplars could not be compared.");
}

}  // namespace
}  // namespace quillon
