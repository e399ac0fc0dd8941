/*
 * Implements the model-independent detection flow. The Detect forms check the image against the
 * fixed input size, strip row padding, and funnel into BatchDetect. BatchDetect runs the
 * subclass's Inference into the shared float buffers, then post-processes each batch element's
 * slice. Post-processing decodes boxes against the anchors, then runs the raw output or
 * suppression the options select. Where the options allow, it decodes only candidate boxes, those
 * with some class score at the threshold. InitParams derives the box and class counts from the
 * output sizes and builds the class-column bitmask used by the candidate scan, so it must run
 * after the output sizes are set and before detection.
 */
#include "albumen/vision/object_detection/mobile/mobile_ssd_client.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <set>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_cat.h"
#include "albumen/vision/object_detection/mobile/utils/box_utils.h"
#include "albumen/vision/object_detection/mobile/utils/image_padding.h"
#include "albumen/vision/object_detection/mobile/utils/score_scan.h"
#include "base/logging.h"
#include "util/task/status_macros.h"

namespace mobile_ssd {
namespace {

// One box's `count` keypoints from their (ky, kx) pairs in `offsets`:
// y = ky / scale.y * size.y + centre.y, and x likewise. Four at a time, split
// into y and x first, so that the compiler divides with vector instructions.
struct YX {
  float y, x;
};
void DecodeKeypoints(const float* __restrict offsets, int count, YX scale, YX size,
                     YX centre, float* __restrict ys, float* __restrict xs) {
  // Decodes n keypoints whose y and x offsets sit in separate arrays ky and kx, writing from
  // position k of the outputs. The tail passes pointers into the interleaved offsets with n = 1,
  // so no stride is needed there.
  const auto decode = [&](const float* __restrict ky, const float* __restrict kx,
                          int k, int n) {
    for (int i = 0; i < n; ++i) ys[k + i] = ky[i] / scale.y * size.y + centre.y;
    for (int i = 0; i < n; ++i) xs[k + i] = kx[i] / scale.x * size.x + centre.x;
  };
  int k = 0;
  // Full groups of four first; e.g. count 6 runs one group (keypoints 0 to 3), and the tail loop
  // then decodes 4 and 5 one at a time.
  for (; k + 4 <= count; k += 4) {
    float ky[4], kx[4];
    for (int i = 0; i < 4; ++i) {
      ky[i] = offsets[2 * (k + i)];
      kx[i] = offsets[2 * (k + i) + 1];
    }
    decode(ky, kx, k, 4);
  }
  for (; k < count; ++k) decode(&offsets[2 * k], &offsets[2 * k + 1], k, 1);
}

}  // namespace

absl::Status MobileSSDClient::Detect(const uint8_t* data, int width, int height,
                                     int bytes_per_pixel, int bytes_per_row,
                                     DetectionResults* results) {
  RETURN_IF_ERROR(CheckImageLayout(width, height, bytes_per_pixel, bytes_per_row));
  // Only a one-byte image with a one-channel model, or a 3+ byte image with a 3+ channel model,
  // passes; e.g. 4 bytes with depth 3 passes, 1 byte with depth 3 fails.
  if (!((bytes_per_pixel == 1 && input_depth_ == 1) ||
        (bytes_per_pixel >= 3 && input_depth_ >= 3))) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Image of ", bytes_per_pixel, " bytes per pixel does not fit a model input of ",
        input_depth_, " channels"));
  }
  if (data == nullptr) {
    return absl::InvalidArgumentError("input_data cannot be null for inference.");
  }
  // The base refuses any size but its own. A subclass may override CanRunAt to accept other sizes,
  // which SetInputDims then applies.
  if (!CanRunAt(width, height)) {
    return absl::InvalidArgumentError(absl::StrCat(
        "This client runs only at ", input_width_, "x", input_height_, ", not ",
        width, "x", height));
  }
  SetInputDims(width, height);
  // A padded layout is first copied into a packed buffer, since the single-image Detect reads one
  // packed image. `packed` lives until that call returns.
  if (HasPadding(width, height, bytes_per_pixel, bytes_per_row)) {
    const std::vector<uint8_t> packed =
        RemovePadding(data, width, height, bytes_per_pixel, bytes_per_row);
    return Detect(packed.data(), results);
  }
  return Detect(data, results);
}

