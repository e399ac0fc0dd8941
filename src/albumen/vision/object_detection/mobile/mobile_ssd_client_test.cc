#include "albumen/vision/object_detection/mobile/mobile_ssd_client.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "albumen/vision/object_detection/mobile/utils/box_utils.h"
#include "gtest/gtest.h"

namespace mobile_ssd {
namespace {

// Two anchors and the decoding under test; no model.
class DecodingClient : public MobileSSDClient {
 public:
  explicit DecodingClient(bool clip) {
    for (const auto [y, x, h, w] : {std::array{0.5f, 0.5f, 0.2f, 0.4f},
                                    std::array{0.1f, 0.9f, 0.5f, 0.5f}}) {
      anchors_.add_y(y);
      anchors_.add_x(x);
      anchors_.add_h(h);
      anchors_.add_w(w);
    }
    options_.set_clip_boxes(clip);
  }
  BoxCornerEncoding Decode(
      const std::vector<float>& locations, int num_keypoints,
      const CenterSizeOffsetCoder& coder = CenterSizeOffsetCoder()) {
    BoxCornerEncoding boxes;
    boxes.add_ymin(42);  // replaced, not appended to
    DecodeBoxes(locations, coder, 2, num_keypoints, &boxes);
    return boxes;
  }
  // Post-processes two boxes of two keypoints each, with a background and
  // one class column per box; scores at least -0.5 pass.
  DetectionResults PostProcess(const std::vector<float>& scores,
                               const std::vector<float>& locations) {
    options_.set_score_threshold(-0.5f);
    options_.set_iou_threshold(0.3f);
    options_.set_max_detections(10);
    output_locations_size_ = locations.size();
    output_scores_size_ = scores.size();
    inference_type_ = 1;
    InitParams(/*agnostic=*/false, /*num_keypoints=*/2);
    DetectionResults results;
    EXPECT_TRUE(PostProcessWithAnchors(scores, locations, &results).ok());
    return results;
  }

