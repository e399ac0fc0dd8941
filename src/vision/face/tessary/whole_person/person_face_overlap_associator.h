// Attaches faces to persons by overlap: a face counts for a person when it
// lies inside the person box, and more the higher up it lies. Final: it
// declares that it reads boxes only, which a subclass could silently break.
#ifndef VISION_FACE_TESSARY_WHOLE_PERSON_PERSON_FACE_OVERLAP_ASSOCIATOR_H_
#define VISION_FACE_TESSARY_WHOLE_PERSON_PERSON_FACE_OVERLAP_ASSOCIATOR_H_

#include "vision/face/tessary/whole_person/person_face_associator.h"

namespace vision_face_tessary::whole_person {

class PersonFaceOverlapAssociator final : public PersonFaceAssociator {
 public:
  using PersonFaceAssociator::PersonFaceAssociator;

  // The face and person boxes and the person confidences.
  quillon::ConvertedParts ReadParts() const override {
    return quillon::ConvertedParts::kBoxes;
  }

  // c * (v * w + 1) / (w + 1): c the share of the face inside the person
  // box, v the height of the face centre in the person box (1 at the top, 0
  // at or below the bottom), w the vertical preference weight. 0 for a
  // person box of no height or an empty face box.
  double ComputeAssociation(const FaceBoxInfo& face,
                            const PersonBoxInfo& person) const override;
};

}  // namespace vision_face_tessary::whole_person

#endif  // VISION_FACE_TESSARY_WHOLE_PERSON_PERSON_FACE_OVERLAP_ASSOCIATOR_H_
