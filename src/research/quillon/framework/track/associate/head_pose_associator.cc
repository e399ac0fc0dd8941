/*
 * Scores two face detections by head pose. Each of the roll, pan and tilt absolute differences
 * goes through DifferenceLikelihood with the configured head-pose curve, and the lowest of the
 * three is the score. The weight is the association weight, decayed exponentially with the time
 * gap and scaled by the hallucination factor. The pair returned is (weight, weight times score).
 */
#include "research/quillon/framework/track/associate/head_pose_associator.h"

#include <algorithm>
#include <cmath>

#include "absl/memory/memory.h"
#include "research/quillon/framework/track/associate/associator_utils.h"
#include "util/task/status_macros.h"

namespace quillon {

absl::StatusOr<std::unique_ptr<DetectionAssociator>> HeadPoseAssociator::Create(
    const DetectionAssociatorConfig& config) {
  RET_CHECK(config.has_head_pose_associator_config());
  return absl::WrapUnique(
      new HeadPoseAssociator(config.head_pose_associator_config()));
}

absl::StatusOr<std::pair<double, double>> HeadPoseAssociator::Associate(
    const Detection& detection1, const Detection& detection2) const {
  RETURN_IF_ERROR(
      CheckDetectionKinds(detection1, detection2, Detection::kFaceDetection,
                          "Expecting a face detection in HeadPoseAssociator."));
  // Only the presence of the roll angle is checked. An unset pan or tilt is read as its proto
  // field default, as the tests show with cleared pan and tilt.
  RET_CHECK(detection1.face_detection().has_roll_angle() &&
            detection2.face_detection().has_roll_angle())
      << "HeadPoseAssociator requires FaceDetections to have roll_angle, "
         "pitch_angle, and yaw_angle.";
  RET_CHECK(config_.association_weight() > 0)
      << "Not performing head pose association since association weight is "
         "invalid.";
  const FaceDetection& face1 = detection1.face_detection();
  const FaceDetection& face2 = detection2.face_detection();
  // Starting at 1 and keeping the minimum lets one bad angle decide the score. For example, roll
  // 10 gives 0.9375 and pan 30 gives 0.5e^-2.5, so the score is 0.5e^-2.5 under the test defaults.
  double score = 1;
  for (const double difference :
       {std::abs(face1.roll_angle() - face2.roll_angle()),
        std::abs(face1.pan_angle() - face2.pan_angle()),
        std::abs(face1.tilt_angle() - face2.tilt_angle())}) {
    ASSIGN_OR_RETURN(
        const double likelihood,
        DifferenceLikelihood(difference, config_.head_pose_neutral_difference(),
                             config_.head_pose_neutral_likelihood(),
                             config_.head_pose_curve_shaper_poly(),
                             config_.head_pose_curve_shaper_exp()));
    score = std::min(score, likelihood);
  }
  // A 0.01 s gap gives e^-0.8 under the default config used by the tests.
  double weight = config_.association_weight() *
                  std::exp(-config_.decay_factor() *
                           TimeGapSeconds(detection1, detection2));
  weight *= HallucinationFactor(detection1, detection2,
                                config_.hallucinated_face_downweight());
  return std::make_pair(weight, weight * score);
}

}  // namespace quillon
