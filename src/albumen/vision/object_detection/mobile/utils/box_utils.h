// Decoding and suppression of SSD boxes. Stateless functions over the box
// lists of box_encodings.proto: `boxes` are corner-form boxes whose
// keypoint lists hold num_keypoints values per box, box after box; `scores`
// hold one row per box, label_offset background values (0 or 1) followed by
// num_classes class scores.
//
// Candidates are always ordered by decreasing score, equal scores by
// increasing index. Every function that writes a result list clears it first,
// except DecodeBoxCornerBoxes and UpdateWeightedBox, which append.
// Thresholds and limits are preconditions (max_detection > 0, iou_threshold
// in (0, 1)); clients check them when they are created.
#ifndef ALBUMEN_VISION_OBJECT_DETECTION_MOBILE_UTILS_BOX_UTILS_H_
#define ALBUMEN_VISION_OBJECT_DETECTION_MOBILE_UTILS_BOX_UTILS_H_

#include <map>
#include <utility>
#include <vector>

#include "absl/types/span.h"
#include "albumen/vision/object_detection/mobile/proto/box_encodings.pb.h"
#include "albumen/vision/object_detection/mobile/proto/detections.pb.h"

namespace mobile_ssd {

// Corner-offset decoding: each prediction is an offset of its anchor's
// corners scaled by the coder's stddev; a box never comes out inverted.
// Requires as many predictions as anchors and no keypoints.
void DecodeBoxCornerBoxes(const BoxCornerEncoding& predictions,
                          const CenterSizeEncoding& anchors,
                          const BoxCornerOffsetCoder& coder,
                          BoxCornerEncoding* boxes);

// Intersection over union of boxes i and j; 0 when either has no area.
float ComputeIOU(const BoxCornerEncoding& boxes, int i, int j);

// Greedy suppression: the boxes scoring at least `score_threshold`, best
// first; each kept box removes the later ones overlapping it by more than
// `iou_threshold`. Keeps at most `max_detection` indices.
void NonMaxSuppression(const BoxCornerEncoding& boxes,
                       const std::vector<float>& scores, int max_detection,
                       float score_threshold, float iou_threshold,
                       std::vector<int>* selected);

// As NonMaxSuppression; also lists, for each kept box, the boxes it removed
// with their overlaps.
void NonMaxSuppressionWeighted(
    const BoxCornerEncoding& boxes, const std::vector<float>& scores,
    int max_detection, float score_threshold, float iou_threshold,
    std::vector<int>* selected,
    std::map<int, std::vector<std::pair<int, float>>>* neighbors);

// Appends to `box` the average of box `index` (weight 1) and its neighbours
// (weighted by overlap), corners and keypoints alike.
void UpdateWeightedBox(const BoxCornerEncoding& boxes, int index,
                       const std::vector<std::pair<int, float>>& neighbors,
                       int num_keypoints, BoxCornerEncoding* box);

// Class-agnostic suppression on each box's best class score; each kept box
// reports its best min(num_classes, max_category) classes.
void NonMaxSuppressionMultiClassFast(const BoxCornerEncoding& boxes,
                                     absl::Span<const float> scores,
                                     int num_classes, int max_detection,
                                     int max_category, float score_threshold,
                                     float iou_threshold,
                                     DetectionResults* detections);

// As NonMaxSuppressionMultiClassFast with weighted suppression: each kept box
// is averaged with the boxes it removed.
void NonMaxSuppressionMultiClassFastWeighted(
    const BoxCornerEncoding& boxes, absl::Span<const float> scores,
    int num_classes, int max_detection, int max_category,
    float score_threshold, float iou_threshold, DetectionResults* detections);

// Suppression within each class, up to `max_detection` per class; one
// detection per kept (box, class), class by class.
void NonMaxSuppressionMultiClass(const BoxCornerEncoding& boxes,
                                 absl::Span<const float> scores,
                                 int num_classes, int max_detection,
                                 float score_threshold, float iou_threshold,
                                 DetectionResults* detections);

// Class-agnostic suppression over the classes in `restricted_class_indices`
// (each in [0, num_classes)); reported classes are those indices.
void NonMaxSuppressionMultiClassRestrict(
    const std::vector<int>& restricted_class_indices,
    const BoxCornerEncoding& boxes, absl::Span<const float> scores,
    int num_classes, int max_detection, int max_category,
    float score_threshold, float iou_threshold, DetectionResults* detections);

// Every box in index order with the scores of the restricted classes (all
// classes when the list is empty), in list or class order; no suppression.
void ReturnMultiClassDetections(const std::vector<int>& restricted_class_indices,
                                const BoxCornerEncoding& boxes,
                                absl::Span<const float> scores,
                                int num_classes, DetectionResults* detections);

// Divides y coordinates by `height` and x coordinates by `width`, in place.
void NormalizeDetectionBoxes(int width, int height,
                             DetectionResults* detections);

}  // namespace mobile_ssd

#endif  // ALBUMEN_VISION_OBJECT_DETECTION_MOBILE_UTILS_BOX_UTILS_H_
