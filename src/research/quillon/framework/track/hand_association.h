// Gives each detected hand of a frame to the nearest eligible wrist keypoint
// of a person in the frame's association results: the hand, relabelled as a
// left or right hand after the wrist, is appended to that person's
// appearance. Hands that find no wrist close enough are left out.
#ifndef RESEARCH_QUILLON_FRAMEWORK_TRACK_HAND_ASSOCIATION_H_
#define RESEARCH_QUILLON_FRAMEWORK_TRACK_HAND_ASSOCIATION_H_

#include <vector>

#include "absl/status/status.h"
#include "research/quillon/framework/track/association_tracker_config.pb.h"
#include "research/quillon/proto/appearance.pb.h"
#include "research/quillon/proto/detection.pb.h"

namespace quillon {

// Pairs wrists with hands (AMBIGUOUS_HAND body parts) by least total
// distance; each pair closer than `max_wrist_hand_distance` adds the hand to
// the wrist's appearance. A wrist is eligible when more confident than
// `min_wrist_confidence` and more than `min_distance_from_image_bottom`
// above the bottom of its detection's image.
absl::Status AssociateHandsWithPersonWrist(
    const std::vector<Detection>& detections,
    const HandAssociationConfig& config,
    std::vector<AssociatorResult>* results);

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_TRACK_HAND_ASSOCIATION_H_