 private:
  absl::Status Inference(const uint8_t*) override { return absl::OkStatus(); }
  absl::Status LoadAnchors() override { return absl::OkStatus(); }
  absl::Status LoadLabelMap() override { return absl::OkStatus(); }
};

// Rows of (ty, tx, th, tw, then y and x per keypoint), with the default
// scales 10, 10, 5, 5 and 10, 10 for keypoints.
const std::vector<float> kLocations = {
    0, 0, 0, 0, 0, 0, 10, -10,                        //
    2, -1, 5 * std::log(2.0f), 0, 1, 1, 0, 0};

TEST(MobileSSDClientTest, DecodesCornersAndKeypointsPerAnchor) {
  struct Case {
    bool clip;
    std::vector<float> ymin, xmin, ymax, xmax;
  };
  for (const Case& c : {Case{false, {0.4f, -0.3f}, {0.3f, 0.6f}, {0.6f, 0.7f},
                             {0.7f, 1.1f}},
                        Case{true, {0.4f, 0.0f}, {0.3f, 0.6f}, {0.6f, 0.7f},
                             {0.7f, 1.0f}}}) {
    DecodingClient client(c.clip);
    const BoxCornerEncoding boxes = client.Decode(kLocations, 2);
    ASSERT_EQ(boxes.ymin_size(), 2);
    for (int i = 0; i < 2; ++i) {
      EXPECT_NEAR(boxes.ymin(i), c.ymin[i], 1e-6) << i << " clip " << c.clip;
      EXPECT_NEAR(boxes.xmin(i), c.xmin[i], 1e-6) << i << " clip " << c.clip;
      EXPECT_NEAR(boxes.ymax(i), c.ymax[i], 1e-6) << i << " clip " << c.clip;
      EXPECT_NEAR(boxes.xmax(i), c.xmax[i], 1e-6) << i << " clip " << c.clip;
    }
    // Keypoints, box after box, are never clipped.
    const std::vector<float> keypoint_y = {0.5f, 0.7f, 0.15f, 0.1f};
    const std::vector<float> keypoint_x = {0.5f, 0.1f, 0.95f, 0.9f};
    ASSERT_EQ(boxes.keypoint_y_size(), 4);
    ASSERT_EQ(boxes.keypoint_x_size(), 4);
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(boxes.keypoint_y(k), keypoint_y[k], 1e-6) << k;
      EXPECT_NEAR(boxes.keypoint_x(k), keypoint_x[k], 1e-6) << k;
    }
  }
}

TEST(MobileSSDClientTest, KeypointsAreDecodedExactlyByTheFormula) {
  // Counts that fill the decoder's groups of four and ones that leave some
  // over, each keypoint against the formula computed one by one; the y and x
  // scales differ, so that swapping them shows.
  const float anchors[2][4] = {{0.5f, 0.5f, 0.2f, 0.4f}, {0.1f, 0.9f, 0.5f, 0.5f}};
  CenterSizeOffsetCoder coder;
  coder.set_keypoint_y_scale(10.0f);
  coder.set_keypoint_x_scale(7.0f);
  for (int keypoints : {1, 4, 7, 23}) {
    std::mt19937 random(keypoints);
    std::uniform_real_distribution<float> offset(-20.0f, 20.0f);
    std::vector<float> locations;
    for (int v = 0; v < 2 * (4 + 2 * keypoints); ++v) locations.push_back(offset(random));
    const BoxCornerEncoding boxes = DecodingClient(false).Decode(locations, keypoints, coder);
    ASSERT_EQ(boxes.keypoint_y_size(), 2 * keypoints);
    ASSERT_EQ(boxes.keypoint_x_size(), 2 * keypoints);
    for (int i = 0; i < 2; ++i) {
      const auto [ya, xa, ha, wa] = anchors[i];
      const float* row = locations.data() + i * (4 + 2 * keypoints) + 4;
      for (int k = 0; k < keypoints; ++k) {
        const float y = row[2 * k] / 10.0f * ha + ya;
        const float x = row[2 * k + 1] / 7.0f * wa + xa;
        EXPECT_EQ(boxes.keypoint_y(i * keypoints + k), y) << keypoints << ": " << i << "," << k;
        EXPECT_EQ(boxes.keypoint_x(i * keypoints + k), x) << keypoints << ": " << i << "," << k;
      }
    }
  }
}

TEST(MobileSSDClientTest, KeptBoxesHaveTheirDecodedKeypoints) {
  // Keypoints are decoded only for boxes with a class score that can pass;
  // each kept box must carry the keypoints a full decoding gives it.
  const BoxCornerEncoding full = DecodingClient(false).Decode(kLocations, 2);
  struct Case {
    std::vector<float> scores;  // background, class; box after box
    std::vector<int> kept;
  };
  for (const Case& c : {Case{{0, 3, 0, 2}, {0, 1}}, Case{{0, -1, -9, -0.5f}, {1}},
                        Case{{5, -0.6f, 0, 1}, {1}}, Case{{-9, 1, 5, -2}, {0}}}) {
    const DetectionResults results = DecodingClient(false).PostProcess(c.scores, kLocations);
    ASSERT_EQ(results.detection_size(), static_cast<int>(c.kept.size()));
    for (int d = 0; d < results.detection_size(); ++d) {
      const BoxCornerEncoding& box = results.detection(d).box();
      const int i = box.xmin(0) == full.xmin(0) ? 0 : 1;
      EXPECT_EQ(std::count(c.kept.begin(), c.kept.end(), i), 1) << "box " << i;
      ASSERT_EQ(box.keypoint_y_size(), 2);
      for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(box.keypoint_y(k), full.keypoint_y(2 * i + k)) << "box " << i;
        EXPECT_EQ(box.keypoint_x(k), full.keypoint_x(2 * i + k)) << "box " << i;
      }
    }
  }
}

