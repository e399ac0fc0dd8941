/*
 * Turns one image's original faces and persons into groups. Attach drops persons below the
 * confidence threshold, lets the base associator link faces to the rest, and lists one group per
 * face followed by one per person left over, each as indexes into the original lists.
 * AssociateToImageMetadata then rebuilds persons_with_parts from those groups, copying the protos
 * and adding a cluster identity where the face, or a lone person, has a cluster id.
 */
#include "vision/face/tessary/whole_person/person_face_associator.h"

#include <vector>

#include "util/task/status_macros.h"

namespace vision_face_tessary::whole_person {
namespace {

// Marks a person already claimed by a face in person_box_assignments; it differs from
// kNoAttachment (-1), so the second loop can tell claimed persons from free ones.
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
  // The kernel id is set only when the source box has one, so has_associated_kernel_id stays false
  // otherwise.
  if (has_kernel_id) identity.set_associated_kernel_id(kernel_id);
  return identity;
}

}  // namespace

absl::StatusOr<std::vector<PersonFaceAssociator::Group>>
PersonFaceAssociator::Attach(const ImageMetadata& image) const {
  std::vector<const FaceBoxInfo*> faces;
  faces.reserve(image.original_faces_size());
  for (const FaceBoxInfo& face : image.original_faces()) faces.push_back(&face);
  // Indices into `original_persons` of the persons that take part.
  std::vector<int> taking_part;
  std::vector<const PersonBoxInfo*> persons;
  // persons[k] is original_persons(taking_part[k]); AssociateItems sees only the filtered list, so
  // every index it yields must be mapped back through taking_part. A person with no confidence
  // always takes part.
  for (int j = 0; j < image.original_persons_size(); ++j) {
    const PersonBoxInfo& person = image.original_persons(j);
    if (!person.has_confidence() ||
        person.confidence() >= config_.person_confidence_threshold()) {
      taking_part.push_back(j);
      persons.push_back(&person);
    }
  }

  std::vector<int> face_links;
  std::vector<int> person_box_assignments;
  std::vector<double> match_scores;
  // The loops below read the outputs this way: a linked face and its person carry the same id in
  // face_links and person_box_assignments (kNoAttachment when unlinked), and match_scores is
  // indexed by that id.
  RETURN_IF_ERROR(AssociateItems(faces, persons, &face_links,
                                 &person_box_assignments, &match_scores));

  std::vector<Group> groups;
  // At most one group per face plus one per taking-part person.
  groups.reserve(faces.size() + persons.size());
  for (size_t i = 0; i < faces.size(); ++i) {
    Group& group = groups.emplace_back(
        Group{static_cast<int>(i), PersonFaceAssociator::kNoAttachment, 0});
    const int person_id = face_links[i];
    if (person_id == kNoAttachment) continue;
    // Every person carrying this face's id is attached to it and marked kAttached, so it gets no
    // group of its own below.
    for (size_t j = 0; j < persons.size(); ++j) {
      if (person_box_assignments[j] != person_id) continue;
      RET_CHECK(match_scores.size() > person_id)
          << "match_scores has no element for the id: " << person_id;
      group.person = taking_part[j];
      group.score = match_scores[person_id];
      person_box_assignments[j] = kAttached;
    }
  }
  // Unclaimed persons each get a person-only group after all face groups; a value other than
  // kAttached or kNoAttachment means the outputs disagree and fails the call.
  for (size_t i = 0; i < persons.size(); ++i) {
    if (person_box_assignments[i] == kAttached) continue;
    RET_CHECK(person_box_assignments[i] == PersonFaceAssociator::kNoAttachment)
        << "A person box assignment, index: " << i
        << " did not have a face assignment, but is also not unattached.";
    groups.push_back(
        Group{PersonFaceAssociator::kNoAttachment, taking_part[i], 0});
  }
  return groups;
}

absl::Status PersonFaceAssociator::AssociateToImageMetadata(
    ImageMetadata* image_metadata) const {
  RET_CHECK(image_metadata != nullptr) << "image_metadata must not be null";
  // Cleared before Attach, so a repeat call replaces rather than appends, and on an Attach error
  // the field is left empty.
  image_metadata->clear_persons_with_parts();
  ASSIGN_OR_RETURN(const std::vector<Group> groups, Attach(*image_metadata));
  for (const Group& attached : groups) {
    PersonWithParts* group = image_metadata->add_persons_with_parts();
    if (attached.face != kNoAttachment) {
      const FaceBoxInfo& face = image_metadata->original_faces(attached.face);
      *group->mutable_face() = face;
      // The identity comes only from the face's cluster id; a linked person's cluster id is not
      // consulted.
      if (face.has_original_face_cluster_id()) {
        *group->mutable_identity() = ClusterIdentity(
            *image_metadata, face.box_id(), face.original_face_cluster_id(),
            face.has_original_face_kernel_id(), face.original_face_kernel_id());
      }
      if (attached.person == kNoAttachment) continue;
      *group->mutable_person() =
          image_metadata->original_persons(attached.person);
      group->set_face_person_attachment_score(attached.score);
      continue;
    }
    // Reached only for person-only groups, whose person index is always a valid taking_part entry.
    const PersonBoxInfo& person =
        image_metadata->original_persons(attached.person);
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
