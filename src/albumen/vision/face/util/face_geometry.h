// Face box and head pose from 2-D face landmarks, by a least-squares affine
// fit of the landmarks to a fixed 3-D reference face. Landmarks are keyed by
// facenet.LandmarkType values; only x and y of each point are used. The
// functions keep no state and may run on any thread.
#ifndef ALBUMEN_VISION_FACE_UTIL_FACE_GEOMETRY_H_
#define ALBUMEN_VISION_FACE_UTIL_FACE_GEOMETRY_H_

#include <map>

#include "Eigen/Core"

namespace albumen_vision_face_util {

using LandmarkMap = std::map<int, Eigen::Vector3f>;

// A reference face in its own model units.
struct FaceShape {
  struct Row {
    int id;
    Eigen::Vector3f position;
  };
  Row landmarks[20];
  int num_landmarks;
  // Model length that the fitted image scale turns into the face size.
  float reference_size;
  // Model point that becomes the centre of the face box.
  Eigen::Vector3f center;
};

extern const FaceShape kRefFaceShape;

struct R2BoundingBox {
  double min_x, min_y, max_x, max_y;
};

// Scales of the face size from the box centre to each side.
inline constexpr float kFaceTopScale = 2.2f;
inline constexpr float kFaceBottomScale = 1.66f;
inline constexpr float kFaceLeftScale = 1.66f;
inline constexpr float kFaceRightScale = 1.66f;

// The face box around the fitted reference face. False (with an INFO log)
// when fewer than four landmarks match the shape or the fit is degenerate;
// `box` is written only on success.
bool ComputeFaceBoundingBox(const FaceShape& shape, const LandmarkMap& landmarks,
                            float top_scale, float bottom_scale, float left_scale,
                            float right_scale, R2BoundingBox* box);
bool ComputeFaceBoundingBox(const LandmarkMap& landmarks, float top_scale,
                            float bottom_scale, float left_scale, float right_scale,
                            R2BoundingBox* box);

// The fitted linear map (`transform`) and its nearest scaled rotation
// (`rotation`). Needs three matching landmarks; the centres (added to what
// they hold, then averaged) are written whenever three match.
bool ComputeFaceRotationMatrix(const FaceShape& shape, const LandmarkMap& landmarks,
                               Eigen::Vector3f* model_center,
                               Eigen::Vector3f* image_center,
                               Eigen::Matrix3f* transform, Eigen::Matrix3f* rotation);

// Pan, tilt and roll in radians of a (scaled) rotation.
void ComputePoseAngles(const Eigen::Matrix3f& rotation, double* pan, double* tilt,
                       double* roll);

// Head pose in radians; the angles are written only on success.
bool ComputeFacePose(const FaceShape& shape, const LandmarkMap& landmarks,
                     double* pan, double* tilt, double* roll);
bool ComputeFacePose(const LandmarkMap& landmarks, double* pan, double* tilt,
                     double* roll);

}  // namespace albumen_vision_face_util

#endif  // ALBUMEN_VISION_FACE_UTIL_FACE_GEOMETRY_H_
