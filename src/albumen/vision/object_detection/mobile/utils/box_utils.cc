/*
 * Decodes SSD box predictions against their anchors and reduces scored boxes to detections by
 * greedy non-maximum suppression. Every suppression runs through GreedyWalk, which sorts the
 * candidates once, caches their corners and marks the removed ones in a flag list. The weighted
 * form also records, per kept box, the boxes it removed with their overlaps, so UpdateWeightedBox
 * can average them afterwards. The multi-class entry points first derive a Layout from the score
 * count, then build one score per box for the walk and copy the kept boxes and class scores into
 * DetectionResults.
 */
#include "albumen/vision/object_detection/mobile/utils/box_utils.h"

#include <algorithm>
#include <numeric>
#include <optional>

#include "absl/container/inlined_vector.h"
#include "base/logging.h"

namespace mobile_ssd {
namespace {

using Neighbors = std::map<int, std::vector<std::pair<int, float>>>;

// Keypoints per box come from the total count, e.g. 12 keypoint_y values over 4 boxes gives 3.
// With no boxes the result is 0, which avoids dividing by zero.
int NumKeypoints(const BoxCornerEncoding& boxes) {
  return boxes.ymin_size() == 0 ? 0 : boxes.keypoint_y_size() / boxes.ymin_size();
}

// How the boxes' keypoints and scores are laid out: label_offset background
// columns, then num_classes class scores, `stride` values per box.
struct Layout {
  int num_boxes;
  int num_keypoints;
  // Background columns per score row, derived from the score count rather than passed in.
  int label_offset;
  int stride;
};

// Clears `detections` and returns the layout, or nothing when there are no
// boxes.
std::optional<Layout> StartResults(const BoxCornerEncoding& boxes,
                                   int num_classes, size_t score_size,
                                   DetectionResults* detections) {
  // The clear runs before the empty check, so an empty box list still leaves no stale detections.
  detections->Clear();
  const int num_boxes = boxes.ymin_size();
  if (num_boxes == 0) return std::nullopt;
  // Integer division yields the background width. For 10 boxes, 91 classes and 920 scores, 920 /
  // 10 - 91 = 1. If the count doesn't divide evenly, such as 925, the offset still comes out 1,
  // but the CHECK below fails because 92 × 10 ≠ 925.
  const int label_offset = score_size / num_boxes - num_classes;
  CHECK(score_size == static_cast<size_t>((num_classes + label_offset) * num_boxes))
      << "score_size == (num_classes + label_offset) * num_boxes";
  return Layout{num_boxes, NumKeypoints(boxes), label_offset,
                num_classes + label_offset};
}

// A failed CHECK ends the process, so callers get no error status for mismatched coordinate lists
// or inverted boxes.
void CheckBoxes(const BoxCornerEncoding& boxes) {
  const int num_boxes = boxes.ymin_size();
  CHECK(num_boxes == boxes.ymax_size()) << "num_boxes == boxes.ymax_size()";
  CHECK(num_boxes == boxes.xmin_size()) << "num_boxes == boxes.xmin_size()";
  CHECK(num_boxes == boxes.xmax_size()) << "num_boxes == boxes.xmax_size()";
  for (int i = 0; i < num_boxes; ++i) {
    // Written so that a NaN coordinate (a float model's output) passes: such
    // a box has no area and suppresses nothing.
    CHECK(!(boxes.ymax(i) < boxes.ymin(i))) << "boxes.ymax(i) >= boxes.ymin(i)";
    CHECK(!(boxes.xmax(i) < boxes.xmin(i))) << "boxes.xmax(i) >= boxes.xmin(i)";
  }
}

void CheckSuppressionArguments(const BoxCornerEncoding& boxes,
                               const std::vector<float>& scores,
                               int max_detection, float iou_threshold) {
  // One score per box, index for index, because the walk reads boxes by the indices of `scores`.
  CHECK(boxes.ymin_size() == static_cast<int>(scores.size()))
      << "The number of bounding boxes and scores does not match.";
  CHECK(max_detection > 0) << "Maximum detections should be positive.";
  CHECK(iou_threshold > 0.0) << "iou_threshold should be positive.";
  CHECK(iou_threshold < 1.0) << "iou_threshold should be less than 1.";
  CheckBoxes(boxes);
}

// A walk's lists, on the stack up to this many candidates: a list of a
// kilobyte or more taken from the heap makes malloc first merge every small
// free chunk of its arena, which costs more than the whole walk.
constexpr int kInlineCandidates = 128;
template <typename T>
using CandidateList = absl::InlinedVector<T, kInlineCandidates>;

// Indices scoring at least `threshold`, by decreasing score, ties by index.
CandidateList<int> SortedCandidates(const std::vector<float>& scores,
                                    float threshold) {
  // The threshold is inclusive, and a NaN score fails the comparison, so it never becomes a
  // candidate. For scores {0.5, 0.9, 0.5, 0.1} and threshold 0.3, the result is {1, 0, 2}.
  CandidateList<int> candidates;
  for (int i = 0; i < static_cast<int>(scores.size()); ++i) {
    if (scores[i] >= threshold) candidates.push_back(i);
  }
  // The index decides ties: no stable sort, and no buffer for one.
  std::sort(candidates.begin(), candidates.end(), [&](int a, int b) {
    return scores[a] > scores[b] || (scores[a] == scores[b] && a < b);
  });
  return candidates;
}

// A box's corners and area, as the overlap reads them.
struct Corners {
  float ymin, xmin, ymax, xmax, area;
};

Corners CornersOf(const BoxCornerEncoding& boxes, int i) {
  return {boxes.ymin(i), boxes.xmin(i), boxes.ymax(i), boxes.xmax(i),
          (boxes.xmax(i) - boxes.xmin(i)) * (boxes.ymax(i) - boxes.ymin(i))};
}

float Overlap(const Corners& a, const Corners& b) {
  // The negated tests catch both zero and NaN areas. With both areas positive, the union is at
  // least the larger area, so the division below never divides by zero.
  if (!(a.area > 0) || !(b.area > 0)) return 0.0f;
  const float width = std::max(0.0f, std::min(a.xmax, b.xmax) - std::max(a.xmin, b.xmin));
  const float height = std::max(0.0f, std::min(a.ymax, b.ymax) - std::max(a.ymin, b.ymin));
  const float intersection = width * height;
  // For [0,0,2,2] and [1,1,3,3], the intersection is 1 and the union is 4 + 4 - 1 = 7, giving an
  // IoU of about 0.143.
  return intersection / (a.area + b.area - intersection);
}

// The greedy walk shared by the plain and weighted suppressions; records
// what each kept box removes when `neighbors` is given.
void GreedyWalk(const BoxCornerEncoding& boxes, const std::vector<float>& scores,
                int max_detection, float score_threshold, float iou_threshold,
                std::vector<int>* selected, Neighbors* neighbors) {
  // Both outputs are reset here, so a caller may reuse its vector and map between calls.
  selected->clear();
  if (neighbors != nullptr) neighbors->clear();
  const CandidateList<int> candidates = SortedCandidates(scores, score_threshold);
  // The number of kept boxes can't exceed either the candidate count or max_detection.
  const size_t limit =
      std::min(candidates.size(), static_cast<size_t>(max_detection));
  // In walk order, each read once instead of once per overlap.
  CandidateList<Corners> corners;
  corners.reserve(candidates.size());
  for (int i : candidates) corners.push_back(CornersOf(boxes, i));
  // These are char flags, one per candidate in walk order. A candidate turns inactive once it is
  // kept or removed.
  CandidateList<char> active(candidates.size(), true);
  size_t num_active = candidates.size();
  // The num_active test stops the walk as soon as every candidate has been kept or removed,
  // without scanning the rest of the flags.
  for (size_t i = 0; i < candidates.size() && num_active > 0; ++i) {
    if (!active[i]) continue;
    const int kept = candidates[i];
    selected->push_back(kept);
    active[i] = false;
    --num_active;
    // The removals of the last kept box matter only to the weighted form.
    if (selected->size() >= limit && neighbors == nullptr) break;
    for (size_t j = i + 1; j < candidates.size(); ++j) {
      if (!active[j]) continue;
      const float iou = Overlap(corners[i], corners[j]);
      // The comparison is strict, so a box overlapping by exactly iou_threshold survives.
      if (iou > iou_threshold) {
        active[j] = false;
        --num_active;
        // Entries are keyed by original box index, and only kept boxes that removed something get
        // one.
        if (neighbors != nullptr) (*neighbors)[kept].emplace_back(candidates[j], iou);
      }
    }
    // The weighted form ends here, after recording the last kept box's removals.
    if (selected->size() >= limit) break;
  }
}

// Keypoints are read at index × num_keypoints + k, matching the box-after-box layout of
// NumKeypoints.
void AppendBox(const BoxCornerEncoding& boxes, int index, int num_keypoints,
               BoxCornerEncoding* box) {
  box->add_ymin(boxes.ymin(index));
  box->add_xmin(boxes.xmin(index));
  box->add_ymax(boxes.ymax(index));
  box->add_xmax(boxes.xmax(index));
  for (int k = 0; k < num_keypoints; ++k) {
    box->add_keypoint_y(boxes.keypoint_y(index * num_keypoints + k));
    box->add_keypoint_x(boxes.keypoint_x(index * num_keypoints + k));
  }
}

// Appends the best min(num_classes, max_category) classes of box `index`.
void AppendBestClasses(absl::Span<const float> scores, int index,
                       int num_classes, int label_offset, int max_category,
                       Detection* detection) {
  // Skips the background columns. For index 2, 3 classes and offset 1, the row starts at 2 × 4 + 1
  // = 9.
  const float* row = scores.data() + index * (num_classes + label_offset) + label_offset;
  absl::InlinedVector<int, 8> classes(num_classes);
  std::iota(classes.begin(), classes.end(), 0);
  // A negative max_category reports no classes, and anything above num_classes is capped.
  const int count = std::min(num_classes, std::max(max_category, 0));
  std::partial_sort(classes.begin(), classes.begin() + count, classes.end(),
                    [row](int a, int b) {
                      // Ties go to the lower class index, the same rule the candidates follow.
                      return row[a] > row[b] || (row[a] == row[b] && a < b);
                    });
  for (int c = 0; c < count; ++c) {
    detection->add_score(row[classes[c]]);
    detection->add_class_index(classes[c]);
  }
}

std::vector<float> BestClassScores(absl::Span<const float> scores,
                                   int num_boxes, int num_classes,
                                   int label_offset) {
  std::vector<float> best(num_boxes);
  const int stride = num_classes + label_offset;
  for (int i = 0; i < num_boxes; ++i) {
    const float* row = scores.data() + i * stride + label_offset;
    // The guard avoids dereferencing the end of an empty range when there are no classes.
    best[i] = num_classes > 0 ? *std::max_element(row, row + num_classes) : 0.0f;
  }
  return best;
}

// Suppression runs once on each box's best class score, so each box yields at most one detection.
// A box kept in the weighted form that removed nothing gets an empty list from neighbors[index];
// its total weight is then 1 and it is copied unchanged.
void MultiClassFast(const BoxCornerEncoding& boxes, absl::Span<const float> scores,
                    int num_classes, int max_detection, int max_category,
                    float score_threshold, float iou_threshold, bool weighted,
                    DetectionResults* detections) {
  const std::optional<Layout> layout =
      StartResults(boxes, num_classes, scores.size(), detections);
  if (!layout) return;
  const std::vector<float> best =
      BestClassScores(scores, layout->num_boxes, num_classes, layout->label_offset);
  std::vector<int> selected;
  // At most min(max_detection, num_boxes) indices can be kept. The clamp keeps the reserve size
  // non-negative.
  selected.reserve(std::clamp(max_detection, 0, layout->num_boxes));
  Neighbors neighbors;
  if (weighted) {
    NonMaxSuppressionWeighted(boxes, best, max_detection, score_threshold,
                              iou_threshold, &selected, &neighbors);
  } else {
    NonMaxSuppression(boxes, best, max_detection, score_threshold,
                      iou_threshold, &selected);
  }
  for (int index : selected) {
    Detection* detection = detections->add_detection();
    if (weighted) {
      UpdateWeightedBox(boxes, index, neighbors[index], layout->num_keypoints,
                        detection->mutable_box());
    } else {
      AppendBox(boxes, index, layout->num_keypoints, detection->mutable_box());
    }
    AppendBestClasses(scores, index, num_classes, layout->label_offset,
                      max_category, detection);
  }
}

}  // namespace

// Anchors are centre-size, so each anchor corner is centre ∓ half the size. For y = 0.5, h = 0.2,
// predicted ymin 0.1 and stddev 0.5, ymin = 0.05 + 0.4 = 0.45. The max keeps ymax and xmax from
// falling below ymin and xmin.
void DecodeBoxCornerBoxes(const BoxCornerEncoding& predictions,
                          const CenterSizeEncoding& anchors,
                          const BoxCornerOffsetCoder& coder,
                          BoxCornerEncoding* boxes) {
  const int num_boxes = predictions.ymin_size();
  CHECK(num_boxes == anchors.y_size()) << "num_boxes == anchors.y_size()";
  CHECK(predictions.keypoint_y_size() == 0)
      << "BoxCornerOffsetCoder doesn't work with keypoints.";
  const float s = coder.stddev();
  for (int i = 0; i < num_boxes; ++i) {
    const float ya = anchors.y(i), xa = anchors.x(i);
    const float ha = anchors.h(i), wa = anchors.w(i);
    const float ymin = predictions.ymin(i) * s + (ya - ha * 0.5f);
    const float xmin = predictions.xmin(i) * s + (xa - wa * 0.5f);
    boxes->add_ymin(ymin);
    boxes->add_xmin(xmin);
    boxes->add_ymax(std::max(ymin, predictions.ymax(i) * s + (ya + ha * 0.5f)));
    boxes->add_xmax(std::max(xmin, predictions.xmax(i) * s + (xa + wa * 0.5f)));
  }
}

float ComputeIOU(const BoxCornerEncoding& boxes, int i, int j) {
  // Both boxes go through the same Overlap as the walk, so this value matches the one suppression
  // compares.
  return Overlap(CornersOf(boxes, i), CornersOf(boxes, j));
}

void NonMaxSuppression(const BoxCornerEncoding& boxes,
                       const std::vector<float>& scores, int max_detection,
                       float score_threshold, float iou_threshold,
                       std::vector<int>* selected) {
  // The checks run before the walk, so invalid arguments abort before `selected` is touched.
  CheckSuppressionArguments(boxes, scores, max_detection, iou_threshold);
  GreedyWalk(boxes, scores, max_detection, score_threshold, iou_threshold,
             selected, nullptr);
}

void NonMaxSuppressionWeighted(const BoxCornerEncoding& boxes,
                               const std::vector<float>& scores,
                               int max_detection, float score_threshold,
                               float iou_threshold, std::vector<int>* selected,
                               Neighbors* neighbors) {
  CheckSuppressionArguments(boxes, scores, max_detection, iou_threshold);
  // The walk treats a null map as the plain form, so a missing map must be refused here.
  CHECK(neighbors != nullptr) << "neighbors != nullptr";
  GreedyWalk(boxes, scores, max_detection, score_threshold, iou_threshold,
             selected, neighbors);
}

void UpdateWeightedBox(const BoxCornerEncoding& boxes, int index,
                       const std::vector<std::pair<int, float>>& neighbors,
                       int num_keypoints, BoxCornerEncoding* box) {
  // The kept box counts with weight 1. For ymin 0 and one neighbour with ymin 1 at overlap 0.6,
  // the result is (0 + 0.6 × 1) / 1.6 = 0.375.
  float total = 1.0f;
  for (const auto& [neighbor, weight] : neighbors) total += weight;
  auto average = [&](auto value_of) {
    float sum = value_of(index);
    for (const auto& [neighbor, weight] : neighbors) sum += weight * value_of(neighbor);
    return sum / total;
  };
  box->add_ymin(average([&](int i) { return boxes.ymin(i); }));
  box->add_xmin(average([&](int i) { return boxes.xmin(i); }));
  box->add_ymax(average([&](int i) { return boxes.ymax(i); }));
  box->add_xmax(average([&](int i) { return boxes.xmax(i); }));
  for (int k = 0; k < num_keypoints; ++k) {
    box->add_keypoint_y(average([&](int i) { return boxes.keypoint_y(i * num_keypoints + k); }));
    box->add_keypoint_x(average([&](int i) { return boxes.keypoint_x(i * num_keypoints + k); }));
  }
}

void NonMaxSuppressionMultiClassFast(const BoxCornerEncoding& boxes,
                                     absl::Span<const float> scores,
                                     int num_classes, int max_detection,
                                     int max_category, float score_threshold,
                                     float iou_threshold,
                                     DetectionResults* detections) {
  MultiClassFast(boxes, scores, num_classes, max_detection, max_category,
                 score_threshold, iou_threshold, /*weighted=*/false, detections);
}

void NonMaxSuppressionMultiClassFastWeighted(
    const BoxCornerEncoding& boxes, absl::Span<const float> scores,
    int num_classes, int max_detection, int max_category,
    float score_threshold, float iou_threshold, DetectionResults* detections) {
  MultiClassFast(boxes, scores, num_classes, max_detection, max_category,
                 score_threshold, iou_threshold, /*weighted=*/true, detections);
}

// Suppression runs independently for each class, so one box may appear once per class. Detections
// are grouped by class in class order, up to max_detection per class.
void NonMaxSuppressionMultiClass(const BoxCornerEncoding& boxes,
                                 absl::Span<const float> scores,
                                 int num_classes, int max_detection,
                                 float score_threshold, float iou_threshold,
                                 DetectionResults* detections) {
  const std::optional<Layout> layout =
      StartResults(boxes, num_classes, scores.size(), detections);
  if (!layout) return;
  std::vector<float> class_scores(layout->num_boxes);
  std::vector<int> selected;
  for (int c = 0; c < num_classes; ++c) {
    for (int i = 0; i < layout->num_boxes; ++i) {
      // Gathers column c of the score matrix, skipping the background columns.
      class_scores[i] = scores[i * layout->stride + layout->label_offset + c];
    }
    NonMaxSuppression(boxes, class_scores, max_detection, score_threshold,
                      iou_threshold, &selected);
    for (int index : selected) {
      Detection* detection = detections->add_detection();
      AppendBox(boxes, index, layout->num_keypoints, detection->mutable_box());
      detection->add_score(class_scores[index]);
      detection->add_class_index(c);
    }
  }
}

// Builds a compact score matrix with one column per listed class and no background, runs the fast
// suppression on it, then maps the reported column positions back to class indices. Listing a
// class twice gives it two columns.
void NonMaxSuppressionMultiClassRestrict(
    const std::vector<int>& restricted_class_indices,
    const BoxCornerEncoding& boxes, absl::Span<const float> scores,
    int num_classes, int max_detection, int max_category,
    float score_threshold, float iou_threshold, DetectionResults* detections) {
  const std::optional<Layout> layout =
      StartResults(boxes, num_classes, scores.size(), detections);
  if (!layout) return;
  const int num_restricted = restricted_class_indices.size();
  std::vector<float> restricted_scores;
  restricted_scores.reserve(layout->num_boxes * num_restricted);
  for (int i = 0; i < layout->num_boxes; ++i) {
    for (int r : restricted_class_indices) {
      // The index is checked on every box, so a bad index aborts before any suppression runs.
      CHECK(r >= 0 && r < num_classes) << "restricted class index " << r;
      restricted_scores.push_back(
          scores[i * layout->stride + layout->label_offset + r]);
    }
  }
  NonMaxSuppressionMultiClassFast(boxes, restricted_scores, num_restricted,
                                  max_detection, max_category, score_threshold,
                                  iou_threshold, detections);
  for (Detection& detection : *detections->mutable_detection()) {
    for (int& index : *detection.mutable_class_index()) {
      // Positions map back through the list: with the list {3, 7}, position 1 becomes class 7.
      index = restricted_class_indices[index];
    }
  }
}

void ReturnMultiClassDetections(const std::vector<int>& restricted_class_indices,
                                const BoxCornerEncoding& boxes,
                                absl::Span<const float> scores,
                                int num_classes, DetectionResults* detections) {
  // The null check has to come before StartResults, which clears the results through this pointer.
  CHECK(detections != nullptr) << "detections != nullptr";
  const std::optional<Layout> layout =
      StartResults(boxes, num_classes, scores.size(), detections);
  if (!layout) return;
  std::vector<int> classes = restricted_class_indices;
  if (classes.empty()) {
    classes.resize(num_classes);
    std::iota(classes.begin(), classes.end(), 0);
  }
  for (int i = 0; i < layout->num_boxes; ++i) {
    Detection* detection = detections->add_detection();
    AppendBox(boxes, i, layout->num_keypoints, detection->mutable_box());
    for (int c : classes) {
      // Scores are reported in list order, or in class order when all classes are taken; no
      // threshold is applied.
      detection->add_score(scores[i * layout->stride + layout->label_offset + c]);
      detection->add_class_index(c);
    }
  }
}

void NormalizeDetectionBoxes(int width, int height,
                             DetectionResults* detections) {
  // Each box list is scaled in place, so normalising a result twice divides twice.
  for (Detection& detection : *detections->mutable_detection()) {
    BoxCornerEncoding* box = detection.mutable_box();
    for (float& v : *box->mutable_ymin()) v /= height;
    for (float& v : *box->mutable_ymax()) v /= height;
    for (float& v : *box->mutable_keypoint_y()) v /= height;
    for (float& v : *box->mutable_xmin()) v /= width;
    for (float& v : *box->mutable_xmax()) v /= width;
    for (float& v : *box->mutable_keypoint_x()) v /= width;
  }
}

}  // namespace mobile_ssd
