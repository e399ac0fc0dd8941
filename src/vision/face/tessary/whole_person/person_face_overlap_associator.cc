/*
 * Scores a face against a person from their boxes alone, multiplying the share of the face inside
 * the person box by a factor that grows with how high the face centre sits.
 */
#include "vision/face/tessary/whole_person/person_face_overlap_associator.h"

#include <algorithm>

#include "vision/face/tessary/core/rect_utils.h"

namespace vision_face_tessary::whole_person {

namespace rect_utils = vision_face_tessary_core::rect_utils;

double PersonFaceOverlapAssociator::ComputeAssociation(
    const FaceBoxInfo& face, const PersonBoxInfo& person) const {
  const vision_face_tessary_core::Rect& f = face.bounding_box();
  const vision_face_tessary_core::Rect& p = person.bounding_box();
  const int person_height = p.y_max() - p.y_min();
  const int face_area = rect_utils::GetArea(f);
  // The vertical position is undefined in a box of no height, the share of
  // an empty face.
  if (person_height == 0 || face_area <= 0) return 0;
  const double containment =
      static_cast<double>(rect_utils::ComputeOverlapArea(f, p)) / face_area;
  // With weight 1, a face fully inside with v = 0.95 scores (0.95 + 1) / 2 = 0.975; weight 0
  // ignores height and returns c.
  const double vertical = std::clamp(
      (p.y_max() - (f.y_min() + f.y_max()) * 0.5) / person_height, 0.0, 1.0);
  const double weight = config().face_vertical_preference_weight();
  return (vertical * weight + 1) * containment / (weight + 1);
}

}  // namespace vision_face_tessary::whole_person
