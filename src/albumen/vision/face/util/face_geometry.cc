/*
 * Fits a 3-D reference face shape to a face's image landmarks to give a face box and a head pose.
 * Match pairs each shape landmark whose id is in the landmark map with its image position.
 * AffineFit solves the least-squares linear map from centred model points to centred image x and
 * y, keeping the determinant of the model scatter as a conditioning check. ComputeFaceBoundingBox
 * sizes a box from the lengths of that map's two columns and places it around the projected shape
 * centre. ComputeFaceRotationMatrix makes the same two columns orthogonal, ComputePoseAngles reads
 * pan, tilt and roll from the result, and each public entry has an overload that uses
 * kRefFaceShape.
 */
#include "albumen/vision/face/util/face_geometry.h"

#include <cmath>
#include <vector>

#include "Eigen/Geometry"
#include "base/logging.h"

namespace albumen_vision_face_util {

// Each entry's id is the key Match looks up in a LandmarkMap.
const FaceShape kRefFaceShape = {
    {{0, {-1.0f, -0.9704f, -0.1984f}},
     {1, {1.0f, -0.9704f, -0.1984f}},
     {2, {-1.6557f, -1.4325f, -0.0306f}},
     {3, {-0.5152f, -1.4235f, -0.6225f}},
     {4, {0.5152f, -1.4235f, -0.6225f}},
     {5, {1.6557f, -1.4325f, -0.0306f}},
     {6, {0.0f, -1.0404f, -0.6474f}},
     {9, {0.0f, 0.1801f, -1.2607f}},
     {10, {0.0f, 0.973f, -0.756f}},
     {11, {0.0f, 1.5332f, -0.6056f}},
     {12, {-0.775f, 1.2143f, -0.2015f}},
     {13, {0.775f, 1.2143f, -0.2015f}},
     {45, {0.0f, 1.2112f, -0.5823f}},
     {240, {-2.2349f, 0.0892f, 2.2298f}},
     {241, {2.2336f, 0.0892f, 2.2298f}},
     {304, {-1.0f, -0.9704f, -0.1984f}},
     {305, {1.0f, -0.9704f, -0.1984f}}},
    17,
    2.0f,
    {0.0f, 0.0f, 1.6f}};

namespace {

// Parallel lists: entry k of model pairs with entry k of image.
struct Matches {
  std::vector<Eigen::Vector3f> model;
  std::vector<Eigen::Vector3f> image;
};

// Walks the shape's first num_landmarks entries in order and skips any id missing from landmarks;
// map entries with no shape entry are ignored.
Matches Match(const FaceShape& shape, const LandmarkMap& landmarks) {
  Matches matches;
  for (int r = 0; r < shape.num_landmarks; ++r) {
    auto it = landmarks.find(shape.landmarks[r].id);
    if (it == landmarks.end()) continue;
    matches.model.push_back(shape.landmarks[r].position);
    matches.image.push_back(it->second);
  }
  return matches;
}

// The least-squares linear map from model offsets to image offsets.
struct Fit {
  Eigen::Vector3f model_mean;
  Eigen::Vector2f image_mean;
  // The determinant of the model points' scatter matrix, not of the map; callers reject fits by
  // its size.
  float determinant;
  Eigen::Matrix<float, 3, 2> a;  // column j maps to image coordinate j
};

// Needs at least one match; the callers require three or four. Solves the normal equations a =
// C⁻¹B, where C sums d dᵀ over centred model offsets d and B sums d eᵀ with centred image offsets
// e. This minimises the summed squared error between aᵀd and e. Image z is ignored.
Fit AffineFit(const Matches& matches) {
  const int n = matches.model.size();
  Fit fit;
  fit.model_mean.setZero();
  fit.image_mean.setZero();
  for (int k = 0; k < n; ++k) {
    fit.model_mean += matches.model[k];
    fit.image_mean += matches.image[k].head<2>();
  }
  fit.model_mean /= static_cast<float>(n);
  fit.image_mean /= static_cast<float>(n);
  Eigen::Matrix3f c = Eigen::Matrix3f::Zero();
  Eigen::Matrix<float, 3, 2> b = Eigen::Matrix<float, 3, 2>::Zero();
  for (int k = 0; k < n; ++k) {
    const Eigen::Vector3f d = matches.model[k] - fit.model_mean;
    const Eigen::Vector2f e = matches.image[k].head<2>() - fit.image_mean;
    c += d * d.transpose();
    b += d * e.transpose();
  }
  // C is symmetric, so these six entries describe it.
  const float xx = c(0, 0), yy = c(1, 1), zz = c(2, 2);
  const float xy = c(0, 1), xz = c(0, 2), yz = c(1, 2);
  fit.determinant = xx * yy * zz + 2 * xy * xz * yz - xz * xz * yy - yz * yz * xx -
                    xy * xy * zz;
  // Inverse by adjugate over the determinant.
  Eigen::Matrix3f adjugate;
  adjugate << yy * zz - yz * yz, xz * yz - xy * zz, xy * yz - xz * yy,
      xz * yz - xy * zz, xx * zz - xz * xz, xy * xz - xx * yz,
      xy * yz - xz * yy, xy * xz - xx * yz, xx * yy - xy * xy;
  // Divides even when the determinant is zero; each caller checks the determinant before using a.
  fit.a = (adjugate / fit.determinant) * b;
  return fit;
}

}  // namespace

// Needs four matches and a determinant between 1e-6 and 1e6. The size is reference_size times the
// mean length of the map's two columns: if the image is the model scaled by 10 in x and y, both
// columns have length 10 and the size is 10 × reference_size. Each side lies its own scale times
// that size away from the projected centre.
bool ComputeFaceBoundingBox(const FaceShape& shape, const LandmarkMap& landmarks,
                            float top_scale, float bottom_scale, float left_scale,
                            float right_scale, R2BoundingBox* box) {
  const Matches matches = Match(shape, landmarks);
  if (matches.model.size() < 4) {
    LOG(INFO) << " Not enough nodes to estimate face scale.";
    return false;
  }
  const Fit fit = AffineFit(matches);
  // Rejects zero, negative, tiny and very large scatter determinants; a zero one comes from model
  // points that all lie in one plane.
  if (fit.determinant > 1000000 || static_cast<double>(fit.determinant) < 0.000001) {
    LOG(INFO) << "Can't inverse. Determinant = 0.";
    return false;
  }
  const float size = shape.reference_size * 0.5f * (fit.a.col(0).norm() + fit.a.col(1).norm());
  // The shape's centre, carried through the fitted map into the image.
  const Eigen::Vector2f center =
      fit.image_mean + fit.a.transpose() * (shape.center - fit.model_mean);
  box->min_x = center.x() - left_scale * size;
  box->min_y = center.y() - top_scale * size;
  box->max_x = center.x() + right_scale * size;
  box->max_y = center.y() + bottom_scale * size;
  return true;
}

// Same, with kRefFaceShape as the shape.
bool ComputeFaceBoundingBox(const LandmarkMap& landmarks, float top_scale,
                            float bottom_scale, float left_scale, float right_scale,
                            R2BoundingBox* box) {
  return ComputeFaceBoundingBox(kRefFaceShape, landmarks, top_scale, bottom_scale,
                                left_scale, right_scale, box);
}

// Needs three matches and a nonzero determinant. It adds the match sums into model_center and
// image_center, so callers must pass them zeroed; image_center includes image z.
bool ComputeFaceRotationMatrix(const FaceShape& shape, const LandmarkMap& landmarks,
                               Eigen::Vector3f* model_center,
                               Eigen::Vector3f* image_center,
                               Eigen::Matrix3f* transform, Eigen::Matrix3f* rotation) {
  const Matches matches = Match(shape, landmarks);
  const int n = matches.model.size();
  if (n < 3) {
    LOG(INFO) << " Not enough nodes to estimate face scale.";
    return false;
  }
  for (int k = 0; k < n; ++k) {
    *model_center += matches.model[k];
    *image_center += matches.image[k];
  }
  *model_center /= static_cast<float>(n);
  *image_center /= static_cast<float>(n);
  const Fit fit = AffineFit(matches);
  if (fit.determinant == 0) {
    LOG(INFO) << "Can't inverse. Determinant = 0.";
    return false;
  }
  // transform gets the map's two rows and a zero third row.
  transform->row(0) = fit.a.col(0).transpose();
  transform->row(1) = fit.a.col(1).transpose();
  transform->row(2).setZero();
  // Symmetric orthogonalisation of the two rows about their bisector.
  const Eigen::Vector3f a = fit.a.col(0), b = fit.a.col(1);
  const Eigen::Vector3f u = a + b;
  const float q = u.dot(u);
  const float d = a.dot(b);
  // o solves o² + o + d/q = 0, which makes a2 and b2 orthogonal. For example, a = (1, 0.2, 0) and
  // b = (0.2, 1, 0) give d 0.4, q 2.88, m 1/9 and o -1/6, so a2 = (0.8, 0, 0) and b2 = (0, 0.8,
  // 0). m is never negative in exact arithmetic, since |a|² + |b|² ≥ 2a·b, and the clamp only
  // catches rounding. With q 0 (b = -a), o is 0 and both rows are left unchanged.
  float m = q > 0 ? 0.25f - d / q : 0.25f;
  m = std::max(m, 0.0f);
  const float o = std::sqrt(m) - 0.5f;
  const Eigen::Vector3f a2 = a + o * u, b2 = b + o * u;
  // k is the root mean square of the two rows' lengths; the rows are multiplied by it, and the
  // third row is k times their cross product.
  const float k = std::sqrt(0.5f * (a2.dot(a2) + b2.dot(b2)));
  rotation->row(0) = (k * a2).transpose();
  rotation->row(1) = (k * b2).transpose();
  rotation->row(2) = (k * a2.cross(b2)).transpose();
  return true;
}

// Angles are in radians; with the identity all three are atan2(0, 1), i.e. zero. When r(2,2) is
// near zero but r(2,0) is not, pan is set to ±π by the sign of r(2,0). When both are near zero,
// pan is 0, roll comes from the third column and tilt from the sign of r(2,1).
void ComputePoseAngles(const Eigen::Matrix3f& r, double* pan, double* tilt, double* roll) {
  const float n = r(2, 0) * r(2, 0) + r(2, 2) * r(2, 2);
  if (std::abs(static_cast<double>(r(2, 2))) > 1e-10) {
    *roll = std::atan2(-static_cast<double>(r(0, 1)), static_cast<double>(r(1, 1)));
    *pan = std::atan2(static_cast<double>(r(2, 0)), static_cast<double>(r(2, 2)));
    *tilt = std::atan2(-static_cast<double>(r(2, 1)), std::sqrt(static_cast<double>(n)));
  } else if (n > 1e-10) {
    *roll = std::atan2(-static_cast<double>(r(0, 1)), static_cast<double>(r(1, 1)));
    *pan = r(2, 0) > 0 ? M_PI : -M_PI;
    *tilt = std::atan2(-static_cast<double>(r(2, 1)), std::sqrt(static_cast<double>(n)));
  } else {
    *pan = 0;
    *roll = std::atan2(-static_cast<double>(r(1, 2)), -static_cast<double>(r(0, 2)));
    *tilt = r(2, 1) < 0 ? M_PI : -M_PI;
  }
}

bool ComputeFacePose(const FaceShape& shape, const LandmarkMap& landmarks,
                     double* pan, double* tilt, double* roll) {
  // Zeroed because ComputeFaceRotationMatrix adds into the centres.
  Eigen::Vector3f model_center = Eigen::Vector3f::Zero();
  Eigen::Vector3f image_center = Eigen::Vector3f::Zero();
  Eigen::Matrix3f transform, rotation;
  if (!ComputeFaceRotationMatrix(shape, landmarks, &model_center, &image_center,
                                 &transform, &rotation)) {
    return false;
  }
  // Only rotation feeds the angles; the centres and transform are not used further.
  ComputePoseAngles(rotation, pan, tilt, roll);
  return true;
}

// Same, with kRefFaceShape as the shape.
bool ComputeFacePose(const LandmarkMap& landmarks, double* pan, double* tilt,
                     double* roll) {
  return ComputeFacePose(kRefFaceShape, landmarks, pan, tilt, roll);
}

}  // namespace albumen_vision_face_util