// Boxes in a few overlapping clusters with three classes after a background
// column and two keypoints each. Scores come from a short list that holds
// the score threshold -0.5 itself and values just around it, so that boxes
// at the threshold and ties occur in every class.
class ClusteredBoxesClient : public MobileSSDClient {
 public:
  static constexpr int kBoxes = 300;
  static constexpr int kClasses = 3;
  static constexpr int kKeypoints = 2;
  static constexpr float kThreshold = -0.5f;

  explicit ClusteredBoxesClient(uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const float centres[][2] = {{0.3f, 0.3f}, {0.35f, 0.32f}, {0.7f, 0.6f}, {0.5f, 0.8f}};
    const float values[] = {-3.0f, kThreshold, std::nextafter(kThreshold, 0.0f),
                            std::nextafter(kThreshold, -1.0f), 0.0f, 0.25f, 2.0f};
    for (int i = 0; i < kBoxes; ++i) {
      const float* centre = centres[i % 4];
      anchors_.add_y(centre[0] + 0.05f * unit(random));
      anchors_.add_x(centre[1] + 0.05f * unit(random));
      anchors_.add_h(0.1f + 0.2f * unit(random));
      anchors_.add_w(0.1f + 0.2f * unit(random));
      for (int v = 0; v < 4 + 2 * kKeypoints; ++v) locations_.push_back(4 * unit(random) - 2);
      for (int c = 0; c < 1 + kClasses; ++c) scores_.push_back(values[random() % 7]);
    }
    output_locations_size_ = locations_.size();
    output_scores_size_ = scores_.size();
    inference_type_ = 1;
    InitParams(/*agnostic=*/false, kKeypoints);
  }

  // Post-processing of the client's outputs with `options`.
  DetectionResults PostProcess(ClientOptions options, std::vector<int> restricted) {
    options.set_score_threshold(kThreshold);
    options_ = options;
    restricted_class_indices_ = std::move(restricted);
    DetectionResults results;
    EXPECT_TRUE(PostProcessWithAnchors(scores_, locations_, &results).ok());
    return results;
  }
  // The same through Detect, whose inference puts the outputs in the
  // buffers and finds their candidates there.
  DetectionResults DetectFromBuffers(ClientOptions options) {
    options.set_score_threshold(kThreshold);
    options_ = options;
    restricted_class_indices_.clear();
    DetectionResults results;
    const uint8_t pixel = 0;
    EXPECT_TRUE(Detect(&pixel, &results).ok());
    return results;
  }
  const std::vector<float>& scores() const { return scores_; }
  void set_scores(std::vector<float> scores) { scores_ = std::move(scores); }

  // Every box decoded, and the class scores without the background column.
  BoxCornerEncoding AllBoxes() {
    BoxCornerEncoding boxes;
    DecodeBoxes(locations_, CenterSizeOffsetCoder(), kBoxes, kKeypoints, &boxes);
    return boxes;
  }
  std::vector<float> ClassScores() const {
    std::vector<float> scores;
    for (int i = 0; i < kBoxes; ++i) {
      scores.insert(scores.end(), scores_.begin() + i * (1 + kClasses) + 1,
                    scores_.begin() + (i + 1) * (1 + kClasses));
    }
    return scores;
  }

 private:
  absl::Status Inference(const uint8_t*) override {
    output_scores_buffer_ = scores_;
    output_locations_buffer_ = locations_;
    FindCandidatesInBuffer();
    return absl::OkStatus();
  }
  absl::Status LoadAnchors() override { return absl::OkStatus(); }
  absl::Status LoadLabelMap() override { return absl::OkStatus(); }

  std::vector<float> locations_;
  std::vector<float> scores_;
};

