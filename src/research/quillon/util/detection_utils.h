#ifndef RESEARCH_QUILLON_UTIL_DETECTION_UTILS_H_
#define RESEARCH_QUILLON_UTIL_DETECTION_UTILS_H_

#include <cstdint>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "research/quillon/proto/appearance.pb.h"
#include "research/quillon/proto/detection.pb.h"
#include "research/quillon/proto/detection_label_mapping.pb.h"
#include "research/quillon/proto/embedding_confidence.pb.h"
#include "research/quillon/proto/object.pb.h"
#include "research/quillon/proto/primitives.pb.h"
#include "research/quillon/proto/selection_params.pb.h"

// Questions about one detection record, answered by its kind (the case of
// its `detection` oneof). Pure functions; any thread.
namespace quillon {

// Weights and normalisers of ComputeDetectionPriority; the defaults are the
// values every caller uses.
struct DetectionPriorityParams {
  double embedding_confidence_weight = 0.1;
  double face_size_weight = 0.1;
  double head_pose_weight = 0.1;
  double face_size_normalizer = 100;  // pixels
  double head_pose_normalizer = 100;  // degrees
};

// The box of the detection's kind (all zero when unset); INVALID_ARGUMENT
// "Unknown detection type." when no kind is set.
absl::StatusOr<Rect> GetBoundingBoxFromDetection(const Detection& detection);

// Whether the detection may serve as an identity exemplar: a face or person
// with a signature whose confidence reaches the threshold. A face's
// landmarking confidence, when set, takes precedence over its detection
// confidence; a face with neither fails.
bool DoesDetectionPassIdentityQuality(const Detection& detection,
                                      const DetectionSelectionParams& params);

// Landmarking or detection confidence of a face, detection confidence of a
// person or animal; 0 for other kinds (with a warning) or an unset value.
float GetDetectionIdentityQuality(const Detection& detection);

// Whether the detection may serve as an appearance exemplar: a face with a
// thumbnail whose quality score (when set) or detection confidence reaches the
// threshold, or a person whose detection confidence does.
bool DoesDetectionPassAppearanceQuality(const Detection& detection,
                                        const DetectionSelectionParams& params);

// The first of the appearance's detections of kind `type`, or null. The
// pointer lives as long as `appearance` is unchanged.
const Detection* GetFirstDetectionOfType(const Appearance& appearance,
                                         Detection::DetectionCase type);

// Sets the face's `bounding_box` to its `unclipped_bounding_box` trimmed to a
// width x height image. INVALID_ARGUMENT, face unchanged, without an unclipped
// box; OUT_OF_RANGE when it lies wholly outside the image (the clamped box is
// still written).
absl::Status UpdateBoundingBoxFromUnclipped(FaceDetection* face, int32_t width,
                                            int32_t height);

// Writes to `confidence` (required) the confidence of the face's first
// embedding confidence of `source_type`. False, nothing written, when there is
// none or the detection is not a face.
bool GetEmbeddingConfidence(const Detection& detection,
                            EmbeddingConfidence::ConfidenceSourceType source_type,
                            double* confidence);

// Priority of a face for re-identification: the weighted mean of its
// embedding confidence of `source_type` and `extra_score` when it has one,
// else of `extra_score`, its box width and its head pose. 0 for other kinds
// and when a weight sum or normaliser that the chosen mean divides by is 0.
double ComputeDetectionPriority(
    const Detection& detection,
    EmbeddingConfidence::ConfidenceSourceType source_type,
    const DetectionPriorityParams& params, double extra_score,
    double extra_score_weight);

// A face or person with a signature, or a general detection with an
// embedding.
bool DoesDetectionHaveEmbedding(const Detection& detection);

// The label-mapping type naming the detection's kind; UNKNOWN for none.
DetectionLabelMapping::DetectionType GetDetectionType(
    const Detection& detection);

// The object class of the detection's `class_label`, matched exactly:
// "BABY", "FACE" and "PERSON" are HUMAN.
Object::ObjectClass GetObjectClass(const Detection& detection);

}  // namespace quillon

#endif  // RESEARCH_QUILLON_UTIL_DETECTION_UTILS_H_
