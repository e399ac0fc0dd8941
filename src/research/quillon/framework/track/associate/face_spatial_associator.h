// Two faces compared by where they are and how large they are: a location
// score falling with the motion-compensated centre distance and, for faces
// within distance_cutoff baseline sizes, a size score from the ratio of their
// areas. Both weights decay with the time gap; the size weight is
// down-weighted for a hallucinated face.
#ifndef RESEARCH_QUILLON_FRAMEWORK_TRACK_ASSOCIATE_FACE_SPATIAL_ASSOCIATOR_H_
#define RESEARCH_QUILLON_FRAMEWORK_TRACK_ASSOCIATE_FACE_SPATIAL_ASSOCIATOR_H_

#include <memory>
#include <utility>

#include "absl/status/statusor.h"
#include "research/quillon/framework/track/associate/detection_associator.h"
#include "research/quillon/framework/track/associate/detection_associator_config.pb.h"
#include "research/quillon/framework/track/associate/face_spatial_associator_config.pb.h"
#include "research/quillon/proto/detection.pb.h"

namespace quillon {

class FaceSpatialAssociator : public DetectionAssociator {
 public:
  // INTERNAL unless `config` holds the face_spatial_associator_config.
  static absl::StatusOr<std::unique_ptr<DetectionAssociator>> Create(
      const DetectionAssociatorConfig& config);

  absl::StatusOr<std::pair<double, double>> Associate(
      const Detection& detection1, const Detection& detection2) const override;

 private:
  explicit FaceSpatialAssociator(const FaceSpatialAssociatorConfig& config)
      : config_(config) {}

  const FaceSpatialAssociatorConfig config_;
};

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_TRACK_ASSOCIATE_FACE_SPATIAL_ASSOCIATOR_H_
