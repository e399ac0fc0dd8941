// The location and size cues of FaceSpatialAssociator and
// PersonSpatialAssociator, whose configurations share these fields.
#ifndef RESEARCH_QUILLON_FRAMEWORK_TRACK_ASSOCIATE_SPATIAL_ASSOCIATION_H_
#define RESEARCH_QUILLON_FRAMEWORK_TRACK_ASSOCIATE_SPATIAL_ASSOCIATION_H_

#include <cmath>
#include <utility>

#include "absl/status/statusor.h"
#include "research/quillon/framework/track/associate/associator_utils.h"
#include "research/quillon/framework/util/quillon_error.h"
#include "research/quillon/proto/detection.pb.h"
#include "research/quillon/proto/primitives.pb.h"
#include "util/task/status_macros.h"

namespace quillon {

// The association pair of the location score (distance sigmoid of the
// motion-compensated distance of `box1` and `box2`) and, when size_weight is
// positive and the boxes are within distance_cutoff, the size score. Each
// weight decays with the time gap; the size weight is further multiplied by
// `size_downweight`.
template <typename SpatialConfig>
absl::StatusOr<std::pair<double, double>> AssociateSpatially(
    const SpatialConfig& config, const Detection& detection1, const Rect& box1,
    const Detection& detection2, const Rect& box2, double size_downweight) {
  ASSIGN_OR_RETURN(
      const double distance,
      MotionCompensatedDistance(detection1, box1, detection2, box2),
      _.SetPrepend() << QuillonErrorPrefix(KV_LOC));
  const double dt = TimeGapSeconds(detection1, detection2);
  const double location_weight =
      config.spatial_weight() * std::exp(-config.spatial_decay() * dt);
  double weight = location_weight;
  double weighted_score =
      location_weight * DistanceSigmoid(distance, config.neutral_distance(),
                                        config.distance_sigmoid_steepness());
  if (config.size_weight() > 0 && distance <= config.distance_cutoff()) {
    ASSIGN_OR_RETURN(
        const double size_score,
        SizeSimilarity(detection1, detection2, config.neutral_area_ratio()));
    const double size_weight = config.size_weight() *
                               std::exp(-config.size_decay() * dt) *
                               size_downweight;
    weight += size_weight;
    weighted_score += size_weight * size_score;
  }
  return std::make_pair(weight, weighted_score);
}

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_TRACK_ASSOCIATE_SPATIAL_ASSOCIATION_H_
