/*
 * Builds one detection associator per configuration entry and scores two appearances by asking
 * each of them about every same-kind pair of detections. Answers are (weight, weighted score)
 * pairs. The last face-embedding answer is kept aside, while all other answers are summed into one
 * weighted mean. The two are then blended so that the mean counts with weight 1. Associators and
 * config_ entries share indices, which Score uses to learn each associator's kind.
 */
#include "research/quillon/framework/track/associate/appearance_associator.h"

#include <cmath>
#include <optional>
#include <utility>

#include "research/quillon/framework/track/associate/face_embedding_associator.h"
#include "research/quillon/framework/track/associate/face_spatial_associator.h"
#include "research/quillon/framework/track/associate/face_thumbnail_associator.h"
#include "research/quillon/framework/track/associate/head_pose_associator.h"
#include "research/quillon/framework/track/associate/person_spatial_associator.h"
#include "research/quillon/framework/track/associate/person_torso_histogram_associator.h"
#include "research/quillon/framework/track/associate/pose_landmark_associator.h"
#include "research/quillon/framework/util/quillon_error.h"
#include "util/task/status_macros.h"

namespace quillon {
namespace {

// Dispatches on the entry's set case to that kind's factory, which then checks the config for its
// own case.
absl::StatusOr<std::unique_ptr<DetectionAssociator>> CreateDetectionAssociator(
    const DetectionAssociatorConfig& config) {
  switch (config.detection_associator_config_case()) {
    case DetectionAssociatorConfig::kPersonTorsoHistogramAssociatorConfig:
      return PersonTorsoHistogramAssociator::Create(config);
    case DetectionAssociatorConfig::kFaceThumbnailAssociatorConfig:
      return FaceThumbnailAssociator::Create(config);
    case DetectionAssociatorConfig::kFaceSpatialAssociatorConfig:
      return FaceSpatialAssociator::Create(config);
    case DetectionAssociatorConfig::kHeadPoseAssociatorConfig:
      return HeadPoseAssociator::Create(config);
    case DetectionAssociatorConfig::kFaceEmbeddingAssociatorConfig:
      return FaceEmbeddingAssociator::Create(config);
    case DetectionAssociatorConfig::kPoseLandmarkAssociatorConfig:
      return PoseLandmarkAssociator::Create(config);
    case DetectionAssociatorConfig::kPersonSpatialAssociatorConfig:
      return PersonSpatialAssociator::Create(config);
    // Leaves the switch so an entry without a kind falls to the INVALID_ARGUMENT below.
    case DetectionAssociatorConfig::DETECTION_ASSOCIATOR_CONFIG_NOT_SET:
      break;
  }
  return absl::InvalidArgumentError("Invalid DetectionAssociatorConfig.");
}

}  // namespace

absl::StatusOr<std::unique_ptr<AppearanceAssociator>>
AppearanceAssociator::Create(const AppearanceAssociatorConfig& config) {
  std::vector<std::unique_ptr<DetectionAssociator>> associators;
  for (const DetectionAssociatorConfig& entry :
       config.detection_associator_config()) {
    // Stops at the first failing entry, prepending a QuillonError prefix with the location to its
    // error.
    ASSIGN_OR_RETURN(std::unique_ptr<DetectionAssociator> associator,
                     CreateDetectionAssociator(entry),
                     _.SetPrepend() << QuillonErrorPrefix(KV_LOC));
    associators.push_back(std::move(associator));
  }
  return std::unique_ptr<AppearanceAssociator>(
      new AppearanceAssociator(config, std::move(associators)));
}

AppearanceAssociator::AppearanceAssociator(
    const AppearanceAssociatorConfig& config,
    std::vector<std::unique_ptr<DetectionAssociator>> associators)
    : config_(config), associators_(std::move(associators)) {}

// A null kind set means every associator is asked.
double AppearanceAssociator::Associate(const Appearance& appearance1,
                                       const Appearance& appearance2) const {
  return Score(appearance1, appearance2, nullptr);
}

double AppearanceAssociator::Associate(
    const Appearance& appearance1, const Appearance& appearance2,
    const absl::flat_hash_set<Kind>& kinds) const {
  return Score(appearance1, appearance2, &kinds);
}

// Compares only detection cases, not associators; an empty appearance on either side gives false.
bool AppearanceAssociator::HaveDetectionsOfOneKind(
    const Appearance& appearance1, const Appearance& appearance2) {
  for (const Detection& detection1 : appearance1.detections()) {
    for (const Detection& detection2 : appearance2.detections()) {
      if (detection1.detection_case() == detection2.detection_case()) {
        return true;
      }
    }
  }
  return false;
}

double AppearanceAssociator::Score(
    const Appearance& appearance1, const Appearance& appearance2,
    const absl::flat_hash_set<Kind>* kinds) const {
  constexpr double kNeutral = 0.5;
  // An empty second appearance also ends at 0.5, because no pair forms, weight stays 0 and no
  // embedding answer is kept.
  if (appearance1.detections().empty()) return kNeutral;
  std::optional<std::pair<double, double>> embedding;
  double weight = 0;
  double weighted_score = 0;
  for (const Detection& detection1 : appearance1.detections()) {
    for (const Detection& detection2 : appearance2.detections()) {
      if (detection1.detection_case() != detection2.detection_case()) continue;
      for (size_t i = 0; i < associators_.size(); ++i) {
        // Index i of config_ gives the kind of associators_[i], since Create builds the two lists
        // in the same order.
        const Kind kind = config_.detection_associator_config(i)
                              .detection_associator_config_case();
        if (kinds != nullptr && !kinds->contains(kind)) continue;
        const absl::StatusOr<std::pair<double, double>> answer =
            associators_[i]->Associate(detection1, detection2);
        // Failures and NaN or infinite parts are skipped, so a pair that fails every associator
        // leaves the score neutral.
        if (!answer.ok() || !std::isfinite(answer->first) ||
            !std::isfinite(answer->second)) {
          continue;
        }
        // Each later embedding answer overwrites this one, so only the last pair compared counts,
        // whatever the earlier pairs answered.
        if (kind == DetectionAssociatorConfig::kFaceEmbeddingAssociatorConfig) {
          embedding = *answer;
        } else if (answer->first > 0 && answer->second >= 0) {
          weight += answer->first;
          weighted_score += answer->second;
        }
      }
    }
  }
  const double combined = weight > 0 ? weighted_score / weight : kNeutral;
  if (!embedding.has_value()) return combined;
  // For example, embedding (10, 9) and combined 0.5 give (9 + 0.5) / 11, about 0.8636; with
  // embedding (0, 0) the result is just combined.
  return (embedding->second + combined) / (embedding->first + 1);
}

}  // namespace quillon
