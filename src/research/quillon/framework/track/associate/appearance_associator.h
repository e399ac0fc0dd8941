// How likely two appearances (the detections of one person at one time) show
// the same person, as a number in [0, 1] with 0.5 for no evidence. Every
// same-kind pair of detections of the two appearances is asked of every
// configured detection associator. The face-embedding answer counts with its
// own weight against the weighted mean of all other answers, which counts
// with weight 1.
//
// Immutable after Create: concurrent Associate calls are safe.
#ifndef RESEARCH_QUILLON_FRAMEWORK_TRACK_ASSOCIATE_APPEARANCE_ASSOCIATOR_H_
#define RESEARCH_QUILLON_FRAMEWORK_TRACK_ASSOCIATE_APPEARANCE_ASSOCIATOR_H_

#include <memory>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/status/statusor.h"
#include "research/quillon/framework/track/associate/appearance_associator_config.pb.h"
#include "research/quillon/framework/track/associate/detection_associator.h"
#include "research/quillon/framework/track/associate/detection_associator_config.pb.h"
#include "research/quillon/proto/appearance.pb.h"

namespace quillon {

class AppearanceAssociator {
 public:
  using Kind = DetectionAssociatorConfig::DetectionAssociatorConfigCase;

  // One detection associator per configuration entry, in order. Fails with
  // the first entry's error, INVALID_ARGUMENT "Invalid
  // DetectionAssociatorConfig." for an entry without a kind; nothing is
  // created then.
  static absl::StatusOr<std::unique_ptr<AppearanceAssociator>> Create(
      const AppearanceAssociatorConfig& config);

  // The score of the two appearances; 0.5 when nothing could be scored.
  // Failed and non-finite answers of the detection associators are dropped.
  double Associate(const Appearance& appearance1,
                   const Appearance& appearance2) const;
  // The same, asking only the associators of the given kinds.
  double Associate(const Appearance& appearance1, const Appearance& appearance2,
                   const absl::flat_hash_set<Kind>& kinds) const;

  // Whether the two appearances hold a pair of detections of one kind, the
  // only pairs Associate compares; without one it answers 0.5.
  static bool HaveDetectionsOfOneKind(const Appearance& appearance1,
                                      const Appearance& appearance2);

 private:
  AppearanceAssociator(
      const AppearanceAssociatorConfig& config,
      std::vector<std::unique_ptr<DetectionAssociator>> associators);

  double Score(const Appearance& appearance1, const Appearance& appearance2,
               const absl::flat_hash_set<Kind>* kinds) const;

  const AppearanceAssociatorConfig config_;
  // Entry i belongs to entry i of config_.
  const std::vector<std::unique_ptr<DetectionAssociator>> associators_;
};

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_TRACK_ASSOCIATE_APPEARANCE_ASSOCIATOR_H_
