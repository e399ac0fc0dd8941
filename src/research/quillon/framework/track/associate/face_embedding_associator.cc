/*
 * Compares two faces by their signature embeddings. Create accepts only a config that holds the
 * face-embedding part, and Associate then reads that copy alone. Associate first runs the kind and
 * weight guards, then a chain of gates that return (0, 0): distance, missing signatures, low
 * confidence, and signatures that cannot be compared. Only after all of these does it map the
 * similarity through NeutralPointPower and scale the weight by HallucinationFactor.
 */
#include "research/quillon/framework/track/associate/face_embedding_associator.h"

#include "absl/memory/memory.h"
#include "research/quillon/framework/track/associate/associator_utils.h"
#include "research/quillon/framework/util/exemplar_utils.h"
#include "research/quillon/util/detection_utils.h"
#include "util/task/status_macros.h"

namespace quillon {
namespace {

// Faces further apart than this many baseline sizes are not compared.
constexpr double kMaxDistance = 2;

}  // namespace

absl::StatusOr<std::unique_ptr<DetectionAssociator>>
FaceEmbeddingAssociator::Create(const DetectionAssociatorConfig& config) {
  RET_CHECK(config.has_face_embedding_associator_config());
  return absl::WrapUnique(
      new FaceEmbeddingAssociator(config.face_embedding_associator_config()));
}

absl::StatusOr<std::pair<double, double>> FaceEmbeddingAssociator::Associate(
    const Detection& detection1, const Detection& detection2) const {
  RETURN_IF_ERROR(CheckDetectionKinds(
      detection1, detection2, Detection::kFaceDetection,
      "Expecting a face detection in FaceEmbeddingAssociator."));
  // A weight that is not positive is an INTERNAL error, not a (0, 0) answer.
  RET_CHECK(config_.association_weight() > 0)
      << "Not performing face embedding association since association weight "
         "is not a positive number.";
  constexpr std::pair<double, double> kNoOpinion = {0, 0};
  const FaceDetection& face1 = detection1.face_detection();
  const FaceDetection& face2 = detection2.face_detection();

  const absl::StatusOr<double> distance = MotionCompensatedDistance(
      detection1, FaceBox(face1), detection2, FaceBox(face2));
  // A failed distance, such as one from an inverted box, becomes no opinion rather than an error.
  // A distance of exactly 2 is still compared.
  if (!distance.ok() || *distance > kMaxDistance) return kNoOpinion;
  if (!face1.has_signature() || !face2.has_signature()) return kNoOpinion;
  for (const Detection* detection : {&detection1, &detection2}) {
    double confidence = 0;
    // Only a confidence of the configured source type that the lookup reports is tested. A face
    // with none of that type passes this gate.
    if (GetEmbeddingConfidence(*detection,
                               config_.embedding_confidence_source_type(),
                               &confidence) &&
        confidence < config_.embedding_confidence_minimum_threshold()) {
      return kNoOpinion;
    }
  }
  const double similarity = ComputeEmbeddingSimilarity(
      face1.signature().signature(), face2.signature().signature());
  // -1: signatures of different lengths or without a body.
  if (similarity < 0) return kNoOpinion;
  // An error here, such as a configured neutral similarity outside (0, 1), is returned as an
  // error, unlike the gates above.
  ASSIGN_OR_RETURN(
      const double score,
      NeutralPointPower(similarity, config_.neutral_embedding_similarity()));

  // The score is applied only in the second element, so the pair is (w, w * score).
  double weight = config_.association_weight();
  weight *= HallucinationFactor(detection1, detection2,
                                config_.hallucinated_face_downweight());
  return std::make_pair(weight, weight * score);
}

}  // namespace quillon
