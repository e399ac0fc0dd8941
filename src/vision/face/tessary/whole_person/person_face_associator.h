// Attaches the faces of one image to its persons: scores every face against
// every person (the score is the subclass's), links them one to one by the
// configured mode and rewrites the image's persons with parts as one group
// per face (with its person, when linked) followed by one group per person
// left without a face. Holds only its configuration; safe to use from
// several threads.
#ifndef VISION_FACE_TESSARY_WHOLE_PERSON_PERSON_FACE_ASSOCIATOR_H_
#define VISION_FACE_TESSARY_WHOLE_PERSON_PERSON_FACE_ASSOCIATOR_H_

#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "vision/face/tessary/whole_person/association_config.pb.h"
#include "vision/face/tessary/whole_person/associator.h"
#include "vision/face/tessary/whole_person/detection_conversions.h"
#include "vision/face/tessary/whole_person/image_metadata.pb.h"
#include "vision/face/tessary/whole_person/person_parts.pb.h"

namespace vision_face_tessary::whole_person {

class PersonFaceAssociator : public Associator<FaceBoxInfo, PersonBoxInfo> {
 public:
  static constexpr int kNoAttachment = -1;

  explicit PersonFaceAssociator(const AssociationConfig& config)
      : Associator(config.association_threshold(), config.association_mode()),
        config_(config) {}

  // What this attachment reads of each face and person, so that a caller
  // converts detections (`DetectionsToImageMetadata`) with no less. All of
  // it unless a subclass declares less.
  virtual quillon::ConvertedParts ReadParts() const {
    return quillon::ConvertedParts::kAll;
  }

  // Rewrites `image_metadata`'s `persons_with_parts` from its original
  // faces and persons (persons below the configured confidence take no
  // part).
  virtual absl::Status AssociateToImageMetadata(
      ImageMetadata* image_metadata) const;

  // One group of the attachment: the index of its face in the image's
  // `original_faces` and of its person in `original_persons`
  // (kNoAttachment for none), and for a face with a person the link's score.
  struct Group {
    int face;
    int person;
    double score;
  };

  // The groups that `AssociateToImageMetadata` writes, in its order, found
  // without copying a face or a person; `image` is not changed.
  absl::StatusOr<std::vector<Group>> Attach(const ImageMetadata& image) const;

 protected:
  const AssociationConfig& config() const { return config_; }

 private:
  const AssociationConfig config_;
};

}  // namespace vision_face_tessary::whole_person

#endif  // VISION_FACE_TESSARY_WHOLE_PERSON_PERSON_FACE_ASSOCIATOR_H_