TEST(MobileSSDClientTest, PostProcessingKeepsWhatSuppressionOverEveryBoxKeeps) {
  // Each case against its suppression run directly on every decoded box.
  constexpr int kClasses = ClusteredBoxesClient::kClasses;
  constexpr float kThreshold = ClusteredBoxesClient::kThreshold;
  using Reference = std::function<void(const BoxCornerEncoding&, const std::vector<float>&,
                                       DetectionResults*)>;
  struct Case {
    const char* what;
    ClientOptions::NonMaxSuppressionStrategy strategy;
    int max_detections;
    int max_categories;
    std::vector<int> restricted;
    Reference reference;
  };
  const std::vector<Case> cases = {
      {"fast", ClientOptions::DEFAULT_NON_MAX_SUPPRESSION, 100, 2, {},
       [](const auto& boxes, const auto& scores, DetectionResults* out) {
         NonMaxSuppressionMultiClassFast(boxes, scores, kClasses, 100, 2, kThreshold, 0.3f, out);
       }},
      {"fast, few", ClientOptions::DEFAULT_NON_MAX_SUPPRESSION, 3, 1, {},
       [](const auto& boxes, const auto& scores, DetectionResults* out) {
         NonMaxSuppressionMultiClassFast(boxes, scores, kClasses, 3, 1, kThreshold, 0.3f, out);
       }},
      {"weighted", ClientOptions::NON_MAX_SUPPRESSION_WEIGHTED, 100, 3, {},
       [](const auto& boxes, const auto& scores, DetectionResults* out) {
         NonMaxSuppressionMultiClassFastWeighted(boxes, scores, kClasses, 100, 3, kThreshold,
                                                 0.3f, out);
       }},
      {"per class", ClientOptions::NON_MAX_SUPPRESSION_PER_CLASS, 100, 1, {},
       [](const auto& boxes, const auto& scores, DetectionResults* out) {
         NonMaxSuppressionMultiClass(boxes, scores, kClasses, 100, kThreshold, 0.3f, out);
       }},
      {"restricted", ClientOptions::DEFAULT_NON_MAX_SUPPRESSION, 100, 2, {2, 0},
       [](const auto& boxes, const auto& scores, DetectionResults* out) {
         NonMaxSuppressionMultiClassRestrict({2, 0}, boxes, scores, kClasses, 100, 2,
                                             kThreshold, 0.3f, out);
       }}};
  for (uint32_t seed : {1u, 2u, 3u}) {
    ClusteredBoxesClient client(seed);
    const BoxCornerEncoding boxes = client.AllBoxes();
    const std::vector<float> scores = client.ClassScores();
    for (const Case& c : cases) {
      ClientOptions options;
      options.set_non_max_strategy(c.strategy);
      options.set_max_detections(c.max_detections);
      options.set_max_categories(c.max_categories);
      options.set_iou_threshold(0.3f);
      DetectionResults want;
      c.reference(boxes, scores, &want);
      ASSERT_GT(want.detection_size(), 0) << c.what;
      const DetectionResults got = client.PostProcess(options, c.restricted);
      EXPECT_EQ(got.SerializeAsString(), want.SerializeAsString())
          << c.what << ", seed " << seed << "\n"
          << got.ShortDebugString() << "\n"
          << want.ShortDebugString();
    }
  }
}

TEST(MobileSSDClientTest, CandidatesFoundInTheBufferServeOnlyTheBuffer) {
  // Each score set through the buffers gives what post-processing that finds
  // the candidates itself gives, also when the buffer held another set
  // before; scores given directly are scanned, whatever the buffer holds.
  ClusteredBoxesClient client(5);
  const std::vector<float> first = client.scores();
  const std::vector<float> second = ClusteredBoxesClient(6).scores();
  ClientOptions options;
  options.set_max_detections(100);
  options.set_iou_threshold(0.3f);
  std::vector<std::string> want;
  for (const std::vector<float>* scores : {&first, &second}) {
    client.set_scores(*scores);
    want.push_back(client.PostProcess(options, {}).SerializeAsString());
  }
  ASSERT_NE(want[0], want[1]);
  for (int set : {0, 1, 0}) {
    client.set_scores(set == 0 ? first : second);
    EXPECT_EQ(client.DetectFromBuffers(options).SerializeAsString(), want[set]) << set;
  }
  client.set_scores(second);
  EXPECT_EQ(client.PostProcess(options, {}).SerializeAsString(), want[1]);
}

