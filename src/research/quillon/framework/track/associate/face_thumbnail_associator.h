// Two faces compared by the colours of their thumbnails: the mean absolute
// difference of the pixel arrays when both have one, else of the decoded
// JPEG thumbnails, the second resized to the first when their sizes differ.
// The weight decays with the time gap and is down-weighted for a
// hallucinated face. NOT_FOUND when a face lacks a thumbnail of the shared
// form.
#ifndef RESEARCH_QUILLON_FRAMEWORK_TRACK_ASSOCIATE_FACE_THUMBNAIL_ASSOCIATOR_H_
#define RESEARCH_QUILLON_FRAMEWORK_TRACK_ASSOCIATE_FACE_THUMBNAIL_ASSOCIATOR_H_

#include <memory>
#include <utility>

#include "absl/status/statusor.h"
#include "research/quillon/framework/track/associate/detection_associator.h"
#include "research/quillon/framework/track/associate/detection_associator_config.pb.h"
#include "research/quillon/framework/track/associate/face_thumbnail_associator_config.pb.h"
#include "research/quillon/proto/detection.pb.h"

namespace quillon {

class FaceThumbnailAssociator : public DetectionAssociator {
 public:
  // INTERNAL unless `config` holds the face_thumbnail_associator_config.
  static absl::StatusOr<std::unique_ptr<DetectionAssociator>> Create(
      const DetectionAssociatorConfig& config);

  absl::StatusOr<std::pair<double, double>> Associate(
      const Detection& detection1, const Detection& detection2) const override;

 private:
  explicit FaceThumbnailAssociator(const FaceThumbnailAssociatorConfig& config)
      : config_(config) {}

  const FaceThumbnailAssociatorConfig config_;
};

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_TRACK_ASSOCIATE_FACE_THUMBNAIL_ASSOCIATOR_H_
