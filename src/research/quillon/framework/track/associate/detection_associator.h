// One cue on which two detections of one kind (two faces or two persons) are
// compared. The answer is an association pair (weight, weight x score) with
// the weight at least 0 and the score in [0, 1]; (0, 0) means no opinion.
// Implementations keep their configuration and nothing else: concurrent
// calls on one object are safe.
#ifndef RESEARCH_QUILLON_FRAMEWORK_TRACK_ASSOCIATE_DETECTION_ASSOCIATOR_H_
#define RESEARCH_QUILLON_FRAMEWORK_TRACK_ASSOCIATE_DETECTION_ASSOCIATOR_H_

#include <utility>

#include "absl/status/statusor.h"
#include "research/quillon/proto/detection.pb.h"

namespace quillon {

class DetectionAssociator {
 public:
  virtual ~DetectionAssociator() = default;

  // The association pair of the two detections, or an error when they cannot
  // be compared on this cue (wrong kind, missing data, invalid weight).
  virtual absl::StatusOr<std::pair<double, double>> Associate(
      const Detection& detection1, const Detection& detection2) const = 0;
};

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_TRACK_ASSOCIATE_DETECTION_ASSOCIATOR_H_
