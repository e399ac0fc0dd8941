#include "albumen/vision/object_detection/mobile/mobile_ssd_client.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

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
  BoxCornerEncoding Decode(const std::vector<float>& locations,
                           int num_keypoints) {
    BoxCornerEncoding boxes;
    boxes.add_ymin(42);  // replaced, not appended to
    DecodeBoxes(locations, CenterSizeOffsetCoder(), 2, num_keypoints, &boxes);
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
