// Test helpers: detection records with the few fields the tracking code
// reads.
#ifndef RESEARCH_QUILLON_FRAMEWORK_TRACK_TESTING_DETECTION_BUILDERS_H_
#define RESEARCH_QUILLON_FRAMEWORK_TRACK_TESTING_DETECTION_BUILDERS_H_

#include <cstdint>

#include "research/quillon/proto/detection.pb.h"

namespace quillon::testing {

Rect Box(int x_min, int y_min, int x_max, int y_max);

// A face at `time_us` with `box` and `confidence`.
Detection FaceAt(int64_t time_us, const Rect& box, double confidence = 0.9);

// A person at `time_us` with `box`, `confidence` and, when `posed`, the 17
// body keypoints of someone standing upright in the box.
Detection PersonAt(int64_t time_us, const Rect& box, double confidence = 0.9,
                   bool posed = false);

}  // namespace quillon::testing

#endif  // RESEARCH_QUILLON_FRAMEWORK_TRACK_TESTING_DETECTION_BUILDERS_H_