// Takes `data` as already packed at width x height, and checks only the size.
absl::Status MobileSSDClient::Detect(const uint8_t* data, int width, int height,
                                     DetectionResults* results) {
  if (!CanRunAt(width, height)) {
    return absl::InvalidArgumentError(absl::StrCat(
        "This client runs only at ", input_width_, "x", input_height_, ", not ",
        width, "x", height));
  }
  SetInputDims(width, height);
  return Detect(data, results);
}

absl::Status MobileSSDClient::Detect(const uint8_t* data,
                                     DetectionResults* results) {
  // A single image is a batch of one, so it shares BatchDetect's whole path.
  DetectionResults* list[] = {results};
  return BatchDetect(data, 1, absl::MakeSpan(list));
}

absl::Status MobileSSDClient::BatchDetect(const uint8_t* data, int batch_size,
                                          absl::Span<DetectionResults*> results) {
  // The caller must supply exactly one result record per batch element.
  if (batch_size != static_cast<int>(results.size())) {
    return absl::InvalidArgumentError("Batch size does not match output cardinality.");
  }
  // A change of batch size resizes the buffers. The base refuses any size but 1, so only a
  // subclass that overrides SetBatchSize can run larger batches.
  if (batch_size != batch_size_) {
    RETURN_IF_ERROR(SetBatchSize(batch_size));
  }
  // Kept candidate lists describe the previous scores. Inference may rebuild them with
  // FindCandidatesInBuffer once the new scores are in place.
  buffer_candidates_valid_ = false;
  RETURN_IF_ERROR(Inference(data));
  // Element b's outputs are fixed-size slices of the buffers, starting at b * output_scores_size_
  // and b * output_locations_size_.
  for (int b = 0; b < batch_size; ++b) {
    const absl::Span<const float> scores(
        output_scores_buffer_.data() + static_cast<size_t>(b) * output_scores_size_,
        output_scores_size_);
    const absl::Span<const float> locations(
        output_locations_buffer_.data() + static_cast<size_t>(b) * output_locations_size_,
        output_locations_size_);
    // Anchored post-processing runs only when anchors were loaded; otherwise the model is expected
    // to post-process its own outputs.
    if (RequiresPostProcessing()) {
      RETURN_IF_ERROR(PostProcessWithAnchors(scores, locations, results[b]));
    } else {
      RETURN_IF_ERROR(NoPostProcessNoAnchors(results[b]));
    }
  }
  return absl::OkStatus();
}

void MobileSSDClient::Cancel() {
  LOG(WARNING) << "Calling Cancel() is a no-op: it is only implemented for "
                  "MobileSSDTfLiteClient.";
}

std::string MobileSSDClient::GetLabelDisplayName(int index) const {
  if (index < 0 || index >= GetNumberOfLabels()) return "";
  return labelmap_.item(index).display_name();
}

std::string MobileSSDClient::GetLabelName(int index) const {
  if (index < 0 || index >= GetNumberOfLabels()) return "";
  return labelmap_.item(index).name();
}

int MobileSSDClient::GetLabelId(int index) const {
  if (index < 0 || index >= GetNumberOfLabels()) return -1;
  const StringIntLabelMapItem& item = labelmap_.item(index);
  // An item without an id gives -1, the same as an out-of-range index, so callers cannot tell the
  // two apart.
  return item.has_id() ? item.id() : -1;
}

void MobileSSDClient::SetLabelDisplayNameInResults(DetectionResults* results) {
  // Names are appended, not replaced, so a second call doubles each list. Name i lines up with
  // class_index i, and an unknown index gets an empty name.
  for (Detection& detection : *results->mutable_detection()) {
    for (int index : detection.class_index()) {
      detection.add_display_name(GetLabelDisplayName(index));
    }
  }
}

void MobileSSDClient::SetLabelNameInResults(DetectionResults* results) {
  for (Detection& detection : *results->mutable_detection()) {
    for (int index : detection.class_index()) {
      detection.add_class_name(GetLabelName(index));
    }
  }
}

absl::Status MobileSSDClient::InitializeClient(const ClientOptions& options) {
  options_ = options;
  // quantize selects type 2 (uint8), otherwise 1 (float), as coded at inference_type_. Subclasses
  // set everything else.
  inference_type_ = options.quantize() ? 2 : 1;
  return absl::OkStatus();
}

