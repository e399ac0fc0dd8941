// Test helpers: detection records with the few fields the tracking code
// reads, and the tracking configuration the shipped pipeline uses.
#ifndef RESEARCH_QUILLON_FRAMEWORK_TRACK_TESTING_DETECTION_BUILDERS_H_
#define RESEARCH_QUILLON_FRAMEWORK_TRACK_TESTING_DETECTION_BUILDERS_H_

#include <cstdint>

#include "research/quillon/framework/track/association_tracker_config.pb.h"
#include "research/quillon/framework/track/tracker_config.pb.h"
#include "research/quillon/proto/detection.pb.h"

namespace quillon::testing {

Rect Box(int x_min, int y_min, int x_max, int y_max);

// A face at `time_us` with `box` and `confidence`.
Detection FaceAt(int64_t time_us, const Rect& box, double confidence = 0.9);

// A person at `time_us` with `box`, `confidence` and, when `posed`, the 17
// body keypoints of someone standing upright in the box.
Detection PersonAt(int64_t time_us, const Rect& box, double confidence = 0.9,
                   bool posed = false);

// The shipped associator settings: overlap with time decay within 1 s,
// derived faces on, lone weak faces and persons dropped.
AssociatorConfig ShippedAssociatorConfig();

// The shipped association tracker: dormancy and shortest track 1 s, longest
// 300 s, the best face as exemplar, the whole-person associator above.
TrackerConfig ShippedTrackerConfig();

}  // namespace quillon::testing

#endif  // RESEARCH_QUILLON_FRAMEWORK_TRACK_TESTING_DETECTION_BUILDERS_H_
