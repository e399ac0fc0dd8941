/*
 * Loads gallery humans into an id-keyed map, and scores how well the face and person detections of
 * a set of appearances match a set of exemplars. Detections are first filtered and wrapped as
 * discovered exemplars, and the wrapped set is then handed to CompareExemplars.
 */
#include "research/quillon/framework/identify/identifier_utils.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "research/quillon/framework/util/exemplar_utils.h"
#include "research/quillon/util/detection_utils.h"

namespace quillon {

absl::Status LoadGalleryHumans(const Gallery& gallery,
                               std::map<int, Human>* humans,
                               int* largest_human_id) {
  // The loop may return partway through, so edits go into copies that are swapped in only after
  // every human has passed.
  std::map<int, Human> loaded = *humans;
  int largest = *largest_human_id;
  for (const Human& human : gallery.humans()) {
    // emplace reports false for an id already present, whether it was in the map before the call
    // or earlier in this gallery.
    if (human.human_id() < 1 || !loaded.emplace(human.human_id(), human).second) {
      return absl::FailedPreconditionError(
          "Quillon logs: Gallery has humans with invalid or duplicate ids.");
    }
    largest = std::max(largest, human.human_id());
  }
  *humans = std::move(loaded);
  *largest_human_id = largest;
  return absl::OkStatus();
}

double CompareAppearancesAndExemplars(
    const std::vector<Appearance>& appearances, const Exemplars& exemplars,
    const ExemplarSelectionParams& selection,
    const ExemplarComparisonParams& comparison) {
  const DetectionSelectionParams& gates =
      selection.detection_selection_params();
  Exemplars candidates;
  for (const Appearance& appearance : appearances) {
    for (const Detection& detection : appearance.detections()) {
      // The list stays null for unsupported kinds and for detections without a signature, and the
      // check below skips those.
      google::protobuf::RepeatedPtrField<IdentityExemplar>* list = nullptr;
      switch (detection.detection_case()) {
        case Detection::kFaceDetection:
          if (detection.face_detection().has_signature()) {
            list = candidates.mutable_discovered_faces();
          }
          break;
        case Detection::kPersonDetection:
          if (detection.person_detection().has_signature()) {
            list = candidates.mutable_discovered_persons();
          }
          break;
        case Detection::kGestureDetection:
          LOG(WARNING) << "Quillon logs: Gesture detection is invalid for "
                          "exemplar matching.";
          break;
        case Detection::kGeneralDetection:
          LOG(WARNING) << "Quillon logs: General detection is invalid for "
                          "exemplar matching.";
          break;
        case Detection::kBodyPartDetection:
          LOG(WARNING) << "Quillon logs: Body part detection is invalid for "
                          "exemplar matching.";
          break;
        case Detection::kAnimalDetection:
          LOG(WARNING) << "Quillon logs: Animal detection is invalid for "
                          "exemplar matching.";
          break;
        case Detection::DETECTION_NOT_SET:
          break;
      }
      // The quality gate applies only after the detection's kind has been accepted.
      if (list == nullptr || !DoesDetectionPassIdentityQuality(detection, gates)) {
        continue;
      }
      IdentityExemplar* exemplar = list->Add();
      exemplar->set_enrollment_status(IdentityExemplar::DISCOVERED);
      *exemplar->mutable_detection() = detection;
    }
  }
  // A failed comparison returns 0, the same value as no similarity at all.
  return CompareExemplars(candidates, exemplars, comparison).value_or(0);
}

}  // namespace quillon