void MobileSSDClient::ExtractLocationPredictions(absl::Span<const float> locations,
                                                 int num_boxes, int num_keypoints,
                                                 BoxCornerEncoding* predictions) {
  predictions->Clear();
  // Each row holds 4 box values, then one (y, x) pair per keypoint; e.g. 2 keypoints give a stride
  // of 8, so box 3 starts at float 24.
  const int stride = 4 + 2 * num_keypoints;
  for (int i = 0; i < num_boxes; ++i) {
    const float* row = locations.data() + static_cast<size_t>(i) * stride;
    predictions->add_ymin(row[0]);
    predictions->add_xmin(row[1]);
    predictions->add_ymax(row[2]);
    predictions->add_xmax(row[3]);
    for (int k = 0; k < num_keypoints; ++k) {
      predictions->add_keypoint_y(row[4 + 2 * k]);
      predictions->add_keypoint_x(row[5 + 2 * k]);
    }
  }
}

void MobileSSDClient::InitParams(bool quantized, bool agnostic, int num_keypoints) {
  inference_type_ = quantized ? 2 : 1;
  InitParams(agnostic, num_keypoints);
}

void MobileSSDClient::InitParams(bool agnostic, int num_keypoints) {
  num_keypoints_ = num_keypoints;
  box_code_size_ = 4 + 2 * num_keypoints;
  // E.g. 400 location floats with 2 keypoints (code size 8) give 50 boxes. 550 score floats then
  // give 11 columns per box, or 10 classes when not agnostic, the extra column being background.
  num_boxes_ = output_locations_size_ / box_code_size_;
  num_classes_ = num_boxes_ == 0 ? 0 : output_scores_size_ / num_boxes_;
  if (!agnostic) --num_classes_;
  const int stride = num_boxes_ == 0 ? 0 : output_scores_size_ / num_boxes_;
  // Class columns follow the background column, if any.
  const int first_class = std::max(stride - num_classes_, 0);
  const size_t scores = static_cast<size_t>(stride) * num_boxes_;
  // One bit per score, 64 to a word: bit j % 64 of word j / 64 marks score j as a class score.
  // E.g. with stride 11, bits 0, 11, 22 and so on stay clear. Scores past stride * num_boxes, left
  // when the size does not divide evenly, also stay clear.
  class_columns_.assign(MarkWords(output_scores_size_), 0);
  for (size_t j = 0; j < scores; ++j) {
    if (static_cast<int>(j % stride) >= first_class) {
      class_columns_[j / 64] |= uint64_t{1} << (j % 64);
    }
  }
  // Same word count as the mask, so the scan can AND the two word by word.
  passing_scores_.assign(class_columns_.size(), 0);
  AllocateBuffers();
}

void MobileSSDClient::InitParams(bool agnostic, int num_keypoints,
                                 const BoxCoder& coder) {
  InitParams(agnostic, num_keypoints);
  *options_.mutable_box_coder() = coder;
}

void MobileSSDClient::AllocateBuffers() {
  // The inference type must be set first, by InitializeClient or the quantized form of InitParams.
  CHECK(inference_type_ != 0) << "Inference type is unknown";
  buffer_candidates_valid_ = false;
  // One slice per batch element, each of one image's output size.
  output_locations_buffer_.resize(static_cast<size_t>(output_locations_size_) * batch_size_);
  output_scores_buffer_.resize(static_cast<size_t>(output_scores_size_) * batch_size_);
}

absl::Status MobileSSDClient::SetBatchSize(int batch_size) {
  batch_size_ = batch_size;
  AllocateBuffers();
  if (batch_size == 1) return absl::OkStatus();
  return absl::UnimplementedError(
      "Only single batch inference supported by default. All child classes "
      "that support batched inference should override this method and not "
      "return an error if the batch size is supported. (E.g. "
      "MobileSSDTfLiteClient).");
}

absl::Status MobileSSDClient::NoPostProcessNoAnchors(DetectionResults*) {
  return absl::UnimplementedError("not yet implemented");
}

void MobileSSDClient::DecodeBoxes(absl::Span<const float> locations,
                                  const CenterSizeOffsetCoder& coder,
                                  int num_boxes, int num_keypoints,
                                  BoxCornerEncoding* boxes) {
  // Identity row map: box n decodes row n.
  DecodeRows(locations, coder, num_boxes, [](int n) { return n; }, num_keypoints,
             boxes);
}

