// Two persons compared by the intersection of their blurred and normalised
// torso colour histograms, mapped so that neutral_similarity gives 0.5. The
// weight decays with the time gap. NOT_FOUND when a person lacks a torso
// histogram.
#ifndef RESEARCH_QUILLON_FRAMEWORK_TRACK_ASSOCIATE_PERSON_TORSO_HISTOGRAM_ASSOCIATOR_H_
#define RESEARCH_QUILLON_FRAMEWORK_TRACK_ASSOCIATE_PERSON_TORSO_HISTOGRAM_ASSOCIATOR_H_

#include <memory>
#include <utility>

#include "absl/status/statusor.h"
#include "research/quillon/framework/track/associate/detection_associator.h"
#include "research/quillon/framework/track/associate/detection_associator_config.pb.h"
#include "research/quillon/framework/track/associate/person_torso_histogram_associator_config.pb.h"
#include "research/quillon/proto/detection.pb.h"

namespace quillon {

class PersonTorsoHistogramAssociator : public DetectionAssociator {
 public:
  // INTERNAL unless `config` holds the
  // person_torso_histogram_associator_config.
  static absl::StatusOr<std::unique_ptr<DetectionAssociator>> Create(
      const DetectionAssociatorConfig& config);

  absl::StatusOr<std::pair<double, double>> Associate(
      const Detection& detection1, const Detection& detection2) const override;

 private:
  explicit PersonTorsoHistogramAssociator(
      const PersonTorsoHistogramAssociatorConfig& config)
      : config_(config) {}

  const PersonTorsoHistogramAssociatorConfig config_;
};

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_TRACK_ASSOCIATE_PERSON_TORSO_HISTOGRAM_ASSOCIATOR_H_
