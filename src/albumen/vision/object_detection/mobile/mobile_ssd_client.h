// The model-independent part of an SSD client: owns the options, the
// anchors, the label map and the float output buffers; runs one inference
// per batch and post-processes each element's outputs (decoding against the
// anchors, then the suppression the options choose). Subclasses run the
// model (Inference) and supply the anchors and the label map.
#ifndef ALBUMEN_VISION_OBJECT_DETECTION_MOBILE_MOBILE_SSD_CLIENT_H_
#define ALBUMEN_VISION_OBJECT_DETECTION_MOBILE_MOBILE_SSD_CLIENT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/types/span.h"
#include "albumen/vision/object_detection/mobile/client.h"
#include "albumen/vision/object_detection/mobile/proto/box_encodings.pb.h"
#include "albumen/vision/object_detection/mobile/proto/labelmap.pb.h"

namespace mobile_ssd {

class MobileSSDClient : public Client {
 public:
  MobileSSDClient() = default;

  absl::Status Detect(const uint8_t* data, int width, int height,
                      int bytes_per_pixel, int bytes_per_row,
                      DetectionResults* results) override;
  absl::Status Detect(const uint8_t* data, int width, int height,
                      DetectionResults* results) override;
  absl::Status Detect(const uint8_t* data, DetectionResults* results) override;
  absl::Status BatchDetect(const uint8_t* data, int batch_size,
                           absl::Span<DetectionResults*> results) override;
  // A no-op here, with a warning.
  void Cancel() override;
  // This base runs only at its fixed input size: other sizes are refused by
  // Detect.
  void SetInputDims(int width, int height) override {}
  int GetInputWidth() const override { return input_width_; }
  int GetInputHeight() const override { return input_height_; }
  int GetInputDepth() const override { return input_depth_; }
  int GetNumberOfLabels() const override { return labelmap_.item_size(); }
  std::string GetLabelDisplayName(int index) const override;
  std::string GetLabelName(int index) const override;
  int GetLabelId(int index) const override;
  void SetLabelDisplayNameInResults(DetectionResults* results) override;
  void SetLabelNameInResults(DetectionResults* results) override;
  // Keeps a copy of `options`; subclasses call it first.
  absl::Status InitializeClient(const ClientOptions& options) override;

 protected:
  // Copies each box's raw row (ty, tx, th, tw, keypoints) into `predictions`.
  virtual void ExtractLocationPredictions(absl::Span<const float> locations,
                                          int num_boxes, int num_keypoints,
                                          BoxCornerEncoding* predictions);
  // Derive the box and class counts from the output sizes (already set) and
  // size the buffers; the last form also stores `coder` in the options.
  void InitParams() { InitParams(false, 0); }
  void InitParams(bool quantized, bool agnostic, int num_keypoints);
  void InitParams(bool agnostic, int num_keypoints);
  void InitParams(bool agnostic, int num_keypoints, const BoxCoder& coder);
  void AllocateBuffers();
  // Unimplemented for sizes other than 1 (the buffers are resized anyway).
  virtual absl::Status SetBatchSize(int batch_size);
  // Runs the model on `data` and fills the output buffers: every score, and
  // at least the location rows that post-processing reads.
  virtual absl::Status Inference(const uint8_t* data) = 0;
  virtual absl::Status PostProcessWithAnchors(absl::Span<const float> scores,
                                              absl::Span<const float> locations,
                                              DetectionResults* detections);
  // For models with their own post-processing.
  virtual absl::Status NoPostProcessNoAnchors(DetectionResults* detections);
  virtual absl::Status LoadAnchors() = 0;
  virtual absl::Status LoadLabelMap() = 0;