void MobileSSDClient::DecodeBoxes(absl::Span<const float> locations,
                                  const CenterSizeOffsetCoder& coder,
                                  absl::Span<const int> indices,
                                  int num_keypoints, BoxCornerEncoding* boxes) {
  // Box n decodes row indices[n], so the output follows the order of `indices`.
  DecodeRows(locations, coder, static_cast<int>(indices.size()),
             [indices](int n) { return indices[n]; }, num_keypoints, boxes);
}

template <typename RowOf>
void MobileSSDClient::DecodeRows(absl::Span<const float> locations,
                                 const CenterSizeOffsetCoder& coder, int count,
                                 RowOf row_of, int num_keypoints,
                                 BoxCornerEncoding* boxes) {
  boxes->Clear();
  // Written through raw pointers: adding element by element costs more than
  // the arithmetic.
  const auto grow = [](google::protobuf::RepeatedField<float>* list, int n) {
    list->Reserve(n);
    return n == 0 ? nullptr : list->AddNAlreadyReserved(n);
  };
  float* const ymin = grow(boxes->mutable_ymin(), count);
  float* const xmin = grow(boxes->mutable_xmin(), count);
  float* const ymax = grow(boxes->mutable_ymax(), count);
  float* const xmax = grow(boxes->mutable_xmax(), count);
  float* const keypoint_y = grow(boxes->mutable_keypoint_y(), count * num_keypoints);
  float* const keypoint_x = grow(boxes->mutable_keypoint_x(), count * num_keypoints);
  const float ys = coder.y_scale(), xs = coder.x_scale();
  const float hs = coder.h_scale(), ws = coder.w_scale();
  const float kys = coder.keypoint_y_scale(), kxs = coder.keypoint_x_scale();
  const bool clip = options_.clip_boxes();
  const int stride = 4 + 2 * num_keypoints;
  for (int n = 0; n < count; ++n) {
    const int i = row_of(n);
    const float* row = locations.data() + static_cast<size_t>(i) * stride;
    // Anchors are read at the row index, so a candidate decodes against its own anchor even when
    // it is stored at a lower position n.
    const float ya = anchors_.y(i), xa = anchors_.x(i);
    const float ha = anchors_.h(i), wa = anchors_.w(i);
    // E.g. anchor centre (0.5, 0.5), size 0.2 x 0.2, scales 10, 10, 5, 5 and row (1, -2, 0, 0): yc
    // = 0.52, xc = 0.46, h = w = 0.2, so the corners are (0.42, 0.36, 0.62, 0.56).
    const float yc = row[0] / ys * ha + ya;
    const float xc = row[1] / xs * wa + xa;
    const float h = std::exp(row[2] / hs) * ha;
    const float w = std::exp(row[3] / ws) * wa;
    float corners[4] = {yc + (-h * 0.5f), xc + (-w * 0.5f), yc + h * 0.5f,
                        xc + w * 0.5f};
    if (clip) {
      // Each corner is clamped into [0, 1] separately, so a box wholly outside the image collapses
      // onto an edge.
      for (float& v : corners) v = std::max(std::min(v, 1.0f), 0.0f);
    }
    ymin[n] = corners[0];
    xmin[n] = corners[1];
    ymax[n] = corners[2];
    xmax[n] = corners[3];
    const size_t first = static_cast<size_t>(n) * num_keypoints;
    // Keypoints scale by the anchor's size and shift by its centre, like the box centre. Box n's
    // keypoints occupy slots n * num_keypoints onward.
    DecodeKeypoints(row + 4, num_keypoints, {kys, kxs}, {ha, wa}, {ya, xa},
                    keypoint_y + first, keypoint_x + first);
  }
}

bool MobileSSDClient::DecodesCandidatesOnly() const {
  return !options_.output_raw_detections() &&
         !options_.box_coder().has_box_corner_offset_coder();
}

