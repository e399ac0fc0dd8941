// Two persons compared by how well their body keypoints coincide, as they are
// and with the second moved by its speed over the time gap (the better of the
// two counts). The weight decays with the time gap.
#ifndef RESEARCH_QUILLON_FRAMEWORK_TRACK_ASSOCIATE_POSE_LANDMARK_ASSOCIATOR_H_
#define RESEARCH_QUILLON_FRAMEWORK_TRACK_ASSOCIATE_POSE_LANDMARK_ASSOCIATOR_H_

#include <memory>
#include <utility>

#include "absl/status/statusor.h"
#include "research/quillon/framework/track/associate/detection_associator.h"
#include "research/quillon/framework/track/associate/detection_associator_config.pb.h"
#include "research/quillon/framework/track/associate/pose_landmark_associator_config.pb.h"
#include "research/quillon/proto/detection.pb.h"

namespace quillon {

class PoseLandmarkAssociator : public DetectionAssociator {
 public:
  // INTERNAL unless `config` holds the pose_landmark_associator_config.
  static absl::StatusOr<std::unique_ptr<DetectionAssociator>> Create(
      const DetectionAssociatorConfig& config);

  absl::StatusOr<std::pair<double, double>> Associate(
      const Detection& detection1, const Detection& detection2) const override;

 private:
  explicit PoseLandmarkAssociator(const PoseLandmarkAssociatorConfig& config)
      : config_(config) {}

  const PoseLandmarkAssociatorConfig config_;
};

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_TRACK_ASSOCIATE_POSE_LANDMARK_ASSOCIATOR_H_
