// One Detect of the embedded SSD client on a 569x320 gray image beside a bare
// Invoke of the same model ("peer"), and the client's steps on their own:
// input preparation, inference, decoding and suppression. The ratio
// ssd/peer is the cost of everything around the inference.
#include <cstring>
#include <memory>
#include <vector>

#include "albumen/vision/object_detection/mobile/utils/box_utils.h"
#include "base/logging.h"
#include "benchmark/benchmark.h"
#include "peer_ratio_reporter.h"
#include "opencv2/core.hpp"
#include "opencv2/imgproc.hpp"
#include "research/quillon/person/tensorflow/embedded_detector_options.h"
#include "research/quillon/person/tensorflow/embedded_files.h"
#include "research/quillon/person/tensorflow/vavozo_quantized_gray320p_dm025_person_face_pose_detector_tflite_client.h"
#include "tensorflow/lite/interpreter_builder.h"
#include "tensorflow/lite/kernels/register.h"
#include "vision/face/tessary/utils/image_utils.h"

namespace mobile_ssd {
namespace {

constexpr int kWidth = 569;
constexpr int kHeight = 320;

// A textured gray image, so that suppression has candidates to sort.
std::vector<uint8_t> TestImage() {
  cv::Mat image(kHeight, kWidth, CV_8UC1);
  cv::randu(image, 0, 255);
  cv::GaussianBlur(image, image, cv::Size(9, 9), 3);
  return std::vector<uint8_t>(image.data, image.data + kWidth * kHeight);
}

// The embedded client with its post-processing steps reachable.
class Probe : public VavozoQuantizedGray320pDM025PersonFacePoseDetectorTfliteClient {
 public:
  Probe() {
    CHECK_OK(InitializeClient(EmbeddedPersonDetectorOptions()));
  }
  absl::Status Run(const uint8_t* data) { return Inference(data); }
  void Decode(BoxCornerEncoding* boxes) {
    DecodeBoxes(output_locations_buffer_, CenterSizeOffsetCoder(), num_boxes_, num_keypoints_,
                boxes);
  }
  void Suppress(const BoxCornerEncoding& boxes, DetectionResults* results) {
    NonMaxSuppressionMultiClassFast(boxes, output_scores_buffer_, num_classes_, 100, 1, -0.5f,
                                    0.3f, results);
  }
};

void BM_ClientDetect(benchmark::State& state) {
  Probe client;
  const std::vector<uint8_t> image = TestImage();
  DetectionResults results;
  for (auto _ : state) {
    CHECK_OK(client.Detect(image.data(), &results));
    benchmark::DoNotOptimize(results);
  }
  state.counters["detections"] = results.detection_size();
}
BENCHMARK(BM_ClientDetect)->Name("ssd/detect")->Unit(benchmark::kMillisecond);

void BM_BareInvoke(benchmark::State& state) {
  const EmbeddedFile* file =
      vavozo_ssd_mobilenet_v1_person_face_pose_quantized_320p_dm025_tflite_embed_create();
  auto model = tflite::FlatBufferModel::BuildFromBuffer(file->data, file->size);
  tflite::ops::builtin::BuiltinOpResolver resolver;
  std::unique_ptr<tflite::Interpreter> interpreter;
  tflite::InterpreterBuilder(*model, resolver)(&interpreter, 1);
  CHECK(interpreter->AllocateTensors() == kTfLiteOk);
  const std::vector<uint8_t> image = TestImage();
  std::memcpy(interpreter->typed_input_tensor<uint8_t>(0), image.data(), image.size());
  for (auto _ : state) CHECK(interpreter->Invoke() == kTfLiteOk);
}
BENCHMARK(BM_BareInvoke)->Name("peer/detect")->Unit(benchmark::kMillisecond);

void BM_StepInferenceAndInput(benchmark::State& state) {
  Probe client;
  const std::vector<uint8_t> image = TestImage();
  for (auto _ : state) CHECK_OK(client.Run(image.data()));
}
BENCHMARK(BM_StepInferenceAndInput)->Name("step/input+inference+dequantise")->Unit(benchmark::kMillisecond);

void BM_StepDecode(benchmark::State& state) {
  Probe client;
  const std::vector<uint8_t> image = TestImage();
  CHECK_OK(client.Run(image.data()));
  BoxCornerEncoding boxes;
  for (auto _ : state) {
    client.Decode(&boxes);
    benchmark::DoNotOptimize(boxes);
  }
}
BENCHMARK(BM_StepDecode)->Name("step/decode")->Unit(benchmark::kMicrosecond);

void BM_StepSuppress(benchmark::State& state) {
  Probe client;
  const std::vector<uint8_t> image = TestImage();
  CHECK_OK(client.Run(image.data()));
  BoxCornerEncoding boxes;
  client.Decode(&boxes);
  DetectionResults results;
  for (auto _ : state) {
    client.Suppress(boxes, &results);
    benchmark::DoNotOptimize(results);
  }
}
BENCHMARK(BM_StepSuppress)->Name("step/suppress")->Unit(benchmark::kMicrosecond);

// The detector's conversion of a 640x480 gray camera image to the input.
void BM_StepResize(benchmark::State& state) {
  cv::Mat camera(480, 640, CV_8UC1, cv::Scalar(90));
  for (auto _ : state) {
    auto resized = vision_face_tessary_utils::ResizeAndColorConvertMat(camera, kWidth, kHeight, 1);
    benchmark::DoNotOptimize(resized);
  }
}
BENCHMARK(BM_StepResize)->Name("step/resize_640x480")->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace mobile_ssd

int main(int argc, char** argv) {
  return benchmarks::RunBenchmarksWithPeerRatios(argc, argv, "ssd");
}