void MobileSSDClient::CandidateBoxes(absl::Span<const float> scores,
                                     std::vector<int>* boxes) {
  boxes->clear();
  // With no boxes the stride below would divide by zero, so the list stays empty.
  if (num_boxes_ == 0) return;
  DCHECK_EQ(scores.size(), static_cast<size_t>(output_scores_size_));
  MarkAtLeast(scores.data(), output_scores_size_, options_.score_threshold(),
              passing_scores_.data());
  const size_t stride = output_scores_size_ / num_boxes_;
  // Most boxes have no class score at the threshold: their words, with the
  // background columns masked out, are 0.
  for (size_t w = 0; w < passing_scores_.size(); ++w) {
    // Visits each set bit lowest first (set &= set - 1 clears the lowest). Bit j of word w is
    // score w * 64 + j, in box (w * 64 + j) / stride; e.g. with stride 11, score 25 is in box 2.
    for (uint64_t set = passing_scores_[w] & class_columns_[w]; set != 0; set &= set - 1) {
      const int box = static_cast<int>((w * 64 + std::countr_zero(set)) / stride);
      // Bits rise in index order, so a box's passing classes arrive together and only a change of
      // box appends. The list is therefore sorted and free of duplicates.
      if (boxes->empty() || boxes->back() != box) boxes->push_back(box);
    }
  }
}

void MobileSSDClient::FindCandidatesInBuffer() {
  // One list per batch element, each over that element's slice of the scores buffer.
  buffer_candidates_.resize(batch_size_);
  for (int b = 0; b < batch_size_; ++b) {
    CandidateBoxes(absl::MakeConstSpan(output_scores_buffer_)
                       .subspan(static_cast<size_t>(b) * output_scores_size_,
                                output_scores_size_),
                   &buffer_candidates_[b]);
  }
  buffer_candidates_valid_ = true;
}

const std::vector<int>& MobileSSDClient::CandidatesOf(absl::Span<const float> scores) {
  if (buffer_candidates_valid_) {
    for (int b = 0; b < batch_size_; ++b) {
      // Matched by address: only a span starting exactly at an element's slice uses the kept list.
      // Any other span is scanned into candidates_, which the next such call overwrites.
      if (scores.data() ==
          output_scores_buffer_.data() + static_cast<size_t>(b) * output_scores_size_) {
        return buffer_candidates_[b];
      }
    }
  }
  CandidateBoxes(scores, &candidates_);
  return candidates_;
}

absl::Status MobileSSDClient::PostProcessWithAnchors(
    absl::Span<const float> scores, absl::Span<const float> locations,
    DetectionResults* detections) {
  // Both spans must be exactly one image's outputs, since decoding and the scan index them by the
  // sizes set in InitParams.
  if (static_cast<int>(scores.size()) != output_scores_size_) {
    return absl::InvalidArgumentError("Scores span is unexpected size.");
  }
  if (static_cast<int>(locations.size()) != output_locations_size_) {
    return absl::InvalidArgumentError("Locations span is unexpected size.");
  }
  BoxCornerEncoding& boxes = decoded_boxes_;
  boxes.Clear();
  if (DecodesCandidatesOnly()) {
    // Only candidate rows are decoded, and their score rows are copied in the same order, so box n
    // of `boxes` matches score row n of `scores`.
    const std::vector<int>& candidates = CandidatesOf(scores);
    DecodeBoxes(locations, options_.box_coder().center_size_offset_coder(),
                candidates, num_keypoints_, &boxes);
    const size_t stride = num_boxes_ == 0 ? 0 : scores.size() / num_boxes_;
    candidate_scores_.resize(candidates.size() * stride);
    for (size_t n = 0; n < candidates.size(); ++n) {
      // E.g. candidates {3, 7} with stride 11 copy score floats 33 to 43 and 77 to 87 into rows 0
      // and 1.
      std::copy_n(scores.data() + candidates[n] * stride, stride,
                  candidate_scores_.data() + n * stride);
    }
    // From here `scores` views candidate_scores_, a member that stays valid until the next
    // post-processing.
    scores = candidate_scores_;
  } else if (options_.box_coder().has_box_corner_offset_coder()) {
    if (num_keypoints_ != 0) {
      return absl::InvalidArgumentError(
          "BoxCornerOffsetCoder doesn't work with keypoints.");
    }
    BoxCornerEncoding predictions;
    ExtractLocationPredictions(locations, num_boxes_, num_keypoints_, &predictions);
    DecodeBoxCornerBoxes(predictions, anchors_,
                         options_.box_coder().box_corner_offset_coder(), &boxes);
  } else {
    DecodeBoxes(locations, options_.box_coder().center_size_offset_coder(),
                num_boxes_, num_keypoints_, &boxes);
  }
  const int max_detections = options_.max_detections();
  const int max_categories = options_.max_categories();
  const float score_threshold = options_.score_threshold();
  const float iou_threshold = options_.iou_threshold();
  // Raw output hands every decoded box to ReturnMultiClassDetections without suppression. A
  // non-empty restriction limits suppression to the whitelisted classes. Otherwise the options
  // pick weighted, per-class or fast suppression, and the fast one serves any other strategy.
  if (options_.output_raw_detections()) {
    ReturnMultiClassDetections(restricted_class_indices_, boxes, scores,
                               num_classes_, detections);
  } else if (!restricted_class_indices_.empty()) {
    NonMaxSuppressionMultiClassRestrict(restricted_class_indices_, boxes, scores,
                                        num_classes_, max_detections, max_categories,
                                        score_threshold, iou_threshold, detections);
  } else {
    if (options_.class_name_whitelist_size() > 0) {
      LOG(WARNING) << "restricted_class_indices_ is empty, but a class name "
                      "whitelist was configured. Make sure you called "
                      "InitRestricts() in your constructor, and check the "
                      "provided class names are valid.";
    }
    // weighted_nms alone selects weighted suppression, whatever non_max_strategy says.
    if (options_.weighted_nms() ||
        options_.non_max_strategy() == ClientOptions::NON_MAX_SUPPRESSION_WEIGHTED) {
      NonMaxSuppressionMultiClassFastWeighted(boxes, scores, num_classes_,
                                              max_detections, max_categories,
                                              score_threshold, iou_threshold, detections);
    } else if (options_.non_max_strategy() == ClientOptions::NON_MAX_SUPPRESSION_PER_CLASS) {
      NonMaxSuppressionMultiClass(boxes, scores, num_classes_, max_detections,
                                  score_threshold, iou_threshold, detections);
    } else {
      NonMaxSuppressionMultiClassFast(boxes, scores, num_classes_, max_detections,
                                      max_categories, score_threshold,
                                      iou_threshold, detections);
    }
  }
  if (normalize_output_coordinates_) {
    LOG(WARNING) << "Normalizing output coordinates is deprecated.";
    NormalizeDetectionBoxes(input_width_, input_height_, detections);
  }
  return absl::OkStatus();
}

