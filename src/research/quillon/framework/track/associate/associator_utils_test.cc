/*
 * Table tests of each helper, built from FaceAt and Box, which take inclusive corner coordinates.
 * They check exact values traced from the formulas, the error codes, and the order in which guards
 * fire. Each table pairs its inputs with the value the helpers must return.
 */
#include "research/quillon/framework/track/associate/associator_utils.h"

#include <cmath>
#include <optional>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "research/quillon/framework/track/testing/detection_builders.h"

namespace quillon {
namespace {

using ::quillon::testing::Box;
using ::quillon::testing::FaceAt;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The detection is taken by value, so the caller's copy keeps no source width.
Detection WithSourceWidth(Detection detection, int width) {
  detection.mutable_provenance()->set_source_detection_width(width);
  return detection;
}

TEST(GetBaselineSizeTest, Table) {
  // Inclusive corners, so x from 0 to 39 is 40 pixels wide.
  const Detection face40 = FaceAt(0, Box(0, 0, 39, 19));  // 40 x 20
  const Detection face60 = FaceAt(0, Box(0, 0, 59, 79));  // 60 x 80
  struct Case {
    Detection a;
    Detection b;
    bool use_minimum;
    double width;
    double height;
  };
  // Box sizes decide unless a source width exists. The means are (40 + 60) / 2 = 50 and (20 + 80)
  // / 2 = 50. With source widths the height is half the chosen width: 80 gives 40 and 100 gives
  // 50.
  const Case cases[] = {
      {face40, face60, true, 40, 20},
      {face40, face60, false, 50, 50},
      {WithSourceWidth(face40, 80), WithSourceWidth(face60, 120), true, 80, 40},
      {WithSourceWidth(face40, 80), WithSourceWidth(face60, 120), false, 100,
       50},
      // One source width decides alone.
      {face40, WithSourceWidth(face60, 120), true, 120, 60},
      {face40, WithSourceWidth(face60, 120), false, 120, 60},
  };
  for (const Case& c : cases) {
    // The -1 values show whether the function wrote its outputs.
    double width = -1;
    double height = -1;
    ASSERT_TRUE(GetBaselineSize(c.a, c.b, c.use_minimum, &width, &height).ok());
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
  }
}

TEST(GetBaselineSizeTest, RefusesDetectionWithoutKindOrWithInvertedBox) {
  double width = -1;
  double height = -1;
  // An empty Detection has no kind. The error must carry the Quillon prefix and the box lookup's
  // own message.
  const absl::Status no_kind = GetBaselineSize(
      Detection(), FaceAt(0, Box(0, 0, 9, 9)), false, &width, &height);
  EXPECT_EQ(no_kind.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_THAT(std::string(no_kind.message()), StartsWith("QuillonError: "));
  EXPECT_THAT(no_kind.message(), HasSubstr("Unknown detection type."));

  // Box(10, 0, 0, 9) runs from x 10 back to 0. Checking width afterwards proves the outputs stay
  // untouched on failure.
  const absl::Status inverted =
      GetBaselineSize(FaceAt(0, Box(10, 0, 0, 9)), FaceAt(0, Box(0, 0, 9, 9)),
                      true, &width, &height);
  EXPECT_EQ(inverted.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(width, -1);
}

// The cases step through the polynomial branch below the neutral point, the meeting point, and the
// exponential branch above it.
TEST(DifferenceLikelihoodTest, Table) {
  struct Case {
    double difference;
    double neutral;
    double want;
  };
  // Neutral likelihood 0.5, shapers 3 and 5.
  const Case cases[] = {
      {0, 20, 1},
      {10, 20, 1 - 0.5 * 0.125},
      {20, 20, 0.5},
      {30, 20, 0.5 * std::exp(-2.5)},
      {40, 20, 0.5 * std::exp(-5)},
      {60, 30, 0.5 * std::exp(-5)},
  };
  // Example: d 30 and n 20 give d / n = 1.5, so 0.5 * exp(-5 * 0.5) = 0.5 * exp(-2.5). The last
  // two cases show that only the ratio counts.
  for (const Case& c : cases) {
    const absl::StatusOr<double> likelihood =
        DifferenceLikelihood(c.difference, c.neutral, 0.5, 3, 5);
    ASSERT_TRUE(likelihood.ok());
    EXPECT_NEAR(*likelihood, c.want, 1e-12) << c.difference;
  }
  // A rough magnitude check: 0.5 * e^-5 is about 0.00337.
  EXPECT_NEAR(*DifferenceLikelihood(40, 20, 0.5, 3, 5), 0.0034, 5e-5);
}

TEST(DifferenceLikelihoodTest, ZeroNeutralDifferenceIsAnError) {
  // RET_CHECK reports the failed condition text, which is what the substring match relies on.
  const absl::StatusOr<double> likelihood =
      DifferenceLikelihood(1, 0, 0.5, 3, 5);
  EXPECT_EQ(likelihood.status().code(), absl::StatusCode::kInternal);
  EXPECT_THAT(likelihood.status().message(),
              HasSubstr("neutral_difference != 0"));
}

TEST(DifferenceLikelihoodTest, NegativeOrNanDifferenceIsAnError) {
  // NaN fails d >= 0 just as -1 does.
  for (double difference : {-1.0, std::nan("")}) {
    EXPECT_EQ(DifferenceLikelihood(difference, 20, 0.5, 3, 5).status().code(),
              absl::StatusCode::kInternal)
        << difference;
  }
}

TEST(NeutralPointPowerTest, Table) {
  struct Case {
    double x;
    double neutral;
    std::optional<double> want;  // nullopt: an error
  };
  // x equal to neutral always gives 0.5. Because 0.49 is 0.7^2, that case works out to 0.5^2 =
  // 0.25. Neutral 0, 1 and 1.5 lie outside (0, 1).
  const Case cases[] = {
      {0.7, 0.7, 0.5},
      {0.25, 0.25, 0.5},
      {1, 0.7, 1},
      {0, 0.7, 0},
      {0.49, 0.7, std::pow(0.49, std::log(0.5) / std::log(0.7))},
      {-1, 0.7, std::nullopt},  // an undetermined similarity
      {0.5, 0, std::nullopt},
      {0.5, 1, std::nullopt},
      {0.5, 1.5, std::nullopt},
      {std::nan(""), 0.7, std::nullopt},
  };
  for (const Case& c : cases) {
    const absl::StatusOr<double> value = NeutralPointPower(c.x, c.neutral);
    if (!c.want.has_value()) {
      EXPECT_EQ(value.status().code(), absl::StatusCode::kInternal)
          << c.x << " " << c.neutral;
      continue;
    }
    ASSERT_TRUE(value.ok()) << c.x << " " << c.neutral;
    EXPECT_NEAR(*value, *c.want, 1e-12) << c.x << " " << c.neutral;
  }
}

TEST(DistanceSigmoidTest, ExactlyZeroDistanceScoresOne) {
  // Exactly zero short-circuits to 1, while 1e-9 already follows the curve. At 2.5 the exponent is
  // (2.5 - 0.5) * 10 = 20.
  EXPECT_EQ(DistanceSigmoid(0, 0.5, 10), 1);
  EXPECT_NEAR(DistanceSigmoid(1e-9, 0.5, 10), 1 / (1 + std::exp(-5)), 1e-8);
  EXPECT_NEAR(DistanceSigmoid(0.5, 0.5, 10), 0.5, 1e-12);
  EXPECT_NEAR(DistanceSigmoid(2.5, 0.5, 10), 1 / (1 + std::exp(20)), 1e-15);
}

TEST(HallucinationFactorTest, Table) {
  struct Case {
    Detection::Provenance::DetectionSourceType source;
    double want;
  };
  // Only the pose-derived and anchor sources are down-weighted; the other three keep factor 1.
  const Case cases[] = {
      {Detection::Provenance::HALLUCINATED_FROM_PERSON_POSE, 0.1},
      {Detection::Provenance::TRACKING_ANCHOR, 0.1},
      {Detection::Provenance::DETECTOR, 1},
      {Detection::Provenance::PROVENANCE_UNKNOWN, 1},
      {Detection::Provenance::EXTRAPOLATOR, 1},
  };
  const Detection plain = FaceAt(0, Box(0, 0, 9, 9));
  // Each case is tried in both argument orders, because either detection alone triggers the
  // factor.
  for (const Case& c : cases) {
    Detection marked = plain;
    marked.mutable_provenance()->set_detection_source_type(c.source);
    EXPECT_EQ(HallucinationFactor(plain, marked, 0.1), c.want) << c.source;
    EXPECT_EQ(HallucinationFactor(marked, plain, 0.1), c.want) << c.source;
  }
  EXPECT_EQ(HallucinationFactor(plain, plain, 0.1), 1);
}

TEST(MotionCompensatedDistanceTest, TheNearerOfTheMovedAndTheStillBoxCounts) {
  // Boxes 20 wide, 100 pixels apart: 5 baseline widths.
  const Detection first = FaceAt(1'000'000, Box(100, 0, 119, 19));
  Detection second = FaceAt(0, Box(0, 0, 19, 19));
  struct Case {
    float speed_x;
    double want;
  };
  // One second apart: a speed of 100 pixels per second lands on the first
  // box; moving away leaves the still distance.
  for (const Case& c :
       {Case{0, 5}, Case{100, 0}, Case{60, 2}, Case{-100, 5}, Case{1e30f, 5}}) {
    second.mutable_speed()->set_x(c.speed_x);
    const absl::StatusOr<double> distance = MotionCompensatedDistance(
        first, first.face_detection().bounding_box(), second,
        second.face_detection().bounding_box());
    ASSERT_TRUE(distance.ok());
    EXPECT_NEAR(*distance, c.want, 1e-12) << c.speed_x;
  }
}

TEST(MotionCompensatedDistanceTest, MovesByWholePixelsRoundedAwayFromZero) {
  // Speed 50 px/s over 0.01 s is half a pixel: rounded to 1.
  const Detection first = FaceAt(10'000, Box(1, 0, 1, 0));
  Detection second = FaceAt(0, Box(0, 0, 0, 0));
  second.mutable_speed()->set_x(50);
  const absl::StatusOr<double> distance =
      MotionCompensatedDistance(first, first.face_detection().bounding_box(),
                                second, second.face_detection().bounding_box());
  ASSERT_TRUE(distance.ok());
  EXPECT_EQ(*distance, 0);
}

TEST(SizeSimilarityTest, AreaRatioAtTheNeutralPointScoresHalf) {
  // The areas are 100 and 400, a ratio of 0.25, which equals the neutral value; equal boxes give a
  // ratio of 1 and score 1.
  const Detection small = FaceAt(0, Box(0, 0, 9, 9));
  const Detection large = FaceAt(0, Box(0, 0, 19, 19));
  EXPECT_NEAR(*SizeSimilarity(small, large, 0.25), 0.5, 1e-12);
  EXPECT_NEAR(*SizeSimilarity(large, small, 0.25), 0.5, 1e-12);
  EXPECT_NEAR(*SizeSimilarity(small, small, 0.25), 1, 1e-12);
}

TEST(CheckDetectionKindsTest, DifferentKindsBeforeWrongKind) {
  const Detection face = FaceAt(0, Box(0, 0, 9, 9));
  const Detection person = testing::PersonAt(0, Box(0, 0, 9, 9));
  // The face matches `expected`, yet the mixed-kind message wins.
  const absl::Status mixed =
      CheckDetectionKinds(face, person, Detection::kFaceDetection, "faces");
  EXPECT_EQ(mixed.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(mixed.message(),
            "Detections of different types cannot be compared.");
  const absl::Status wrong =
      CheckDetectionKinds(person, person, Detection::kFaceDetection, "faces");
  EXPECT_EQ(wrong.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(wrong.message(), "faces");
  EXPECT_TRUE(
      CheckDetectionKinds(face, face, Detection::kFaceDetection, "faces").ok());
}

}  // namespace
}  // namespace quillon
