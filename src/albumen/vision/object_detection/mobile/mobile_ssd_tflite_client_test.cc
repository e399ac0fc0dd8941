/*
 * Checks the TF Lite SSD client against the embedded grayscale person detector, using one photo
 * and its mirror image. One test suppresses the raw-mode boxes directly. It expects the normal
 * client, which gathers only the candidates' location rows, to give identical results at several
 * thresholds, also after another image has left its rows in the buffers. Another test runs the
 * model bare and compares the client's float buffers with the dequantised output tensors. The last
 * checks that detecting on the client's own input span matches detecting on a copied image.
 */
#include "albumen/vision/object_detection/mobile/mobile_ssd_tflite_client.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "albumen/vision/object_detection/mobile/utils/box_utils.h"
#include "gtest/gtest.h"
#include "opencv2/imgcodecs.hpp"
#include "opencv2/imgproc.hpp"
#include "research/quillon/person/tensorflow/embedded_detector_options.h"
#include "research/quillon/person/tensorflow/embedded_files.h"
#include "research/quillon/person/tensorflow/vavozo_quantized_gray320p_dm025_person_face_pose_detector_tflite_client.h"
#include "tensorflow/lite/interpreter_builder.h"
#include "tensorflow/lite/kernels/register.h"

namespace mobile_ssd {
namespace {

// A photo of a person at the embedded model's input size.
std::vector<uint8_t> ModelInput(bool mirrored = false) {
  // The path is relative to the test's working directory; an unreadable file gives an empty Mat,
  // which the expectation below reports.
  const cv::Mat photo = cv::imread(
      "../../../../research/quillon/person/tensorflow/testdata/asl_again.jpg",
      cv::IMREAD_GRAYSCALE);
  EXPECT_FALSE(photo.empty());
  cv::Mat input;
  // 569 x 320 single-channel bytes, 182080 in all; resize allocates a continuous Mat, so datastart
  // to dataend is exactly the pixels in row order.
  cv::resize(photo, input, cv::Size(569, 320));
  // Flip code 1 mirrors left to right, giving a second image whose detections differ.
  if (mirrored) cv::flip(input, input, 1);
  return std::vector<uint8_t>(input.datastart, input.dataend);
}

std::unique_ptr<Client> MakeClient(const ClientOptions& options) {
  std::unique_ptr<Client> client = Client::CreateFromOptions(options);
  // EXPECT rather than ASSERT because gtest's ASSERT macros need a void function; every caller
  // asserts on the returned pointer itself.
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
  // In raw mode every box the model outputs becomes one Detection, so this count is the model's
  // box count.
  ASSERT_EQ(raw.detection_size(), 3648);
  const int classes = raw.detection(0).score_size();
  BoxCornerEncoding boxes;
  std::vector<float> scores;
  for (const Detection& detection : raw.detection()) {
    boxes.MergeFrom(detection.box());
    // Scores are laid out box after box, `classes` values per box, in the same order as the merged
    // boxes.
    scores.insert(scores.end(), detection.score().begin(), detection.score().end());
  }
  std::vector<float> sorted = scores;
  // Descending, so sorted[40] and sorted[400] are the 41st and 401st highest scores; as thresholds
  // they put some boxes exactly on the threshold.
  std::sort(sorted.begin(), sorted.end(), std::greater<float>());
  const float pipeline = EmbeddedPersonDetectorOptions().score_threshold();
  const std::vector<uint8_t> mirrored = ModelInput(/*mirrored=*/true);
  for (const float threshold : {pipeline, sorted[40], sorted[400]}) {
    ClientOptions options = EmbeddedPersonDetectorOptions();
    options.set_score_threshold(threshold);
    DetectionResults want;
    // The expected result suppresses every decoded box, so any candidate row the client failed to
    // gather shows up as a difference.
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

// The embedded model's client with its float output buffers in view.
class BufferedOutputsClient
    : public VavozoQuantizedGray320pDM025PersonFacePoseDetectorTfliteClient {
 public:
  const std::vector<float>& locations() const { return output_locations_buffer_; }
  const std::vector<float>& scores() const { return output_scores_buffer_; }
};

TEST(MobileSSDTfLiteClientTest, GatheredOutputsAreTheDequantisedTensors) {
  // The model run bare on the same input: its output bytes, layer after
  // layer, as (byte - zero point) x scale.
  const std::vector<uint8_t> input = ModelInput();
  const EmbeddedFile* file =
      vavozo_ssd_mobilenet_v1_person_face_pose_quantized_320p_dm025_tflite_embed_create();
  auto model = tflite::FlatBufferModel::BuildFromBuffer(file->data, file->size);
  ASSERT_NE(model, nullptr);
  tflite::ops::builtin::BuiltinOpResolver resolver;
  std::unique_ptr<tflite::Interpreter> interpreter;
  // The second argument is the thread count, here one.
  ASSERT_EQ(tflite::InterpreterBuilder(*model, resolver)(&interpreter, 1), kTfLiteOk);
  ASSERT_EQ(interpreter->AllocateTensors(), kTfLiteOk);
  std::copy(input.begin(), input.end(), interpreter->typed_input_tensor<uint8_t>(0));
  ASSERT_EQ(interpreter->Invoke(), kTfLiteOk);
  std::vector<float> locations, scores;
  // Output tensors alternate by layer: even indices feed locations and odd ones scores, each byte
  // dequantised with its own tensor's zero point and scale.
  for (size_t o = 0; o < interpreter->outputs().size(); ++o) {
    const TfLiteTensor* output = interpreter->output_tensor(o);
    ASSERT_EQ(output->type, kTfLiteUInt8);
    for (size_t i = 0; i < output->bytes; ++i) {
      (o % 2 == 0 ? locations : scores)
          .push_back(static_cast<float>(output->data.uint8[i] - output->params.zero_point) *
                     output->params.scale);
    }
  }
  // Every score is gathered; every location row in raw mode, otherwise
  // those of the boxes with a class score at the threshold or above.
  const int stride = 3;
  // Three score values per box, of which entries 1 and 2 are tested against the threshold, and 50
  // location floats per box.
  const int row = 50;
  for (const bool raw : {true, false}) {
    ClientOptions options = EmbeddedPersonDetectorOptions();
    options.set_output_raw_detections(raw);
    BufferedOutputsClient client;
    ASSERT_TRUE(client.InitializeClient(options).ok());
    DetectionResults results;
    ASSERT_TRUE(client.Detect(input.data(), &results).ok());
    ASSERT_EQ(client.scores().size(), scores.size());
    ASSERT_EQ(client.locations().size(), locations.size());
    // Exact element-by-element float equality, for every score in both modes.
    EXPECT_TRUE(client.scores() == scores) << "raw " << raw;
    int rows = 0;
    for (size_t box = 0; box < scores.size() / stride; ++box) {
      const float* classes = scores.data() + box * stride + 1;
      // Outside raw mode only boxes whose larger tested score reaches the threshold are compared,
      // since other rows may keep older values.
      if (!raw && std::max(classes[0], classes[1]) < options.score_threshold()) continue;
      ++rows;
      EXPECT_TRUE(std::equal(locations.begin() + box * row, locations.begin() + (box + 1) * row,
                             client.locations().begin() + box * row))
          << "box " << box << ", raw " << raw;
    }
    // Guards against a pass in which no row was compared.
    EXPECT_GT(rows, 0);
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
  // The two images must give different results, or the last check could not tell whether the
  // mirrored image was copied in.
  ASSERT_NE(want.SerializeAsString(), want_mirrored.SerializeAsString());
  const absl::Span<uint8_t> lent = client->MutableInput();
  ASSERT_EQ(lent.size(), input.size());
  std::copy(input.begin(), input.end(), lent.begin());
  DetectionResults got;
  // The data pointer is the input tensor itself, so the client must detect without needing a
  // separate source buffer.
  ASSERT_TRUE(client->Detect(lent.data(), &got).ok());
  EXPECT_EQ(got.SerializeAsString(), want.SerializeAsString());
  // Another image is still copied in over the lent input.
  ASSERT_TRUE(client->Detect(mirrored.data(), &got).ok());
  EXPECT_EQ(got.SerializeAsString(), want_mirrored.SerializeAsString());
}

}  // namespace
}  // namespace mobile_ssd