// A layout of boxes and classes, with or without a background column, and
// its candidate scan; no model.
class ScanningClient : public MobileSSDClient {
 public:
  ScanningClient(int boxes, int classes, bool agnostic) {
    options_.set_score_threshold(-0.5f);
    output_locations_size_ = 4 * boxes;
    output_scores_size_ = boxes * (classes + (agnostic ? 0 : 1));
    inference_type_ = 1;
    InitParams(agnostic, /*num_keypoints=*/0);
  }
  std::vector<int> Candidates(const std::vector<float>& scores) {
    std::vector<int> boxes = {42};  // replaced, not appended to
    CandidateBoxes(scores, &boxes);
    return boxes;
  }

 private:
  absl::Status Inference(const uint8_t*) override { return absl::OkStatus(); }
  absl::Status LoadAnchors() override { return absl::OkStatus(); }
  absl::Status LoadLabelMap() override { return absl::OkStatus(); }
};

TEST(MobileSSDClientTest, CandidatesAreTheBoxesWithAClassScoreAtTheThreshold) {
  // Scores around the threshold -0.5 in every column, the background one
  // included; box counts that fill the scan's blocks and ones that do not.
  struct Case { int boxes, classes; bool agnostic; };
  for (const Case& c : {Case{300, 3, false}, Case{37, 2, false}, Case{9, 1, false},
                        Case{21, 4, true}, Case{64, 1, true}}) {
    const int stride = c.classes + (c.agnostic ? 0 : 1);
    std::mt19937 random(c.boxes);
    const float values[] = {-3.0f, -0.5f, std::nextafter(-0.5f, -1.0f), 0.25f,
                            NAN};
    std::vector<float> scores;
    for (int j = 0; j < c.boxes * stride; ++j) {
      // Few passing scores, as in a model's output.
      scores.push_back(random() % 3 == 0 ? values[random() % 5] : -9.0f);
    }
    std::vector<int> want;
    for (int i = 0; i < c.boxes; ++i) {
      const auto row = scores.begin() + i * stride;
      if (std::any_of(row + (c.agnostic ? 0 : 1), row + stride,
                      [](float v) { return v >= -0.5f; })) {
        want.push_back(i);
      }
    }
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(ScanningClient(c.boxes, c.classes, c.agnostic).Candidates(scores), want)
        << c.boxes << " boxes, " << c.classes << " classes";
  }
}

TEST(MobileSSDClientTest, RawModeReturnsEveryBox) {
  ClusteredBoxesClient client(4);
  ClientOptions options;
  options.set_output_raw_detections(true);
  options.set_max_detections(1);
  options.set_iou_threshold(0.3f);
  DetectionResults want;
  ReturnMultiClassDetections({}, client.AllBoxes(), client.ClassScores(),
                             ClusteredBoxesClient::kClasses, &want);
  ASSERT_EQ(want.detection_size(), ClusteredBoxesClient::kBoxes);
  EXPECT_EQ(client.PostProcess(options, {}).SerializeAsString(), want.SerializeAsString());
}

TEST(MobileSSDClientTest, DecodesWithoutKeypoints) {
  DecodingClient client(false);
  const BoxCornerEncoding boxes =
      client.Decode({0, 0, 0, 0, 2, -1, 5 * std::log(2.0f), 0}, 0);
  ASSERT_EQ(boxes.ymin_size(), 2);
  EXPECT_NEAR(boxes.xmax(1), 1.1f, 1e-6);
  EXPECT_EQ(boxes.keypoint_y_size(), 0);
  EXPECT_EQ(boxes.keypoint_x_size(), 0);
}

}  // namespace
}  // namespace mobile_ssd
