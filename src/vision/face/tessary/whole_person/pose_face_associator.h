// Attaches faces to persons by pose: the person's head keypoints are
// compared with the face's landmarks, or, for a face without landmarks, the
// face box with a face box derived from the person's keypoints.
#ifndef VISION_FACE_TESSARY_WHOLE_PERSON_POSE_FACE_ASSOCIATOR_H_
#define VISION_FACE_TESSARY_WHOLE_PERSON_POSE_FACE_ASSOCIATOR_H_

#include "vision/face/tessary/whole_person/person_face_associator.h"

namespace vision_face_tessary::whole_person {

class PoseFaceAssociator : public PersonFaceAssociator {
 public:
  using PersonFaceAssociator::PersonFaceAssociator;

  // A person without keypoints: 0.6 times the overlap score. A face with
  // landmarks: 1 when the mean head-point distance is at most a fifth of the
  // face size, 0 from the full face size on, linear between. A face without
  // landmarks: 0.99 times the IoU of its box with the derived face box. 0
  // when a step fails.
  double ComputeAssociation(const FaceBoxInfo& face,
                            const PersonBoxInfo& person) const override;
};

}  // namespace vision_face_tessary::whole_person

#endif  // VISION_FACE_TESSARY_WHOLE_PERSON_POSE_FACE_ASSOCIATOR_H_
