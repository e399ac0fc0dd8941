#include "albumen/vision/object_detection/mobile/mobile_ssd_tflite_client.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "albumen/vision/object_detection/mobile/utils/box_utils.h"
#include "gtest/gtest.h"
#include "opencv2/imgcodecs.hpp"
#include "opencv2/imgproc.hpp"
#include "research/quillon/person/tensorflow/embedded_detector_options.h"

namespace mobile_ssd {
namespace {

// A photo of a person at the embedded model's input size.
std::vector<uint8_t> ModelInput(bool mirrored = false) {
  const cv::Mat photo = cv::imread(
      "../../../../research/quillon/person/tensorflow/testdata/asl_again.jpg",
      cv::IMREAD_GRAYSCALE);
  EXPECT_FALSE(photo.empty());
  cv::Mat input;
  cv::resize(photo, input, cv::Size(569, 320));
  if (mirrored) cv::flip(input, input, 1);
  return std::vector<uint8_t>(input.datastart, input.dataend);
}

std::unique_ptr<Client> MakeClient(const ClientOptions& options) {
  std::unique_ptr<Client> client = Client::CreateFromOptions(options);
  EXPECT_NE(client, nullptr);
  return client;
}

TEST(MobileSSDTfLiteClientTest, GatheringOnlyCandidatesLosesNoDetection) {
  // Raw mode gathers and decodes every box; suppressing those directly must
  // give what the client gives after gathering only the candidates' rows,
  // also with the threshold on a score that boxes have exactly.
  const std::vector<uint8_t> input = ModelInput();
  ClientOptions raw_options = EmbeddedPersonDetectorOptions();
  raw_options.set_output_raw_detections(true);
  std::unique_ptr<Client> raw_client = MakeClient(raw_options);
  ASSERT_NE(raw_client, nullptr);
  DetectionResults raw;
  ASSERT_TRUE(raw_client->Detect(input.data(), &raw).ok());
  ASSERT_EQ(raw.detection_size(), 3648);
  const int classes = raw.detection(0).score_size();
  BoxCornerEncoding boxes;
  std::vector<float> scores;
  for (const Detection& detection : raw.detection()) {
    boxes.MergeFrom(detection.box());
    scores.insert(scores.end(), detection.score().begin(), detection.score().end());
  }
  std::vector<float> sorted = scores;
  std::sort(sorted.begin(), sorted.end(), std::greater<float>());
  const float pipeline = EmbeddedPersonDetectorOptions().score_threshold();
  const std::vector<uint8_t> mirrored = ModelInput(/*mirrored=*/true);
  for (const float threshold : {pipeline, sorted[40], sorted[400]}) {
    ClientOptions options = EmbeddedPersonDetectorOptions();
    options.set_score_threshold(threshold);
    DetectionResults want;
    NonMaxSuppressionMultiClassFast(boxes, scores, classes, options.max_detections(),
                                    options.max_categories(), threshold,
                                    options.iou_threshold(), &want);
    ASSERT_GT(want.detection_size(), 0) << threshold;
    std::unique_ptr<Client> client = MakeClient(options);
    ASSERT_NE(client, nullptr);
    // Also after another image, whose rows the buffers still hold.
    for (const std::vector<uint8_t>* before : {&input, &mirrored}) {
      DetectionResults got;
      ASSERT_TRUE(client->Detect(before->data(), &got).ok());
      ASSERT_TRUE(client->Detect(input.data(), &got).ok());
      EXPECT_EQ(got.SerializeAsString(), want.SerializeAsString())
          << "threshold " << threshold << (before == &input ? "" : ", after another image");
    }
  }
}

TEST(MobileSSDTfLiteClientTest, LentInputDetectsAsACopiedImage) {
  const std::vector<uint8_t> input = ModelInput();
  const std::vector<uint8_t> mirrored = ModelInput(/*mirrored=*/true);
  std::unique_ptr<Client> client = MakeClient(EmbeddedPersonDetectorOptions());
  ASSERT_NE(client, nullptr);
  DetectionResults want, want_mirrored;
  ASSERT_TRUE(client->Detect(input.data(), &want).ok());
  ASSERT_TRUE(client->Detect(mirrored.data(), &want_mirrored).ok());
  ASSERT_NE(want.SerializeAsString(), want_mirrored.SerializeAsString());
  const absl::Span<uint8_t> lent = client->MutableInput();
  ASSERT_EQ(lent.size(), input.size());
  std::copy(input.begin(), input.end(), lent.begin());
  DetectionResults got;
  ASSERT_TRUE(client->Detect(lent.data(), &got).ok());
  EXPECT_EQ(got.SerializeAsString(), want.SerializeAsString());
  // Another image is still copied in over the lent input.
  ASSERT_TRUE(client->Detect(mirrored.data(), &got).ok());
  EXPECT_EQ(got.SerializeAsString(), want_mirrored.SerializeAsString());
}

}  // namespace
}  // namespace mobile_ssd
