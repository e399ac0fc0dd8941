/*
 * Scores a face against a person in three tiers: a person without keypoints falls back to the
 * overlap score scaled by 0.6; a face with landmarks is scored by how close its head points lie to
 * the person's; a face without landmarks is scored by the overlap ratio of its box with a face box
 * derived from the person's pose, scaled by 0.99. Each failed extraction logs an error and scores
 * 0.
 */
#include "vision/face/tessary/whole_person/pose_face_associator.h"

#include <algorithm>

#include "albumen/vision/face/util/face_from_person_pose.h"
#include "base/logging.h"
#include "vision/face/tessary/core/rect_utils.h"
#include "vision/face/tessary/whole_person/association_util.h"
#include "vision/face/tessary/whole_person/detection_conversions.h"
#include "vision/face/tessary/whole_person/person_face_overlap_associator.h"

namespace vision_face_tessary::whole_person {

namespace rect_utils = vision_face_tessary_core::rect_utils;

double PoseFaceAssociator::ComputeAssociation(
    const FaceBoxInfo& face, const PersonBoxInfo& person) const {
  if (person.person_landmarks().empty()) {
    // Built from the same config, so the vertical weight matches; since the overlap score is at
    // most 1, this tier gives at most 0.6.
    return 0.6 *
           PersonFaceOverlapAssociator(config()).ComputeAssociation(face, person);
  }
  util::HeadLandmarkMap person_map;
  if (!util::HeadLandmarksFromPersonBoxInfo(person, &person_map).ok()) {
    LOG(ERROR) << "PersonLandmarks extraction from person_box unsuccessful.";
    return 0;
  }
  const vision_face_tessary_core::Rect& f = face.bounding_box();
  if (!face.face_params().landmark_positions().empty()) {
    util::HeadLandmarkMap face_map;
    if (!util::HeadLandmarksFromFaceParams(face.face_params(), &face_map).ok()) {
      LOG(ERROR) << "Face point extraction unsuccessful.";
      return 0;
    }
    const double distance = util::AveragePointDifferences(face_map, person_map, 0);
    const double size = rect_utils::GetLargestDimension(f);
    // For a 40-pixel face: distance 8 or less gives 1, 20 gives 1 - 0.3 / 0.8 = 0.625, and 40 or
    // more gives 0.
    const double score =
        1 - std::min(1.0, std::max(0.0, distance / size - 0.2) / 0.8);
    VLOG(2) << "The face assignment score : " << score;
    return score;
  }
  VLOG(2) << "No landmarks on face. Hallucinating a face box from person "
             "landmarks.";
  quillon::PersonDetection detection;
  quillon::PersonBoxInfoToPersonDetection(person, &detection);
  quillon::FaceDetection derived;
  if (!quillon::FaceFromPersonPose(detection, &derived).ok()) {
    LOG(ERROR) << "Not able to get a face box from person.";
    return 0;
  }
  const quillon::Rect& box = derived.bounding_box();
  VLOG(2) << "Found a face box: [x_min: " << box.x_min()
          << ", y_min: " << box.y_min() << ", x_max: " << box.x_max()
          << ", y_max: " << box.y_max() << "]";
  // At most 0.99, so a derived-box match never ties a perfect landmark match of 1.
  const double score =
      0.99 * rect_utils::ComputeOverlapRatio(
                 f, quillon::QuillonRectToTessaryRect(box));
  VLOG(2) << "No landmarks, face person overlap score: " << score;
  return score;
}

}  // namespace vision_face_tessary::whole_person
