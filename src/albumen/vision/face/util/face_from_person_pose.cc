/*
 * Derives a face detection from a person detection's head keypoints. PoseFace::Fit maps the nose,
 * eyes and ears to face landmark types, keeps the first keypoint of each type, and fits a face box
 * to them through face_geometry. MakeFace then writes the landmarks, that box, the unclipped
 * bounds and, when it can be solved, the head pose in degrees. FaceFromPersonPose is Fit followed
 * by MakeFace, so a caller that checks box() first gets the same face as a direct call.
 */
#include "albumen/vision/face/util/face_from_person_pose.h"

#include <algorithm>

#include "albumen/vision/face/util/face_geometry.h"
#include "base/logging.h"
#include "util/task/status_macros.h"

namespace quillon {
namespace {

constexpr double kRadiansToDegrees = 57.29577951308232;

// The face landmark type of a person head keypoint, or -1.
int FaceTypeOfPersonLandmark(int person_type) {
  // Only these five types reach the face; body keypoints give -1.
  switch (person_type) {
    case PersonDetection::PersonLandmark::NOSE: return facenet::NOSE_TIP;
    case PersonDetection::PersonLandmark::LEFT_EYE: return facenet::RIGHT_EYE;
    case PersonDetection::PersonLandmark::RIGHT_EYE: return facenet::LEFT_EYE;
    case PersonDetection::PersonLandmark::LEFT_EAR: return facenet::RIGHT_EAR_TRAGION;
    case PersonDetection::PersonLandmark::RIGHT_EAR: return facenet::LEFT_EAR_TRAGION;
    default: return -1;
  }
}

// The face landmark type of every head keypoint of `person`, with its
// centre, in the person's order.
template <typename Visit>
void ForEachHeadLandmark(const PersonDetection& person, Visit visit) {
  // Duplicates are visited too, in the person's order. Fit and MakeFace both go through here, so
  // the face's landmarks follow the person's order.
  for (const PersonDetection::PersonLandmark& landmark : person.landmarks()) {
    const int type = FaceTypeOfPersonLandmark(landmark.type());
    if (type >= 0) visit(type, landmark.center().x(), landmark.center().y());
  }
}

}  // namespace

void SetUnclippedBoundingBox(float x0, float x1, float y0, float y1,
                             FaceDetection* face) {
  Rect* box = face->mutable_unclipped_bounding_box();
  // The casts truncate toward zero: bounds -3.7 and 40.2 give x_min -3 and x_max 40.
  box->set_x_min(static_cast<int>(std::min(x0, x1)));
  box->set_x_max(static_cast<int>(std::max(x0, x1)));
  box->set_y_min(static_cast<int>(std::min(y0, y1)));
  box->set_y_max(static_cast<int>(std::max(y0, y1)));
}

absl::StatusOr<PoseFace> PoseFace::Fit(const PersonDetection& person) {
  // Counts every landmark, body ones included, so a person with four or more can still fail the
  // head check below.
  if (person.landmarks_size() < 4) {
    return absl::FailedPreconditionError("Insufficient number of pose landmarks.");
  }
  PoseFace fit(person);
  ForEachHeadLandmark(person, [&fit](int type, float x, float y) {
    fit.head_.emplace(type, Eigen::Vector3f(x, y, 0));
  });
  // head_ holds one entry per distinct type, so a repeated nose counts once.
  if (fit.head_.size() < 4) {
    return absl::FailedPreconditionError(
        "Insufficient number of recovered pose landmarks on head.");
  }
  albumen_vision_face_util::R2BoundingBox fitted;
  using albumen_vision_face_util::kFaceBottomScale;
  using albumen_vision_face_util::kFaceLeftScale;
  using albumen_vision_face_util::kFaceRightScale;
  using albumen_vision_face_util::kFaceTopScale;
  // When ComputeFaceBoundingBox refuses (too few matched landmarks, or a determinant outside its
  // range), Fit returns the RET_CHECK error and no face.
  RET_CHECK(albumen_vision_face_util::ComputeFaceBoundingBox(
      fit.head_, kFaceTopScale, kFaceBottomScale, kFaceLeftScale, kFaceRightScale,
      &fitted));
  fit.x0_ = static_cast<float>(fitted.min_x);
  fit.y0_ = static_cast<float>(fitted.min_y);
  fit.x1_ = static_cast<float>(fitted.max_x);
  fit.y1_ = static_cast<float>(fitted.max_y);
  // Ordered and truncated, clamped at 0 on the low sides only.
  fit.box_.set_x_min(static_cast<int>(std::max(std::min(fit.x1_, fit.x0_), 0.0f)));
  fit.box_.set_y_min(static_cast<int>(std::max(std::min(fit.y1_, fit.y0_), 0.0f)));
  // Bounds -3.7 and 40.2 give x_min 0 and x_max 40; the high sides are not limited by any image
  // size.
  fit.box_.set_x_max(static_cast<int>(std::max(fit.x1_, fit.x0_)));
  fit.box_.set_y_max(static_cast<int>(std::max(fit.y1_, fit.y0_)));
  return fit;
}

void PoseFace::MakeFace(FaceDetection* face) const {
  CHECK(face != nullptr);
  // Landmarks come from the person, duplicates included, while the box and pose come from head_,
  // which keeps one keypoint per type.
  ForEachHeadLandmark(*person_, [face](int type, float x, float y) {
    FaceDetection::FaceLandmark* out = face->add_landmarks();
    out->set_type(static_cast<facenet::LandmarkType>(type));
    // Centres are truncated to int, e.g. 140.296 becomes 140.
    out->mutable_center()->set_x(static_cast<int>(x));
    out->mutable_center()->set_y(static_cast<int>(y));
    out->mutable_center()->set_z(0);
  });
  *face->mutable_bounding_box() = box_;
  SetUnclippedBoundingBox(x0_, x1_, y0_, y1_, face);
  double pan, tilt, roll;
  // When the pose cannot be fitted, the angle fields keep whatever they held.
  if (albumen_vision_face_util::ComputeFacePose(head_, &pan, &tilt, &roll)) {
    face->set_pan_angle(pan * kRadiansToDegrees);
    face->set_tilt_angle(tilt * kRadiansToDegrees);
    face->set_roll_angle(roll * kRadiansToDegrees);
  }
}

absl::Status FaceFromPersonPose(const PersonDetection& person, FaceDetection* face) {
  CHECK(face != nullptr);
  // On failure, face is left untouched.
  ASSIGN_OR_RETURN(const PoseFace fit, PoseFace::Fit(person));
  fit.MakeFace(face);
  return absl::OkStatus();
}

}  // namespace quillon
