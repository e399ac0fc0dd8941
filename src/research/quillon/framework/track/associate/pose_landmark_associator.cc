/*
 * Scores two person detections by how well their pose landmarks overlap. It tries the second
 * person's landmarks both in place and shifted by that person's speed over the time gap, and keeps
 * whichever overlap is higher. The weight decays exponentially with the same gap. Create accepts
 * only a config that holds the pose-landmark sub-config.
 */
#include "research/quillon/framework/track/associate/pose_landmark_associator.h"

#include <algorithm>
#include <cmath>

#include "absl/memory/memory.h"
#include "research/quillon/framework/track/associate/associator_utils.h"
#include "research/quillon/framework/track/person_pose_overlap.h"
#include "util/task/status_macros.h"

namespace quillon {

absl::StatusOr<std::unique_ptr<DetectionAssociator>>
PoseLandmarkAssociator::Create(const DetectionAssociatorConfig& config) {
  RET_CHECK(config.has_pose_landmark_associator_config());
  return absl::WrapUnique(
      new PoseLandmarkAssociator(config.pose_landmark_associator_config()));
}

absl::StatusOr<std::pair<double, double>> PoseLandmarkAssociator::Associate(
    const Detection& detection1, const Detection& detection2) const {
  RETURN_IF_ERROR(CheckDetectionKinds(
      detection1, detection2, Detection::kPersonDetection,
      "Expecting a person detection in PoseLandmarkAssociator."));
  RET_CHECK(config_.association_weight() > 0)
      << "Not performing pose landmark association since association weight "
         "is not a positive number.";
  const PersonDetection& person1 = detection1.person_detection();
  const PersonDetection& person2 = detection2.person_detection();
  // One gap drives both the motion shift and the weight decay.
  const double dt = TimeGapSeconds(detection1, detection2);
  // The shift is detection2's speed times dt. In the test, 996 px/s over 0.1 s moves the landmarks
  // 99.6 pixels.
  const double moved = ComputePersonPoseOverlap(
      person1, person2, config_.landmark_confidence_threshold(),
      config_.pixel_threshold(), detection2.speed().x() * dt,
      detection2.speed().y() * dt);
  const double still = ComputePersonPoseOverlap(
      person1, person2, config_.landmark_confidence_threshold(),
      config_.pixel_threshold());
  const double weight =
      config_.association_weight() * std::exp(-config_.decay_factor() * dt);
  // Taking the maximum means a pair that is really standing still is not penalised when a stale
  // speed would shift the landmarks away from each other.
  return std::make_pair(weight, weight * std::max(still, moved));
}

}  // namespace quillon