  // Centre-size decoding of the first `num_boxes` rows of `locations`
  // against the anchors.
  void DecodeBoxes(absl::Span<const float> locations,
                   const CenterSizeOffsetCoder& coder, int num_boxes,
                   int num_keypoints, BoxCornerEncoding* boxes);
  // The same for the rows `indices` only: box n of `boxes` is row indices[n].
  void DecodeBoxes(absl::Span<const float> locations,
                   const CenterSizeOffsetCoder& coder,
                   absl::Span<const int> indices, int num_keypoints,
                   BoxCornerEncoding* boxes);
  bool RequiresPostProcessing() const { return anchors_.y_size() > 0; }
  // Whether post-processing reads only the location rows of the candidates
  // (CandidateBoxes): always but in raw mode and with the corner-offset
  // coder, which decode every box.
  bool DecodesCandidatesOnly() const;
  // The boxes of `scores` (one row per box) with a class score of at least
  // the score threshold, in index order: no suppression keeps another box.
  // `scores` holds output_scores_size_ values.
  void CandidateBoxes(absl::Span<const float> scores, std::vector<int>* boxes);
  // Finds the candidates of each batch element's scores in the scores buffer
  // and keeps them: post-processing of an element's span of the buffer then
  // takes them instead of scanning the scores again. For Inference, once the
  // scores are in place; BatchDetect drops the lists before each inference.
  void FindCandidatesInBuffer();
  // Batch element b's kept candidates.
  const std::vector<int>& CandidatesInBuffer(int b) const {
    return buffer_candidates_[b];
  }
  // Fills the class restriction from the options' whitelist. Fails when the
  // label map is empty or has an unnamed item.
  absl::Status InitRestricts();
  // Fails on post-processing options the suppression cannot run with.
  absl::Status CheckPostProcessingOptions() const;

  CenterSizeEncoding anchors_;
  StringIntLabelMapProto labelmap_;
  ClientOptions options_;
  std::vector<float> output_locations_buffer_;
  std::vector<float> output_scores_buffer_;
  int output_locations_size_ = 0;
  int output_scores_size_ = 0;
  std::vector<int> output_locations_sizes_;
  std::vector<int> output_scores_sizes_;
  float image_mean_ = 0;
  float image_std_ = 0;
  std::vector<int> output_location_zero_points_;
  std::vector<float> output_location_scales_;
  std::vector<int> output_score_zero_points_;
  std::vector<float> output_score_scales_;
  int num_output_layers_ = 1;
  int input_size_ = 0;
  int num_classes_ = 0;
  int num_boxes_ = 0;
  int input_width_ = 0;
  int input_height_ = 0;
  int input_depth_ = 3;
  int box_code_size_ = 0;
  int batch_size_ = 1;
  bool normalize_output_coordinates_ = false;
  int num_keypoints_ = 0;
  int inference_type_ = 0;  // 0 unknown, 1 float, 2 uint8, 3 int8
  std::vector<int> restricted_class_indices_;

 private:
  // The candidates' decoded boxes and score rows, in candidate order, of the
  // last post-processing, kept so that the next one reuses their buffers
  // instead of allocating them per image. Suppression over them keeps what
  // it keeps over all boxes: only candidates can be kept, their order (and
  // so every tie) is that of the boxes, and only candidates suppress.
  BoxCornerEncoding decoded_boxes_;
  std::vector<int> candidates_;
  std::vector<float> candidate_scores_;
  // Bits of an image's scores, 64 to a word: whether a score is a class
  // score (not background), set with the layout; and whether it passes the
  // threshold, per scan.
  std::vector<uint64_t> class_columns_;
  std::vector<uint64_t> passing_scores_;
  // Per batch element, its candidates while buffer_candidates_valid_.
  std::vector<std::vector<int>> buffer_candidates_;
  bool buffer_candidates_valid_ = false;

  // The candidates of `scores`: the kept ones when `scores` is a batch
  // element's span of the scores buffer, else found into candidates_.
  const std::vector<int>& CandidatesOf(absl::Span<const float> scores);
  // The DecodeBoxes of `count` boxes, box n from row row_of(n).
  template <typename RowOf>
  void DecodeRows(absl::Span<const float> locations,
                  const CenterSizeOffsetCoder& coder, int count, RowOf row_of,
                  int num_keypoints, BoxCornerEncoding* boxes);

  // Whether the input can change to width x height.
  virtual bool CanRunAt(int width, int height) const {
    return width == input_width_ && height == input_height_;
  }
};

}  // namespace mobile_ssd

#endif  // ALBUMEN_VISION_OBJECT_DETECTION_MOBILE_MOBILE_SSD_CLIENT_H_
