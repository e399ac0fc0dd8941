// Face records derived from person detections and from fitted face boxes.
#ifndef ALBUMEN_VISION_FACE_UTIL_FACE_FROM_PERSON_POSE_H_
#define ALBUMEN_VISION_FACE_UTIL_FACE_FROM_PERSON_POSE_H_

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "albumen/vision/face/util/face_geometry.h"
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

// The face box FaceFromPersonPose fits to a person's head keypoints, fitted
// once: callers that keep only faces of some size check it before making
// the face.
class PoseFace {
 public:
  // Fails as FaceFromPersonPose does. `person` must outlive the result.
  static absl::StatusOr<PoseFace> Fit(const PersonDetection& person);

  // The face's `bounding_box`.
  const Rect& box() const { return box_; }
  // Fills `face` (not null) as FaceFromPersonPose does.
  void MakeFace(FaceDetection* face) const;

 private:
  explicit PoseFace(const PersonDetection& person) : person_(&person) {}

  const PersonDetection* person_;
  // The first keypoint of each face landmark type.
  albumen_vision_face_util::LandmarkMap head_;
  // The fitted bounds, not yet ordered.
  float x0_ = 0, y0_ = 0, x1_ = 0, y1_ = 0;
  Rect box_;
};

}  // namespace quillon

#endif  // ALBUMEN_VISION_FACE_UTIL_FACE_FROM_PERSON_POSE_H_
