/*
 * Answers questions about a single Detection by switching on which member of its detection oneof
 * is set. The answers cover the bounding box of that member, identity and appearance quality gates
 * against DetectionSelectionParams, a numeric identity quality, embedding presence, a
 * label-mapping type and an object class read from class_label. ComputeDetectionPriority builds on
 * GetEmbeddingConfidence, falling back to box width and head pose when the face lacks a matching
 * confidence. UpdateBoundingBoxFromUnclipped hands the clamping to RegionUtils::TrimBoundingBox.
 * The functions hold no state apart from the lookup map of GetObjectClass, which is built on first
 * call and never freed.
 */
#include "research/quillon/util/detection_utils.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "absl/container/flat_hash_map.h"
#include "base/logging.h"
#include "research/quillon/util/region_utils.h"
#include "util/task/status_builder.h"

namespace quillon {
namespace {

// Widens a float field for comparison with a double threshold.
bool Reaches(float value, double threshold) {
  // Both sides are compared at double precision, so a float like 0.9f, which lies just below 0.9,
  // fails a threshold of 0.9. By contrast, 0.5f equals 0.5 exactly and passes a threshold of 0.5.
  return static_cast<double>(value) >= threshold;
}

}  // namespace

// Returns a copy of the member's bounding_box; an unset box yields a default Rect with zero
// coordinates rather than an error.
absl::StatusOr<Rect> GetBoundingBoxFromDetection(const Detection& detection) {
  switch (detection.detection_case()) {
    case Detection::kFaceDetection:
      return detection.face_detection().bounding_box();
    case Detection::kPersonDetection:
      return detection.person_detection().bounding_box();
    case Detection::kGestureDetection:
      return detection.gesture_detection().bounding_box();
    case Detection::kGeneralDetection:
      return detection.general_detection().bounding_box();
    case Detection::kBodyPartDetection:
      return detection.body_part_detection().bounding_box();
    case Detection::kAnimalDetection:
      return detection.animal_detection().bounding_box();
    case Detection::DETECTION_NOT_SET:
      break;
  }
  // Reached only when no member is set or the case value matches none of the listed ones; the
  // message goes out as an INVALID_ARGUMENT status.
  return util::InvalidArgumentErrorBuilder().VLog(1)
         << "Unknown detection type.";
}

bool DoesDetectionPassIdentityQuality(const Detection& detection,
                                      const DetectionSelectionParams& params) {
  switch (detection.detection_case()) {
    case Detection::kFaceDetection: {
      const FaceDetection& face = detection.face_detection();
      // A face without a signature never qualifies, whatever its confidence.
      if (!face.has_signature()) return false;
      // Landmarking confidence wins once it is set: a face with 0.2 landmarking and 0.9 detection
      // confidence fails a 0.5 threshold.
      if (face.has_landmarking_confidence()) {
        return Reaches(face.landmarking_confidence(),
                       params.face_identity_threshold());
      }
      if (face.has_detection_confidence()) {
        return Reaches(face.detection_confidence(),
                       params.face_identity_threshold());
      }
      // A face with neither confidence set fails even at the default threshold of 0, because no
      // value is read.
      return false;
    }
    case Detection::kPersonDetection: {
      const PersonDetection& person = detection.person_detection();
      // There is no presence check on the person confidence, so an unset value reads as its
      // default and a person with a signature passes the default threshold of 0. This comparison
      // is made directly, not through Reaches.
      return person.has_signature() && person.detection_confidence() >=
                                           params.person_identity_threshold();
    }
    // The remaining kinds fail and log only at verbosity 1, unlike the warnings logged by the
    // other two per-kind functions.
    case Detection::DETECTION_NOT_SET:
      VLOG(1) << "Quillon logs: Unknown detection type.";
      return false;
    case Detection::kGestureDetection:
      VLOG(1) << "Gestures don't have identity exemplars.";
      return false;
    case Detection::kGeneralDetection:
      VLOG(1) << "General detections don't have identity exemplars.";
      return false;
    case Detection::kBodyPartDetection:
      VLOG(1) << "Body parts don't have identity exemplars.";
      return false;
    case Detection::kAnimalDetection:
      VLOG(1) << "Animal detections don't have identity exemplars.";
      return false;
  }
  // Reached only for case values outside the listed enumerators.
  return false;
}

// Unlike the identity gate, no signature is required here and animals get a score. For faces, the
// precedence of landmarking over detection confidence matches the gate.
float GetDetectionIdentityQuality(const Detection& detection) {
  switch (detection.detection_case()) {
    case Detection::kFaceDetection: {
      const FaceDetection& face = detection.face_detection();
      if (face.has_landmarking_confidence()) {
        return face.landmarking_confidence();
      }
      // A face with neither confidence set scores 0.
      return face.has_detection_confidence() ? face.detection_confidence() : 0;
    }
    case Detection::kPersonDetection:
      return static_cast<float>(
          detection.person_detection().detection_confidence());
    case Detection::kAnimalDetection:
      return static_cast<float>(
          detection.animal_detection().detection_confidence());
    case Detection::DETECTION_NOT_SET:
      // An unset kind and the kinds below return 0 and log a warning on every call.
      LOG(WARNING) << "Unknown detection type.";
      return 0;
    case Detection::kGestureDetection:
      LOG(WARNING) << "Gestures don't have identity quality.";
      return 0;
    case Detection::kGeneralDetection:
      LOG(WARNING) << "General detections don't have identity quality.";
      return 0;
    case Detection::kBodyPartDetection:
      LOG(WARNING) << "Body parts don't have identity quality.";
      return 0;
  }
  return 0;
}

bool DoesDetectionPassAppearanceQuality(const Detection& detection,
                                        const DetectionSelectionParams& params) {
  switch (detection.detection_case()) {
    case Detection::kFaceDetection: {
      const FaceDetection& face = detection.face_detection();
      // Faces need a thumbnail, not a signature. quality_score takes precedence over
      // detection_confidence, so 0.4 quality with 0.9 detection confidence fails the default
      // threshold of 0.5.
      if (!face.has_thumbnail()) return false;
      if (face.has_quality_score()) {
        return Reaches(face.quality_score(), params.face_appearance_threshold());
      }
      if (face.has_detection_confidence()) {
        return Reaches(face.detection_confidence(),
                       params.face_appearance_threshold());
      }
      return false;
    }
    case Detection::kPersonDetection:
      // Persons need neither a thumbnail nor a signature. An unset confidence reads as its default
      // and fails the default threshold of 0.5.
      return detection.person_detection().detection_confidence() >=
             params.person_appearance_threshold();
    case Detection::DETECTION_NOT_SET:
      LOG(WARNING) << "Quillon logs: Unknown detection type.";
      return false;
    case Detection::kGestureDetection:
      LOG(WARNING) << "Gestures don't have appearance exemplars.";
      return false;
    case Detection::kGeneralDetection:
      LOG(WARNING) << "General detections don't have appearance exemplars.";
      return false;
    case Detection::kBodyPartDetection:
      LOG(WARNING) << "Body part detections don't have appearance exemplars.";
      return false;
    case Detection::kAnimalDetection:
      LOG(WARNING) << "Animal detections don't have appearance exemplars.";
      return false;
  }
  return false;
}

const Detection* GetFirstDetectionOfType(const Appearance& appearance,
                                         Detection::DetectionCase type) {
  // Scans in order and returns a pointer into the repeated field, so the first match wins; the
  // pointer stays valid until the appearance is changed or destroyed.
  for (const Detection& detection : appearance.detections()) {
    if (detection.detection_case() == type) return &detection;
  }
  return nullptr;
}

absl::Status UpdateBoundingBoxFromUnclipped(FaceDetection* face, int32_t width,
                                            int32_t height) {
  // Checked first so the face's bounding_box is left untouched when there is nothing to trim from;
  // face must be non-null because it is dereferenced directly.
  if (!face->has_unclipped_bounding_box()) {
    return absl::InvalidArgumentError(
        "FaceDetection must have an unclipped_bounding_box.");
  }
  // The status of TrimBoundingBox is returned unchanged. For an unclipped box spanning x -20..100
  // and y -5..90 in a 640x480 image, the written box spans 0..100 and 0..90.
  return RegionUtils::TrimBoundingBox(width, height,
                                      face->unclipped_bounding_box(),
                                      face->mutable_bounding_box());
}

bool GetEmbeddingConfidence(const Detection& detection,
                            EmbeddingConfidence::ConfidenceSourceType source_type,
                            double* confidence) {
  // A null output pointer aborts the process.
  CHECK(confidence != nullptr);
  // has_face_detection tests the oneof member, so other kinds return false without writing.
  if (!detection.has_face_detection()) return false;
  for (const EmbeddingConfidence& entry :
       detection.face_detection().embedding_confidences()) {
    // The first entry of the requested source wins and later entries of that source are ignored;
    // confidence is written only on a match.
    if (entry.confidence_source_type() == source_type) {
      *confidence = entry.confidence();
      return true;
    }
  }
  return false;
}

double ComputeDetectionPriority(
    const Detection& detection,
    EmbeddingConfidence::ConfidenceSourceType source_type,
    const DetectionPriorityParams& params, double extra_score,
    double extra_score_weight) {
  // Non-face detections score 0 before any weight is checked.
  if (!detection.has_face_detection()) return 0;
  // Weight sum of the confidence-based mean; extra_score takes part in both means.
  const double confidence_weights =
      params.embedding_confidence_weight + extra_score_weight;
  double confidence;
  if (GetEmbeddingConfidence(detection, source_type, &confidence)) {
    // A zero sum returns 0 rather than dividing, and the geometry mean is not tried as a fallback.
    // Example: confidence 0.8 and extra score 0.4 with weight 1, under the default weights, give
    // (0.1*0.8 + 1*0.4)/1.1, about 0.436.
    if (confidence_weights == 0) return 0;
    return (params.embedding_confidence_weight * confidence +
            extra_score_weight * extra_score) /
           confidence_weights;
  }
  // Used only when the face has no confidence of source_type: the embedding weight drops out, and
  // the face size and head pose weights join.
  const double geometry_weights =
      params.face_size_weight + extra_score_weight + params.head_pose_weight;
  // Either normaliser at 0 returns 0 even when its weight is 0, because both terms are always
  // computed.
  if (geometry_weights == 0 || params.face_size_normalizer == 0 ||
      params.head_pose_normalizer == 0) {
    return 0;
  }
  const FaceDetection& face = detection.face_detection();
  // Only the width counts, computed after widening x_max to double. The term is not clamped, so a
  // box wider than face_size_normalizer gives a value above 1. Example: x 10..60 over 100 gives
  // 0.5.
  const double size =
      (static_cast<double>(face.bounding_box().x_max()) -
       face.bounding_box().x_min()) /
      params.face_size_normalizer;
  // The larger absolute angle counts: pan 30 and tilt -40 give 40.
  const float pose =
      std::max(std::fabs(face.pan_angle()), std::fabs(face.tilt_angle()));
  // Falls linearly to 0 at head_pose_normalizer and is clamped there: 40 over 100 gives 0.6, while
  // 150 gives 0 rather than -0.5.
  const double pose_term =
      std::max(0.0, 1.0 - static_cast<double>(pose) / params.head_pose_normalizer);
  // With the default weights and no extra score: (0.1*0.5 + 0.1*0.6)/0.2 = 0.55.
  return (extra_score_weight * extra_score + params.face_size_weight * size +
          params.head_pose_weight * pose_term) /
         geometry_weights;
}

bool DoesDetectionHaveEmbedding(const Detection& detection) {
  // Only these three kinds can report an embedding. The default branch returns false for the rest,
  // including an animal detection that carries an embedding, and for an unset kind.
  switch (detection.detection_case()) {
    case Detection::kFaceDetection:
      return detection.face_detection().has_signature();
    case Detection::kPersonDetection:
      return detection.person_detection().has_signature();
    case Detection::kGeneralDetection:
      return detection.general_detection().has_embedding();
    default:
      return false;
  }
}

DetectionLabelMapping::DetectionType GetDetectionType(
    const Detection& detection) {
  switch (detection.detection_case()) {
    case Detection::kFaceDetection:
      return DetectionLabelMapping::FACE_DETECTION;
    case Detection::kPersonDetection:
      return DetectionLabelMapping::PERSON_DETECTION;
    case Detection::kGestureDetection:
      return DetectionLabelMapping::GESTURE_DETECTION;
    case Detection::kGeneralDetection:
      return DetectionLabelMapping::GENERAL_DETECTION;
    case Detection::kBodyPartDetection:
      return DetectionLabelMapping::BODYPART_DETECTION;
    case Detection::kAnimalDetection:
      return DetectionLabelMapping::ANIMAL_DETECTION;
    case Detection::DETECTION_NOT_SET:
      break;
  }
  // An unset kind, or any unlisted case value, maps to UNKNOWN.
  return DetectionLabelMapping::UNKNOWN;
}

Object::ObjectClass GetObjectClass(const Detection& detection) {
  // The map is heap-allocated and never deleted, so it outlives every static destructor.
  // Initialisation of the function-local static runs once, even across threads.
  static const auto* const kClasses =
      new absl::flat_hash_map<std::string, Object::ObjectClass>{
          {"BABY", Object::HUMAN},     {"FACE", Object::HUMAN},
          {"PERSON", Object::HUMAN},   {"CAR", Object::CAR},
          {"CAT", Object::CAT},        {"DOG", Object::DOG},
          {"PACKAGE", Object::PACKAGE}, {"TRUCK", Object::TRUCK},
          {"BUS", Object::BUS}};
  // The lookup is exact and case-sensitive: "Person" and "PERSONS" map to UNKNOWN_OBJECT_CLASS, as
  // does an empty label.
  const auto it = kClasses->find(detection.class_label());
  return it == kClasses->end() ? Object::UNKNOWN_OBJECT_CLASS : it->second;
}

}  // namespace quillon
