// How well the body keypoints of two person detections agree: 0 for no
// agreement, 1 for at least six confident keypoints that coincide. Pure
// functions.
#ifndef RESEARCH_QUILLON_FRAMEWORK_TRACK_PERSON_POSE_OVERLAP_H_
#define RESEARCH_QUILLON_FRAMEWORK_TRACK_PERSON_POSE_OVERLAP_H_

#include "research/quillon/proto/detection.pb.h"

namespace quillon {

// Each keypoint type that both persons hold with confidence at least
// `keypoint_confidence` adds 1 / (1 + exp(d - `pixel_accuracy_tolerance`)),
// d the distance of the two points; the result is the square root of that
// sum over max(6, keypoint types of a, keypoint types of b). The offsets are
// added to every point of `b`.
double ComputePersonPoseOverlap(const PersonDetection& a,
                                const PersonDetection& b,
                                double keypoint_confidence,
                                double pixel_accuracy_tolerance,
                                double x_offset = 0, double y_offset = 0);

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_TRACK_PERSON_POSE_OVERLAP_H_
