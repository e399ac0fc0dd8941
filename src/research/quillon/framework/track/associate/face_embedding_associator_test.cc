/*
 * Checks FaceEmbeddingAssociator on faces built with synthetic signatures and the default config.
 * It traces the score mapping, the distance gate, the confidence gate, the down-weighting of
 * anchors and the lack of time decay.
 */
#include "research/quillon/framework/track/associate/face_embedding_associator.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "research/quillon/framework/track/testing/detection_builders.h"

namespace quillon {
namespace {

using ::quillon::testing::Box;
using ::quillon::testing::FaceAt;
using ::testing::DoubleNear;
using ::testing::Pair;

// A 20-byte header and int8 components; four components of 64 make a unit
// embedding.
std::string Template(const std::vector<int>& body) {
  std::string bytes(20, '\0');
  for (int v : body) bytes.push_back(static_cast<char>(v));
  return bytes;
}

const std::vector<int> kUnit = {64, 64, 64, 64};
// Its dot product with kUnit is 0; the associator reports their similarity as 0.5.
const std::vector<int> kOrthogonal = {64, -64, 64, -64};

Detection Face(const Rect& box, const std::vector<int>& body) {
  Detection detection = FaceAt(0, box);
  detection.mutable_face_detection()->mutable_signature()->set_signature(
      Template(body));
  return detection;
}

// Create is dereferenced directly, so a failed Create ends the test.
std::unique_ptr<DetectionAssociator> MakeAssociator(
    const FaceEmbeddingAssociatorConfig& config = {}) {
  DetectionAssociatorConfig entry;
  *entry.mutable_face_embedding_associator_config() = config;
  return *FaceEmbeddingAssociator::Create(entry);
}

TEST(FaceEmbeddingAssociatorTest, ScoresTheSimilarityAroundItsNeutralPoint) {
  const auto associator = MakeAssociator();
  const Detection face = Face(Box(0, 0, 19, 19), kUnit);
  // Orthogonal embeddings have similarity 0.5, mapped with neutral point 0.7.
  const double orthogonal_score = std::pow(0.5, std::log(0.5) / std::log(0.7));
  struct Case {
    Detection other;
    double weight;
    double score;
  };
  // Half a face apart means centres 10 pixels apart over a baseline of 20, which is 0.5 and inside
  // the gate. The all-negative body scores 0. The two-component body differs in length from kUnit,
  // gets similarity -1, and so gives no opinion. The default weight seen here is 10.
  const Case cases[] = {
      {Face(Box(0, 0, 19, 19), kUnit), 10, 1},
      {Face(Box(10, 0, 29, 19), kUnit), 10, 1},  // half a face apart
      {Face(Box(0, 0, 19, 19), kOrthogonal), 10, orthogonal_score},
      {Face(Box(0, 0, 19, 19), {-64, -64, -64, -64}), 10, 0},
      // 2.5 baseline widths apart: no opinion even when identical.
      {Face(Box(50, 0, 69, 19), kUnit), 0, 0},
      // No signature, or signatures that cannot be compared.
      {FaceAt(0, Box(0, 0, 19, 19)), 0, 0},
      {Face(Box(0, 0, 19, 19), {64, 64}), 0, 0},
  };
  for (const Case& c : cases) {
    const auto answer = associator->Associate(face, c.other);
    ASSERT_TRUE(answer.ok()) << answer.status();
    EXPECT_THAT(*answer, Pair(DoubleNear(c.weight, 1e-12),
                              DoubleNear(c.weight * c.score, 1e-9)))
        << c.other.DebugString();
  }
}

TEST(FaceEmbeddingAssociatorTest,
     LowEmbeddingConfidenceOfTheSourceTypeGivesNoOpinion) {
  const auto associator = MakeAssociator();
  const Detection face = Face(Box(0, 0, 19, 19), kUnit);
  struct Case {
    EmbeddingConfidence::ConfidenceSourceType type;
    double confidence;
    double weight;
  };
  // Under the default config the minimum lies between 0.1 and 0.15, so 0.15 passes.
  const Case cases[] = {
      {EmbeddingConfidence::DISTILLED_NORM, 0.1, 0},
      {EmbeddingConfidence::DISTILLED_NORM, 0.15, 10},
      {EmbeddingConfidence::DISTILLED_NORM, 0.9, 10},
      // A confidence of another source type is not looked at.
      {EmbeddingConfidence::NORM_OF_PENULTIMATE, 0.1, 10},
  };
  for (const Case& c : cases) {
    // Only `other` carries the confidence entry, so each case checks the gate on a single face.
    Detection other = face;
    EmbeddingConfidence* confidence =
        other.mutable_face_detection()->add_embedding_confidences();
    confidence->set_confidence_source_type(c.type);
    confidence->set_confidence(c.confidence);
    // Either detection's confidence counts.
    EXPECT_NEAR(associator->Associate(face, other)->first, c.weight, 1e-12)
        << c.confidence;
    EXPECT_NEAR(associator->Associate(other, face)->first, c.weight, 1e-12)
        << c.confidence;
  }
}

TEST(FaceEmbeddingAssociatorTest, HallucinatedFaceIsDownWeighted) {
  const auto associator = MakeAssociator();
  const Detection face = Face(Box(0, 0, 19, 19), kUnit);
  Detection anchor = face;
  anchor.mutable_provenance()->set_detection_source_type(
      Detection::Provenance::TRACKING_ANCHOR);
  const auto answer = associator->Associate(face, anchor);
  ASSERT_TRUE(answer.ok());
  // Identical faces score 1, and the anchor brings the weight from 10 down to 1, so the pair is
  // (1, 1 * 1).
  EXPECT_THAT(*answer, Pair(DoubleNear(1, 1e-12), DoubleNear(1, 1e-12)));
}

TEST(FaceEmbeddingAssociatorTest, NoTimeDecay) {
  const auto associator = MakeAssociator();
  const Detection face = Face(Box(0, 0, 19, 19), kUnit);
  Detection later = face;
  // Three seconds later at the same place with zero speed, the full weight of 10 stays: time is
  // not part of the score.
  later.set_timestamp(3'000'000);
  EXPECT_NEAR(associator->Associate(face, later)->first, 10, 1e-12);
}

}  // namespace
}  // namespace quillon
