/*
 * Scores two person detections by their bounding boxes. It checks that both are persons and that
 * the spatial weight is positive, then hands the boxes to AssociateSpatially with the person
 * config. It passes no size down-weight.
 */
#include "research/quillon/framework/track/associate/person_spatial_associator.h"

#include "absl/memory/memory.h"
#include "research/quillon/framework/track/associate/associator_utils.h"
#include "research/quillon/framework/track/associate/spatial_association.h"
#include "util/task/status_macros.h"

namespace quillon {

absl::StatusOr<std::unique_ptr<DetectionAssociator>>
PersonSpatialAssociator::Create(const DetectionAssociatorConfig& config) {
  RET_CHECK(config.has_person_spatial_associator_config());
  return absl::WrapUnique(
      new PersonSpatialAssociator(config.person_spatial_associator_config()));
}

absl::StatusOr<std::pair<double, double>> PersonSpatialAssociator::Associate(
    const Detection& detection1, const Detection& detection2) const {
  RETURN_IF_ERROR(CheckDetectionKinds(
      detection1, detection2, Detection::kPersonDetection,
      "Expecting a person detection in PersonSpatialAssociator."));
  // Checked per call, so a non-positive spatial weight fails at Associate, not Create.
  RET_CHECK(config_.spatial_weight() > 0)
      << "Skipping spatial association for the given persons because spatial "
         "weight is invalid. Please specify a value > 0.";
  // A size down-weight of 1.0 means hallucinated or anchored persons keep the full size cue; the
  // test shows a tracking anchor scoring the same as the plain box.
  return AssociateSpatially(
      config_, detection1, detection1.person_detection().bounding_box(),
      detection2, detection2.person_detection().bounding_box(),
      /*size_downweight=*/1.0);
}

}  // namespace quillon
