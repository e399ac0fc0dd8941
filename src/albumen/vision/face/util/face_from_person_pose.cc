#include "albumen/vision/face/util/face_from_person_pose.h"

#include <algorithm>

#include "albumen/vision/face/util/face_geometry.h"
#include "base/logging.h"
#include "util/task/status_macros.h"

namespace quillon {
namespace {

using albumen_vision_face_util::LandmarkMap;

constexpr double kRadiansToDegrees = 57.29577951308232;

// The face landmark type of a person head keypoint, or -1.
int FaceTypeOfPersonLandmark(int person_type) {
  switch (person_type) {
    case PersonDetection::PersonLandmark::NOSE: return facenet::NOSE_TIP;
    case PersonDetection::PersonLandmark::LEFT_EYE: return facenet::RIGHT_EYE;
    case PersonDetection::PersonLandmark::RIGHT_EYE: return facenet::LEFT_EYE;
    case PersonDetection::PersonLandmark::LEFT_EAR: return facenet::RIGHT_EAR_TRAGION;
    case PersonDetection::PersonLandmark::RIGHT_EAR: return facenet::LEFT_EAR_TRAGION;
    default: return -1;
  }
}

// Fills `head` with the person's head keypoints as face landmarks (the first
// of each type) and, when `face` is not null, appends every one of them to
// its landmarks, truncated. Fails as FaceFromPersonPose does.
absl::Status HeadLandmarks(const PersonDetection& person, LandmarkMap* head,
                           FaceDetection* face) {
  if (person.landmarks_size() < 4) {
    return absl::FailedPreconditionError("Insufficient number of pose landmarks.");
  }
  for (const PersonDetection::PersonLandmark& landmark : person.landmarks()) {
    const int type = FaceTypeOfPersonLandmark(landmark.type());
    if (type < 0) continue;
    const float x = landmark.center().x(), y = landmark.center().y();
    if (face != nullptr) {
      FaceDetection::FaceLandmark* out = face->add_landmarks();
      out->set_type(static_cast<facenet::LandmarkType>(type));
      out->mutable_center()->set_x(static_cast<int>(x));
      out->mutable_center()->set_y(static_cast<int>(y));
      out->mutable_center()->set_z(0);
    }
    head->emplace(type, Eigen::Vector3f(x, y, 0));
  }
  if (head->size() < 4) {
    return absl::FailedPreconditionError(
        "Insufficient number of recovered pose landmarks on head.");
  }
  return absl::OkStatus();
}

// The face box fitted to the head landmarks, in single precision and not
// yet ordered.
struct FittedBox {
  float x0, y0, x1, y1;
};

absl::StatusOr<FittedBox> FitFaceBox(const LandmarkMap& face_landmarks_from_person) {
  albumen_vision_face_util::R2BoundingBox bounding_box;
  using albumen_vision_face_util::kFaceBottomScale;
  using albumen_vision_face_util::kFaceLeftScale;
  using albumen_vision_face_util::kFaceRightScale;
  using albumen_vision_face_util::kFaceTopScale;
  RET_CHECK(albumen_vision_face_util::ComputeFaceBoundingBox(
      face_landmarks_from_person, kFaceTopScale, kFaceBottomScale, kFaceLeftScale,
      kFaceRightScale, &bounding_box));
  return FittedBox{static_cast<float>(bounding_box.min_x),
                   static_cast<float>(bounding_box.min_y),
                   static_cast<float>(bounding_box.max_x),
                   static_cast<float>(bounding_box.max_y)};
}

// The box ordered and truncated, clamped at 0 on the low sides only.
Rect ClampedBox(const FittedBox& fitted) {
  const auto [x0, y0, x1, y1] = fitted;
  Rect box;
  box.set_x_min(static_cast<int>(std::max(std::min(x1, x0), 0.0f)));
  box.set_y_min(static_cast<int>(std::max(std::min(y1, y0), 0.0f)));
  box.set_x_max(static_cast<int>(std::max(x1, x0)));
  box.set_y_max(static_cast<int>(std::max(y1, y0)));
  return box;
}

}  // namespace

void SetUnclippedBoundingBox(float x0, float x1, float y0, float y1,
                             FaceDetection* face) {
  Rect* box = face->mutable_unclipped_bounding_box();
  box->set_x_min(static_cast<int>(std::min(x0, x1)));
  box->set_x_max(static_cast<int>(std::max(x0, x1)));
  box->set_y_min(static_cast<int>(std::min(y0, y1)));
  box->set_y_max(static_cast<int>(std::max(y0, y1)));
}

absl::StatusOr<Rect> FaceBoxFromPersonPose(const PersonDetection& person) {
  LandmarkMap head;
  RETURN_IF_ERROR(HeadLandmarks(person, &head, /*face=*/nullptr));
  ASSIGN_OR_RETURN(const FittedBox fitted, FitFaceBox(head));
  return ClampedBox(fitted);
}

absl::Status FaceFromPersonPose(const PersonDetection& person, FaceDetection* face) {
  CHECK(face != nullptr);
  LandmarkMap head;
  RETURN_IF_ERROR(HeadLandmarks(person, &head, face));
  ASSIGN_OR_RETURN(const FittedBox fitted, FitFaceBox(head));
  *face->mutable_bounding_box() = ClampedBox(fitted);
  SetUnclippedBoundingBox(fitted.x0, fitted.x1, fitted.y0, fitted.y1, face);
  double pan, tilt, roll;
  if (albumen_vision_face_util::ComputeFacePose(head, &pan, &tilt, &roll)) {
    face->set_pan_angle(pan * kRadiansToDegrees);
    face->set_tilt_angle(tilt * kRadiansToDegrees);
    face->set_roll_angle(roll * kRadiansToDegrees);
  }
  return absl::OkStatus();
}

}  // namespace quillon
