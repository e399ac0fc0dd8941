// Two faces compared by head pose: the least likely of the roll, pan and tilt
// differences. The weight decays with the time gap and is down-weighted for a
// hallucinated face. Both faces need a roll angle.
#ifndef RESEARCH_QUILLON_FRAMEWORK_TRACK_ASSOCIATE_HEAD_POSE_ASSOCIATOR_H_
#define RESEARCH_QUILLON_FRAMEWORK_TRACK_ASSOCIATE_HEAD_POSE_ASSOCIATOR_H_

#include <memory>
#include <utility>

#include "absl/status/statusor.h"
#include "research/quillon/framework/track/associate/detection_associator.h"
#include "research/quillon/framework/track/associate/detection_associator_config.pb.h"
#include "research/quillon/framework/track/associate/head_pose_associator_config.pb.h"
#include "research/quillon/proto/detection.pb.h"

namespace quillon {

class HeadPoseAssociator : public DetectionAssociator {
 public:
  // INTERNAL unless `config` holds the head_pose_associator_config.
  static absl::StatusOr<std::unique_ptr<DetectionAssociator>> Create(
      const DetectionAssociatorConfig& config);

  absl::StatusOr<std::pair<double, double>> Associate(
      const Detection& detection1, const Detection& detection2) const override;

 private:
  explicit HeadPoseAssociator(const HeadPoseAssociatorConfig& config)
      : config_(config) {}

  const HeadPoseAssociatorConfig config_;
};

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_TRACK_ASSOCIATE_HEAD_POSE_ASSOCIATOR_H_
