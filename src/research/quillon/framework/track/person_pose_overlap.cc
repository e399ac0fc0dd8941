/*
 * Scores how closely two person poses coincide. Each pose is indexed by keypoint type. Each type
 * that is confident in both poses adds a logistic score of its pixel distance, with `b` shifted by
 * the offsets. The sum is divided by the larger of six and each pose's type count, then
 * square-rooted. The function keeps no state.
 */
#include "research/quillon/framework/track/person_pose_overlap.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "base/logging.h"

namespace quillon {
namespace {

using PoseLandmark = PersonDetection::PersonLandmark;

// The last landmark of each type.
std::map<int, const PoseLandmark*> ByType(const PersonDetection& person) {
  // Later landmarks of a type overwrite earlier ones. The pointers point into `person`, which must
  // outlive the map.
  std::map<int, const PoseLandmark*> by_type;
  for (const PoseLandmark& landmark : person.landmarks()) {
    by_type[landmark.type()] = &landmark;
  }
  return by_type;
}

}  // namespace

double ComputePersonPoseOverlap(const PersonDetection& a,
                                const PersonDetection& b,
                                double keypoint_confidence,
                                double pixel_accuracy_tolerance,
                                double x_offset, double y_offset) {
  const std::map<int, const PoseLandmark*> landmarks_a = ByType(a);
  const std::map<int, const PoseLandmark*> landmarks_b = ByType(b);
  double sum = 0;
  int count = 0;
  // Types present only in `b` add no score but still enlarge the divisor through
  // landmarks_b.size().
  for (const auto& [type, landmark_a] : landmarks_a) {
    // Strict <, so a confidence equal to keypoint_confidence takes part.
    if (landmark_a->confidence() < keypoint_confidence) continue;
    const auto it = landmarks_b.find(type);
    if (it == landmarks_b.end() ||
        it->second->confidence() < keypoint_confidence) {
      continue;
    }
    const double dx = static_cast<double>(landmark_a->center().x()) -
                      (static_cast<double>(it->second->center().x()) + x_offset);
    const double dy = static_cast<double>(landmark_a->center().y()) -
                      (static_cast<double>(it->second->center().y()) + y_offset);
    const double distance = std::sqrt(dx * dx + dy * dy);
    // With tolerance 41: a distance of 41 scores 0.5, a distance of 0 scores 1/(1+e^-41), just
    // under 1, and large distances tend to 0.
    sum += 1.0 / (1.0 + std::exp(distance - pixel_accuracy_tolerance));
    ++count;
  }
  VLOG(3) << "Quillon Logs: Pose association " << count << " points"
          << " in common between posed persons.";
  // Counts distinct types, not matches, and is at least 6. Two identical five-keypoint poses give
  // sqrt(5/6·s), below 1. Empty poses give 0 rather than dividing by zero.
  const int divisor = std::max<int>(
      {6, static_cast<int>(landmarks_a.size()),
       static_cast<int>(landmarks_b.size())});
  return std::sqrt(sum / divisor);
}

}  // namespace quillon
