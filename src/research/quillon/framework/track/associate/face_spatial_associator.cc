/*
 * Compares two faces by position. It applies the same kind and weight guards as the embedding
 * associator. It then hands the unclipped boxes where present, and a factor that down-weights
 * hallucinated faces, to AssociateSpatially, which produces the association pair.
 */
#include "research/quillon/framework/track/associate/face_spatial_associator.h"

#include "absl/memory/memory.h"
#include "research/quillon/framework/track/associate/associator_utils.h"
#include "research/quillon/framework/track/associate/spatial_association.h"
#include "research/quillon/framework/util/quillon_error.h"
#include "util/task/status_macros.h"

namespace quillon {

absl::StatusOr<std::unique_ptr<DetectionAssociator>>
FaceSpatialAssociator::Create(const DetectionAssociatorConfig& config) {
  RET_CHECK(config.has_face_spatial_associator_config());
  return absl::WrapUnique(
      new FaceSpatialAssociator(config.face_spatial_associator_config()));
}

absl::StatusOr<std::pair<double, double>> FaceSpatialAssociator::Associate(
    const Detection& detection1, const Detection& detection2) const {
  RETURN_IF_ERROR(CheckDetectionKinds(
      detection1, detection2, Detection::kFaceDetection,
      "Expecting a face detection in FaceSpatialAssociator."));
  // A weight that is not positive is an INTERNAL error raised before any geometry is looked at.
  RET_CHECK(config_.spatial_weight() > 0)
      << "Skipping spatial association for the given faces because spatial "
         "weight is invalid. Please specify a value > 0.";
  // The down-weight is worked out here from the face config, so AssociateSpatially receives it as
  // a plain factor.
  return AssociateSpatially(
      config_, detection1, FaceBox(detection1.face_detection()), detection2,
      FaceBox(detection2.face_detection()),
      HallucinationFactor(detection1, detection2,
                          config_.hallucinated_face_downweight()));
}

}  // namespace quillon
