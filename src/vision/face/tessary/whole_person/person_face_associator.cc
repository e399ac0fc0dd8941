#include "vision/face/tessary/whole_person/person_face_associator.h"

#include <vector>

#include "util/task/status_macros.h"

namespace vision_face_tessary::whole_person {
namespace {

constexpr int kAttached = -2;

// The identity of a face or person with a cluster id.
PersonIdentity ClusterIdentity(const ImageMetadata& image, int64_t box_id,
                               int cluster_id, bool has_kernel_id,
                               int64_t kernel_id) {
  PersonIdentity identity;
  identity.set_person_id_source(PersonIdentity::FACENET);
  identity.set_source_image_id(image.id());
  identity.set_source_box_id(box_id);
  identity.set_associated_person_id(cluster_id);
  identity.set_person_id_confidence(1.0);
  if (has_kernel_id) identity.set_associated_kernel_id(kernel_id);
  return identity;
}

}  // namespace

absl::Status PersonFaceAssociator::AssociateToImageMetadata(
    ImageMetadata* image_metadata) const {
  RET_CHECK(image_metadata != nullptr) << "image_metadata must not be null";
  const std::vector<FaceBoxInfo> faces(image_metadata->original_faces().begin(),
                                       image_metadata->original_faces().end());
  std::vector<PersonBoxInfo> persons;
  for (const PersonBoxInfo& person : image_metadata->original_persons()) {
    if (!person.has_confidence() ||
        person.confidence() >= config_.person_confidence_threshold()) {
      persons.push_back(person);
    }
  }
  image_metadata->clear_persons_with_parts();

  std::vector<int> face_links;
  std::vector<int> person_box_assignments;
  std::vector<double> match_scores;
  RETURN_IF_ERROR(Associate(faces, persons, &face_links,
                            &person_box_assignments, &match_scores));

  for (size_t i = 0; i < faces.size(); ++i) {
    PersonWithParts* group = image_metadata->add_persons_with_parts();
    const FaceBoxInfo& face = faces[i];
    *group->mutable_face() = face;
    if (face.has_original_face_cluster_id()) {
      *group->mutable_identity() = ClusterIdentity(
          *image_metadata, face.box_id(), face.original_face_cluster_id(),
          face.has_original_face_kernel_id(), face.original_face_kernel_id());
    }
    const int person_id = face_links[i];
    if (person_id == kNoAttachment) continue;
    for (size_t j = 0; j < persons.size(); ++j) {
      if (person_box_assignments[j] != person_id) continue;
      RET_CHECK(match_scores.size() > person_id)
          << "match_scores has no element for the id: " << person_id;
      *group->mutable_person() = persons[j];
      group->set_face_person_attachment_score(match_scores[person_id]);
      person_box_assignments[j] = kAttached;
    }
  }
  for (size_t i = 0; i < persons.size(); ++i) {
    if (person_box_assignments[i] == kAttached) continue;
    RET_CHECK(person_box_assignments[i] == PersonFaceAssociator::kNoAttachment)
        << "A person box assignment, index: " << i
        << " did not have a face assignment, but is also not unattached.";
    PersonWithParts* group = image_metadata->add_persons_with_parts();
    const PersonBoxInfo& person = persons[i];
    *group->mutable_person() = person;
    if (person.has_original_face_cluster_id()) {
      *group->mutable_identity() = ClusterIdentity(
          *image_metadata, person.box_id(), person.original_face_cluster_id(),
          person.has_original_face_kernel_id(),
          person.original_face_kernel_id());
    }
  }
  return absl::OkStatus();
}

}  // namespace vision_face_tessary::whole_person
