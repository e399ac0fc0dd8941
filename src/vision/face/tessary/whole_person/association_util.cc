/*
 * Counts, per row and per column, the entries of a score matrix above a threshold. It also turns a
 * person's keypoints and a face's landmarks into maps keyed by head keypoint type, and averages
 * the pixel distance between two such maps. Both map builders produce the same keyed form, so
 * AveragePointDifferences can compare a person with a face type by type. Each function clears its
 * output first, so no entries carry over from an earlier call.
 */
#include "vision/face/tessary/whole_person/association_util.h"

#include <cmath>

#include "base/logging.h"
#include "util/task/status_macros.h"

namespace vision_face_tessary::whole_person::util {

using FaceParams = albumen_vision_service_face::FaceParams;

absl::Status CountAssociations(
    const std::vector<std::vector<double>>& associations, double threshold,
    std::vector<int>* attachments_per_row,
    std::vector<int>* attachments_per_col) {
  RET_CHECK(attachments_per_row != nullptr)
      << "attachments_per_row must not be null";
  RET_CHECK(attachments_per_col != nullptr)
      << "attachments_per_col must not be null";
  attachments_per_row->clear();
  attachments_per_col->clear();
  // An empty matrix leaves both count vectors empty rather than sized.
  if (associations.empty()) return absl::OkStatus();
  attachments_per_row->assign(associations.size(), 0);
  // The column count comes from the first row, so every row must have at least that many entries.
  attachments_per_col->assign(associations[0].size(), 0);
  for (size_t i = 0; i < associations.size(); ++i) {
    for (size_t j = 0; j < attachments_per_col->size(); ++j) {
      // The test is strictly above: with threshold 0, [[0.5, 0], [0.6, 0.2]] gives rows {1, 2} and
      // columns {2, 1}.
      if (associations[i][j] > threshold) {
        ++(*attachments_per_row)[i];
        ++(*attachments_per_col)[j];
      }
    }
  }
  return absl::OkStatus();
}

absl::Status HeadLandmarksFromPersonBoxInfo(const PersonBoxInfo& person,
                                            HeadLandmarkMap* head_landmark_map) {
  RET_CHECK(head_landmark_map != nullptr);
  head_landmark_map->clear();
  for (const PersonLandmark& landmark : person.person_landmarks()) {
    // Only the five head types are kept. A repeated type overwrites the earlier one, because the
    // map is assigned by key.
    switch (landmark.type()) {
      case PersonLandmark::NOSE:
      case PersonLandmark::LEFT_EYE:
      case PersonLandmark::RIGHT_EYE:
      case PersonLandmark::LEFT_EAR:
      case PersonLandmark::RIGHT_EAR:
        (*head_landmark_map)[landmark.type()] = landmark;
        break;
      default:
        break;
    }
  }
  VLOG(2) << "Found " << head_landmark_map->size()
          << "  common head landmarks on the person. " << person.box_id();
  return absl::OkStatus();
}

absl::Status HeadLandmarksFromFaceParams(const FaceParams& params,
                                         HeadLandmarkMap* head_landmark_map) {
  RET_CHECK(head_landmark_map != nullptr);
  head_landmark_map->clear();
  // operator[] either creates the entry or reuses an existing one, so a later landmark of the same
  // type replaces the coordinates. The score is never set here.
  const auto enter = [head_landmark_map](PersonLandmark::LandmarkType type,
                                         int x, int y) {
    PersonLandmark& landmark = (*head_landmark_map)[type];
    landmark.set_type(type);
    landmark.set_center_x(x);
    landmark.set_center_y(y);
  };
  for (const FaceParams::LandmarkPosition& position :
       params.landmark_positions()) {
    switch (position.landmark()) {
      // Sides are swapped: the face's left eye is entered as the person's right eye, and the ears
      // below are swapped the same way.
      case FaceParams::LandmarkPosition::LEFT_EYE:
        enter(PersonLandmark::RIGHT_EYE, position.x(), position.y());
        break;
      case FaceParams::LandmarkPosition::RIGHT_EYE:
        enter(PersonLandmark::LEFT_EYE, position.x(), position.y());
        break;
      case FaceParams::LandmarkPosition::NOSE_TIP:
        enter(PersonLandmark::NOSE, position.x(), position.y());
        break;
      default:
        break;
    }
  }
  for (const FaceParams::ExtendedLandmark& landmark :
       params.extended_landmarks()) {
    switch (landmark.id()) {
      case FaceParams::ExtendedLandmark::RIGHT_EAR_TRAGION:
        enter(PersonLandmark::LEFT_EAR, landmark.x(), landmark.y());
        break;
      case FaceParams::ExtendedLandmark::LEFT_EAR_TRAGION:
        enter(PersonLandmark::RIGHT_EAR, landmark.x(), landmark.y());
        break;
      default:
        break;
    }
  }
  VLOG(2) << "Found " << head_landmark_map->size()
          << " common head landmarks on the face.";
  return absl::OkStatus();
}

double AveragePointDifferences(const HeadLandmarkMap& a,
                               const HeadLandmarkMap& b, double least) {
  double sum = 0;
  int count = 0;
  for (const auto& [type, landmark] : a) {
    // A type below `least` in either map is skipped and does not count toward the mean.
    if (landmark.score() < least) continue;
    const auto it = b.find(type);
    if (it == b.end() || it->second.score() < least) continue;
    // Converting to double before subtracting keeps the difference of two large integer
    // coordinates from overflowing.
    const double dx = static_cast<double>(landmark.center_x()) -
                      it->second.center_x();
    const double dy = static_cast<double>(landmark.center_y()) -
                      it->second.center_y();
    // This is the Euclidean distance: noses at (0, 0) and (3, 4) add 5, and with only that type
    // the result is 5.
    sum += std::sqrt(dx * dx + dy * dy);
    ++count;
  }
  // With no matched types the result is 0 instead of a division by zero.
  return count == 0 ? 0 : sum / count;
}

}  // namespace vision_face_tessary::whole_person::util
