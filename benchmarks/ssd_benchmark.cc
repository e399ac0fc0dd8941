// One Detect of the embedded SSD client on frames of the demo clip at
// 569x320 beside a bare Invoke of the same model on them ("peer"), and the
// client's steps on their own: input preparation, inference with the
// gathering of the outputs, decoding and suppression of the candidates. The
// ratio ssd/peer is the cost of everything around the inference. Also the
// score kernels beside their plain twins.
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "albumen/vision/object_detection/mobile/utils/box_utils.h"
#include "albumen/vision/object_detection/mobile/utils/score_scan.h"
#include "base/logging.h"
#include "benchmark/benchmark.h"
#include "camera/lib/auto_framing/testing/demo_clip.h"
#include "embedded_model.h"
#include "peer_ratio_reporter.h"
#include "opencv2/core.hpp"
#include "opencv2/imgproc.hpp"
#include "research/quillon/person/tensorflow/embedded_detector_options.h"
#include "research/quillon/person/tensorflow/vavozo_quantized_gray320p_dm025_person_face_pose_detector_tflite_client.h"

namespace mobile_ssd {
namespace {

// Frames of the demo clip at the model's input size, as the detector makes
// them from the host's detection images.
const std::vector<std::vector<uint8_t>>& ClipInputs() {
  static const auto* inputs = [] {
    auto* inputs = new std::vector<std::vector<uint8_t>>;
    for (const cv::Mat& image : lumo::testing::DemoClipDetectionImages(30)) {
      cv::Mat input;
      cv::resize(image, input, benchmarks::EmbeddedModelInputSize());
      inputs->emplace_back(input.datastart, input.dataend);
    }
    CHECK(!inputs->empty());
    return inputs;
  }();
  return *inputs;
}

// One clip frame with people in view.
const std::vector<uint8_t>& TestImage() { return ClipInputs()[ClipInputs().size() / 2]; }

// The embedded client with its post-processing steps reachable.
class Probe : public VavozoQuantizedGray320pDM025PersonFacePoseDetectorTfliteClient {
 public:
  Probe() {
    CHECK_OK(InitializeClient(EmbeddedPersonDetectorOptions()));
  }
  absl::Status Run(const uint8_t* data) { return Inference(data); }
  // The candidates' boxes and score rows, as post-processing decodes them.
  void Decode(BoxCornerEncoding* boxes, std::vector<float>* scores) {
    CandidateBoxes(output_scores_buffer_, &candidates_);
    DecodeBoxes(output_locations_buffer_, CenterSizeOffsetCoder(), candidates_, num_keypoints_,
                boxes);
    const int stride = num_classes_ + 1;
    scores->clear();
    for (int i : candidates_) {
      scores->insert(scores->end(), output_scores_buffer_.begin() + i * stride,
                     output_scores_buffer_.begin() + (i + 1) * stride);
    }
  }
  // The candidates of the scores buffer, as post-processing finds them.
  const std::vector<int>& Candidates() {
    CandidateBoxes(output_scores_buffer_, &candidates_);
    return candidates_;
  }
  void Suppress(const BoxCornerEncoding& boxes, const std::vector<float>& scores,
                DetectionResults* results) {
    NonMaxSuppressionMultiClassFast(boxes, scores, num_classes_, 100, 1, -0.5f, 0.3f, results);
  }

 private:
  std::vector<int> candidates_;
};

void BM_ClientDetect(benchmark::State& state) {
  Probe client;
  DetectionResults results;
  size_t frame = 0;
  for (auto _ : state) {
    CHECK_OK(client.Detect(ClipInputs()[frame++ % ClipInputs().size()].data(), &results));
    benchmark::DoNotOptimize(results);
  }
}
BENCHMARK(BM_ClientDetect)->Name("ssd/detect")->Unit(benchmark::kMillisecond);

void BM_BareInvoke(benchmark::State& state) {
  std::unique_ptr<tflite::Interpreter> interpreter = benchmarks::NewEmbeddedModelInterpreter();
  CHECK(interpreter != nullptr);
  size_t frame = 0;
  for (auto _ : state) {
    const std::vector<uint8_t>& image = ClipInputs()[frame++ % ClipInputs().size()];
    std::memcpy(interpreter->typed_input_tensor<uint8_t>(0), image.data(), image.size());
    CHECK(interpreter->Invoke() == kTfLiteOk);
  }
}
BENCHMARK(BM_BareInvoke)->Name("peer/detect")->Unit(benchmark::kMillisecond);

void BM_StepInferenceAndInput(benchmark::State& state) {
  Probe client;
  const std::vector<uint8_t>& image = TestImage();
  for (auto _ : state) CHECK_OK(client.Run(image.data()));
}
BENCHMARK(BM_StepInferenceAndInput)->Name("step/input+inference+dequantise")->Unit(benchmark::kMillisecond);

void BM_StepDecode(benchmark::State& state) {
  Probe client;
  const std::vector<uint8_t>& image = TestImage();
  CHECK_OK(client.Run(image.data()));
  BoxCornerEncoding boxes;
  std::vector<float> scores;
  for (auto _ : state) {
    client.Decode(&boxes, &scores);
    benchmark::DoNotOptimize(boxes);
  }
  state.counters["candidates"] = boxes.ymin_size();
}
BENCHMARK(BM_StepDecode)->Name("step/decode")->Unit(benchmark::kMicrosecond);

void BM_StepCandidates(benchmark::State& state) {
  Probe client;
  CHECK_OK(client.Run(TestImage().data()));
  for (auto _ : state) benchmark::DoNotOptimize(client.Candidates().data());
  state.counters["candidates"] = client.Candidates().size();
}
BENCHMARK(BM_StepCandidates)->Name("step/candidates")->Unit(benchmark::kMicrosecond);

void BM_StepSuppress(benchmark::State& state) {
  Probe client;
  const std::vector<uint8_t>& image = TestImage();
  CHECK_OK(client.Run(image.data()));
  BoxCornerEncoding boxes;
  std::vector<float> scores;
  client.Decode(&boxes, &scores);
  DetectionResults results;
  for (auto _ : state) {
    client.Suppress(boxes, scores, &results);
    benchmark::DoNotOptimize(results);
  }
}
BENCHMARK(BM_StepSuppress)->Name("step/suppress")->Unit(benchmark::kMicrosecond);

// One image's quantised scores dequantised and marked against the
// threshold, by the kernels the client runs and by their plain twins
// ("peer"). The kernels do the same work whatever the values.
template <bool kFast>
void BM_ScoreScan(benchmark::State& state) {
  std::vector<uint8_t> quantised(10944);
  std::mt19937 random(1);
  for (uint8_t& q : quantised) q = static_cast<uint8_t>(random());
  std::vector<float> scores(quantised.size());
  std::vector<uint64_t> marks(MarkWords(scores.size()));
  for (auto _ : state) {
    if constexpr (kFast) {
      Dequantise(quantised.data(), quantised.size(), 128, 0.05f, scores.data());
      MarkAtLeast(scores.data(), scores.size(), -0.5f, marks.data());
    } else {
      DequantisePlain(quantised.data(), quantised.size(), 128, 0.05f, scores.data());
      MarkAtLeastPlain(scores.data(), scores.size(), -0.5f, marks.data());
    }
    benchmark::DoNotOptimize(marks.data());
  }
}
BENCHMARK(BM_ScoreScan<true>)->Name("ssd/score_scan")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScoreScan<false>)->Name("peer/score_scan")->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace mobile_ssd

int main(int argc, char** argv) {
  return benchmarks::RunBenchmarksWithPeerRatios(argc, argv, "ssd");
}
