/*
 * Computes an association pair (weight, weighted score) for two person detections from their torso
 * colour histograms. Associate copies both histograms, blurs and normalises each with blur_sigma,
 * matches the pair into a similarity, and maps that similarity around neutral_similarity with
 * NeutralPointPower. It then scales the result by a weight that decays exponentially with the time
 * gap. Create builds the associator only from a config that holds the torso-histogram sub-config,
 * and Associate keeps no state beyond that config.
 */
#include "research/quillon/framework/track/associate/person_torso_histogram_associator.h"

#include <cmath>

#include "absl/memory/memory.h"
#include "research/quillon/framework/track/associate/associator_utils.h"
#include "research/quillon/framework/util/quillon_error.h"
#include "research/quillon/util/histogram_utils.h"
#include "util/task/status_macros.h"

namespace quillon {

absl::StatusOr<std::unique_ptr<DetectionAssociator>>
PersonTorsoHistogramAssociator::Create(
    const DetectionAssociatorConfig& config) {
  RET_CHECK(config.has_person_torso_histogram_associator_config());
  return absl::WrapUnique(new PersonTorsoHistogramAssociator(
      config.person_torso_histogram_associator_config()));
}

absl::StatusOr<std::pair<double, double>>
PersonTorsoHistogramAssociator::Associate(const Detection& detection1,
                                          const Detection& detection2) const {
  RETURN_IF_ERROR(CheckDetectionKinds(
      detection1, detection2, Detection::kPersonDetection,
      "Expecting a person detection in PersonTorsoHistogramAssociator."));
  // A zero or negative weight fails as INTERNAL instead of returning a pair whose weight is zero.
  RET_CHECK(config_.association_weight() > 0)
      << "Not performing histogram association since association weight is "
         "invalid.";
  const PersonDetection& person1 = detection1.person_detection();
  const PersonDetection& person2 = detection2.person_detection();
  // A person without a torso histogram gives NOT_FOUND rather than an INTERNAL check failure.
  if (!person1.has_torso_histogram() || !person2.has_torso_histogram()) {
    return absl::NotFoundError(
        "Torso histogram missing for at least one of the detections.");
  }
  // The histograms are copied because the blur works in place and both detections are const.
  ColorHistogram histogram1 = person1.torso_histogram();
  ColorHistogram histogram2 = person2.torso_histogram();
  RETURN_IF_ERROR(BlurAndNormalizeHistogram(config_.blur_sigma(), &histogram1));
  RETURN_IF_ERROR(BlurAndNormalizeHistogram(config_.blur_sigma(), &histogram2));
  double similarity = 0;
  // The test expects histograms with different bin counts to fail here with an INTERNAL status
  // whose message starts with the QuillonError prefix.
  QUILLON_RETURN_IF_ERROR(
      MatchColorHistograms(histogram1, histogram2, &similarity));
  ASSIGN_OR_RETURN(const double score,
                   NeutralPointPower(similarity, config_.neutral_similarity()));
  // In the test, a 20 ms gap with the default config gives 0.5 * e^-1, so the weight falls by a
  // factor of e every 20 ms.
  const double weight = config_.association_weight() *
                        std::exp(-config_.decay_factor() *
                                 TimeGapSeconds(detection1, detection2));
  // Dividing the second value by the first recovers the score. For example, identical histograms
  // at a zero gap give (0.5, 0.5), which is a score of 1.
  return std::make_pair(weight, weight * score);
}

}  // namespace quillon
