// Face records derived from person detections and from fitted face boxes.
#ifndef ALBUMEN_VISION_FACE_UTIL_FACE_FROM_PERSON_POSE_H_
#define ALBUMEN_VISION_FACE_UTIL_FACE_FROM_PERSON_POSE_H_

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "research/quillon/proto/detection.pb.h"

namespace quillon {

// Sets `face`'s unclipped box to the given bounds, ordered and truncated
// toward zero; nothing is clamped.
void SetUnclippedBoundingBox(float x0, float x1, float y0, float y1,
                             FaceDetection* face);

// Fills `face` (not null) from the person's head keypoints (nose, eyes,
// ears; a person's left is the face's right): landmarks, a face box fitted
// to them (clamped at 0 on the low sides only), the unclipped box and, when
// it can be fitted, the head pose in degrees. FAILED_PRECONDITION for a
// person with fewer than four landmarks or four distinct head landmarks.
absl::Status FaceFromPersonPose(const PersonDetection& person, FaceDetection* face);

// The `bounding_box` that FaceFromPersonPose gives the person, or its error,
// without making the face: for callers that keep only faces of some size.
absl::StatusOr<Rect> FaceBoxFromPersonPose(const PersonDetection& person);

}  // namespace quillon

#endif  // ALBUMEN_VISION_FACE_UTIL_FACE_FROM_PERSON_POSE_H_
