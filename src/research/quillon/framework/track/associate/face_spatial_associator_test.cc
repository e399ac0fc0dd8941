/*
 * Checks FaceSpatialAssociator against hand-worked numbers: the default location and size weights,
 * time decay, the distance cutoff and the hallucination down-weight. A second test checks that the
 * location comes from the unclipped box and from the speed when a face has them. Each case builds
 * faces with the shared FaceAt and Box builders at microsecond timestamps. It compares the
 * returned (weight, weighted score) pair within a tight tolerance, so a change to any default in
 * the config proto shows up here.
 */
#include "research/quillon/framework/track/associate/face_spatial_associator.h"

#include <cmath>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "research/quillon/framework/track/testing/detection_builders.h"

namespace quillon {
namespace {

using ::quillon::testing::Box;
using ::quillon::testing::FaceAt;
using ::testing::DoubleNear;
using ::testing::Pair;

// An empty config still has the face_spatial_associator_config field set, so Create succeeds and
// dereferencing its StatusOr is sound; every value read is a proto field default.
std::unique_ptr<DetectionAssociator> MakeAssociator(
    const FaceSpatialAssociatorConfig& config = {}) {
  DetectionAssociatorConfig entry;
  *entry.mutable_face_spatial_associator_config() = config;
  return *FaceSpatialAssociator::Create(entry);
}

Detection Hallucinated(Detection detection) {
  detection.mutable_provenance()->set_detection_source_type(
      Detection::Provenance::HALLUCINATED_FROM_PERSON_POSE);
  return detection;
}

// Follows the location curve for distances in box sizes: Sigmoid(0.5) is exactly 0.5, and
// Sigmoid(3) is 1/(1+e^25), nearly zero.
double Sigmoid(double distance) {
  return 1 / (1 + std::exp((distance - 0.5) * 10));
}

TEST(FaceSpatialAssociatorTest, LocationAndSizeCues) {
  const auto associator = MakeAssociator();
  const Detection face = FaceAt(0, Box(0, 0, 19, 19));
  const double decay = std::exp(-1);  // 0.2 s at decay 5
  // Half the side: the area ratio 0.25 is the neutral ratio.
  const Detection small_at_centre = FaceAt(0, Box(5, 5, 14, 14));
  struct Case {
    const char* name;
    Detection other;
    double weight;
    double weighted_score;
  };
  // With the defaults each cue weighs 1, so a perfect match gives (2, 2). A quarter-area face at
  // the same centre scores 1 on location and 0.5 on size, giving 1 + 0.5.
  const Case cases[] = {
      {"same box", face, 2, 2},
      {"same centre, quarter area", small_at_centre, 2, 1 + 0.5},
      {"0.2 s later", FaceAt(200'000, Box(0, 0, 19, 19)), 2 * decay, 2 * decay},
      {"half a box apart", FaceAt(0, Box(10, 0, 29, 19)), 2, Sigmoid(0.5) + 1},
      // Beyond distance_cutoff (2 baselines) only the location counts.
      {"3 boxes apart", FaceAt(0, Box(60, 0, 79, 19)), 1, Sigmoid(3)},
      // The size weight is down-weighted, the location weight is not.
      {"hallucinated", Hallucinated(face), 1 + 0.1, 1 + 0.1},
  };
  for (const Case& c : cases) {
    const auto answer = associator->Associate(face, c.other);
    ASSERT_TRUE(answer.ok()) << c.name << ": " << answer.status();
    EXPECT_THAT(*answer, Pair(DoubleNear(c.weight, 1e-12),
                              DoubleNear(c.weighted_score, 1e-12)))
        << c.name;
  }
}

TEST(FaceSpatialAssociatorTest, UsesTheUnclippedBoxAndTheSpeed) {
  FaceSpatialAssociatorConfig config;
  config.set_size_weight(0);
  const auto associator = MakeAssociator(config);
  // Size weight 0 leaves only the location cue. The faces are 1 s apart, so the decay is e^-5, and
  // they are 100 px apart with 20 px boxes, which is 5 box sizes, so the score is e^-5 *
  // Sigmoid(5).
  const Detection face = FaceAt(1'000'000, Box(100, 0, 119, 19));
  Detection other = FaceAt(0, Box(0, 0, 19, 19));
  EXPECT_NEAR(associator->Associate(face, other)->second,
              std::exp(-5) * Sigmoid(5), 1e-15);
  // Clipped at the image edge; the unclipped box sits on the first face.
  *other.mutable_face_detection()->mutable_unclipped_bounding_box() =
      Box(100, 0, 119, 19);
  EXPECT_NEAR(associator->Associate(face, other)->second, std::exp(-5), 1e-15);
  other.mutable_face_detection()->clear_unclipped_bounding_box();
  // A speed of 100 px/s over the 1 s gap carries the earlier face's box 100 px onto the later one,
  // so the location score returns to 1.
  other.mutable_speed()->set_x(100);
  EXPECT_NEAR(associator->Associate(face, other)->second, std::exp(-5), 1e-15);
}

}  // namespace
}  // namespace quillon