absl::Status MobileSSDClient::InitRestricts() {
  if (labelmap_.item_size() == 0) {
    return absl::InvalidArgumentError("The label map has no items.");
  }
  absl::flat_hash_map<std::string, int> positions;
  for (int i = 0; i < labelmap_.item_size(); ++i) {
    if (!labelmap_.item(i).has_name()) {
      return absl::InvalidArgumentError(
          absl::StrCat("Label map item ", i, " has no name."));
    }
    // A name repeated in the label map maps to its last position, since later items overwrite
    // earlier ones.
    positions[labelmap_.item(i).name()] = i;
  }
  // Rebuilt on each call in whitelist order. Unknown and repeated names are logged and skipped, so
  // a whitelist of only unknown names leaves the restriction empty and suppression covers every
  // class.
  restricted_class_indices_.clear();
  std::set<std::string> taken;
  for (const std::string& name : options_.class_name_whitelist()) {
    auto it = positions.find(name);
    if (it == positions.end()) {
      LOG(WARNING) << "Ignoring unknown class name: " << name;
    } else if (!taken.insert(name).second) {
      LOG(WARNING) << "Ignoring duplicate class name: " << name;
    } else {
      restricted_class_indices_.push_back(it->second);
    }
  }
  return absl::OkStatus();
}

absl::Status MobileSSDClient::CheckPostProcessingOptions() const {
  // Models without anchors do their own post-processing, so none of these options apply to them.
  if (!RequiresPostProcessing()) return absl::OkStatus();
  if (options_.max_detections() == 0) {
    return absl::InvalidArgumentError("max_detections must be positive.");
  }
  const float iou = options_.iou_threshold();
  // The negated range also refuses NaN, which fails both comparisons; 0 and 1 themselves are
  // refused too.
  if (!(iou > 0.0f && iou < 1.0f)) {
    return absl::InvalidArgumentError(
        absl::StrCat("iou_threshold must lie in (0, 1), got ", iou, "."));
  }
  for (int index : restricted_class_indices_) {
    // Label map positions index the model's class columns, so a whitelisted item at or past
    // num_classes_ has no score to read.
    if (index >= num_classes_) {
      return absl::InvalidArgumentError(absl::StrCat(
          "Class ", index, " of the label map is not among the model's ",
          num_classes_, " classes."));
    }
  }
  return absl::OkStatus();
}

}  // namespace mobile_ssd
