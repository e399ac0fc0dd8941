// The detector calculator in a graph (one of the demo host's 427x320 gray
// detection images added and awaited per iteration) beside the bare SSD
// detector on the same images ("peer"). CPU time is that of the whole
// process (graph workers included); the ratio detector/peer is the cost of
// the calculator and the graph. Also the bare detector in turns with the
// bare Invoke of its model, the detector's work without its model's inference
// and post-processing, and its resize step.
#include <time.h>

#include <cstring>
#include <memory>
#include <vector>

#include "base/logging.h"
#include "benchmark/benchmark.h"
#include "camera/lib/auto_framing/testing/demo_clip.h"
#include "embedded_model.h"
#include "google/protobuf/text_format.h"
#include "korvel/framework/calculator_graph.h"
#include "korvel/framework/formats/image_frame_opencv.h"
#include "opencv2/core.hpp"
#include "opencv2/imgproc.hpp"
#include "peer_ratio_reporter.h"
#include "research/quillon/framework/detect/mobile_ssd_detector.h"
#include "research/quillon/person/tensorflow/embedded_detector_options.h"
#include "research/quillon/person/tensorflow/vavozo_quantized_gray320p_dm025_person_face_pose_detector_tflite_client.h"
#include "util/task/status_macros.h"

namespace mobile_ssd {

// The embedded client that records its results of the first kRecorded images
// and then, instead of running the model, hands them out again in turn: a
// detector's Detect on it costs the detector's own work, with a copy of the
// results in place of the post-processing that writes them.
class ReplayingClient : public VavozoQuantizedGray320pDM025PersonFacePoseDetectorTfliteClient {
 public:
  static constexpr size_t kRecorded = 30;

  using VavozoQuantizedGray320pDM025PersonFacePoseDetectorTfliteClient::Detect;
  absl::Status Detect(const uint8_t* data, DetectionResults* results) override {
    if (recorded_.size() < kRecorded) {
      RETURN_IF_ERROR(MobileSSDClient::Detect(data, results));
      recorded_.push_back(*results);
    } else {
      *results = recorded_[next_++ % recorded_.size()];
    }
    return absl::OkStatus();
  }

 private:
  std::vector<DetectionResults> recorded_;
  size_t next_ = 0;
};
REGISTER_MOBILE_SSD_CLIENT(ReplayingClient);

}  // namespace mobile_ssd

namespace quillon {
namespace {

using Detectors = std::vector<std::unique_ptr<Detector>>;

// The embedded pipeline's detector, on the client named `client`.
std::unique_ptr<Detector> MakeDetector(
    const char* client = "VavozoQuantizedGray320pDM025PersonFacePoseDetectorTfliteClient") {
  DetectorConfig config;
  mobile_ssd::ClientOptions* options =
      config.mutable_mobile_ssd_detector_config()->mutable_ssd_client_options();
  *options = mobile_ssd::EmbeddedPersonDetectorOptions();
  options->set_mobile_ssd_client_name(client);
  return *MobileSSDDetector::Create(config);
}

// The demo host's detection images of one second of the clip.
const std::vector<cv::Mat>& ClipImages() {
  static const auto* images = new std::vector<cv::Mat>(lumo::testing::DemoClipDetectionImages(30));
  CHECK(!images->empty());
  return *images;
}

// The same images resized as the detector resizes them to its model's input.
const std::vector<cv::Mat>& ModelSizedClipImages() {
  static const auto* images = [] {
    auto* images = new std::vector<cv::Mat>;
    for (const cv::Mat& image : ClipImages()) {
      images->emplace_back();
      cv::resize(image, images->back(), benchmarks::EmbeddedModelInputSize(), 0, 0,
                 cv::INTER_LINEAR);
    }
    return images;
  }();
  return *images;
}

// A frame over `image`'s pixels, as the library wraps the host's buffer.
korvel::ImageFrame* Borrow(const cv::Mat& image) {
  auto* frame = new korvel::ImageFrame;
  CHECK_OK(frame->AdoptPixelData(ostrel::ImageFormat::GRAY8, image.cols, image.rows,
                                 static_cast<int>(image.step), image.data,
                                 korvel::ImageFrame::PixelDataDeleter::kNone));
  return frame;
}

void BM_BareDetector(benchmark::State& state) {
  std::unique_ptr<Detector> detector = MakeDetector();
  std::vector<std::unique_ptr<korvel::ImageFrame>> frames;
  for (const cv::Mat& image : ClipImages()) frames.emplace_back(Borrow(image));
  int64_t t = 0;
  for (auto _ : state) {
    ++t;
    std::vector<Detection> detections;
    CHECK_OK(detector->Detect(korvel::Timestamp(t), *frames[t % frames.size()],
                              DetectionOptions(), &detections));
    benchmark::DoNotOptimize(detections);
  }
}
BENCHMARK(BM_BareDetector)->Name("peer/detect")->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_DetectorCalculator(benchmark::State& state) {
  ostrel::CalculatorGraphConfig config;
  CHECK(google::protobuf::TextFormat::ParseFromString(R"pb(
    input_stream: "image"
    node {
      calculator: "quillon.DetectorCalculator"
      input_side_packet: "DETECTORS:detectors"
      input_stream: "IMAGE:image"
      output_stream: "DETECTIONS:detections"
    })pb", &config));
  korvel::CalculatorGraph graph;
  CHECK_OK(graph.Initialize(config));
  CHECK_OK(graph.ObserveOutputStream("detections",
                                     [](const korvel::Packet&) { return absl::OkStatus(); }));
  auto detectors = std::make_unique<Detectors>();
  detectors->push_back(MakeDetector());
  CHECK_OK(graph.StartRun(
      {{"detectors", korvel::Adopt(new std::unique_ptr<Detectors>(std::move(detectors)))}}));
  // Packets borrow the frames: the graph copies no pixels.
  std::vector<korvel::Packet> images;
  for (const cv::Mat& image : ClipImages()) images.push_back(korvel::Adopt(Borrow(image)));
  int64_t t = 0;
  for (auto _ : state) {
    ++t;
    CHECK_OK(graph.AddPacketToInputStream("image",
                                          images[t % images.size()].At(korvel::Timestamp(t))));
    CHECK_OK(graph.WaitUntilIdle());
  }
}
BENCHMARK(BM_DetectorCalculator)->Name("detector/detect")->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

double ProcessCpuSeconds() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec + now.tv_nsec * 1e-9;
}

// The bare detector and the bare Invoke of its model in turns, image by
// image, so that load on the machine hits both alike; counters: process CPU
// ms per image of each, and the detector's cost over Invoke's (ratio). The
// Invoke also copies its image, resized as the detector resizes it, into the
// input tensor. The detector gets the clip's images (argument 0) or those
// images already at the model's size (1), which it does not resize.
void BM_DetectorInTurnsWithInvoke(benchmark::State& state) {
  std::unique_ptr<Detector> detector = MakeDetector();
  const std::vector<cv::Mat>& inputs = ModelSizedClipImages();
  std::vector<std::unique_ptr<korvel::ImageFrame>> frames;
  for (const cv::Mat& image : state.range(0) == 0 ? ClipImages() : inputs) {
    frames.emplace_back(Borrow(image));
  }
  std::unique_ptr<tflite::Interpreter> interpreter = benchmarks::NewEmbeddedModelInterpreter();
  CHECK(interpreter != nullptr);
  double detect = 0;
  double invoke = 0;
  int64_t t = 0;
  for (auto _ : state) {
    ++t;
    std::vector<Detection> detections;
    const double start = ProcessCpuSeconds();
    CHECK_OK(detector->Detect(korvel::Timestamp(t), *frames[t % frames.size()],
                              DetectionOptions(), &detections));
    const double detected = ProcessCpuSeconds();
    const cv::Mat& input = inputs[t % inputs.size()];
    std::memcpy(interpreter->typed_input_tensor<uint8_t>(0), input.data, input.total());
    CHECK(interpreter->Invoke() == kTfLiteOk);
    detect += detected - start;
    invoke += ProcessCpuSeconds() - detected;
  }
  state.counters["detector_cpu_ms"] = detect * 1e3 / state.iterations();
  state.counters["invoke_cpu_ms"] = invoke * 1e3 / state.iterations();
  state.counters["ratio"] = detect / invoke;
}
BENCHMARK(BM_DetectorInTurnsWithInvoke)
    ->Name("in_turns_with_invoke")
    ->ArgName("model_sized")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

// The detector's work besides its client's on model-sized images: Detect on
// the ReplayingClient, which gives the embedded model's results of the clip's
// images without running it; the records are dropped in each iteration.
// Counter: records per image.
void BM_DetectorWithoutInference(benchmark::State& state) {
  std::unique_ptr<Detector> detector = MakeDetector("ReplayingClient");
  std::vector<std::unique_ptr<korvel::ImageFrame>> frames;
  for (const cv::Mat& image : ModelSizedClipImages()) frames.emplace_back(Borrow(image));
  CHECK_EQ(frames.size(), mobile_ssd::ReplayingClient::kRecorded);
  int64_t t = 0;
  int64_t records = 0;
  for (; t < static_cast<int64_t>(frames.size()); ++t) {
    std::vector<Detection> detections;
    CHECK_OK(detector->Detect(korvel::Timestamp(t), *frames[t], DetectionOptions(),
                              &detections));
  }
  for (auto _ : state) {
    ++t;
    std::vector<Detection> detections;
    CHECK_OK(detector->Detect(korvel::Timestamp(t), *frames[t % frames.size()],
                              DetectionOptions(), &detections));
    records += detections.size();
    benchmark::DoNotOptimize(detections);
  }
  state.counters["records"] = static_cast<double>(records) / state.iterations();
}
BENCHMARK(BM_DetectorWithoutInference)->Name("step/without_inference")->Unit(benchmark::kMicrosecond);

// The detector's resize of a demo detection image to the model's width.
void BM_Resize(benchmark::State& state) {
  // On the calling thread, as the detector ran it.
  const int threads = cv::getNumThreads();
  cv::setNumThreads(1);
  cv::Mat input;
  for (auto _ : state) {
    cv::resize(ClipImages()[0], input, benchmarks::EmbeddedModelInputSize(), 0, 0,
               cv::INTER_LINEAR);
    benchmark::DoNotOptimize(input.data);
  }
  cv::setNumThreads(threads);
}
BENCHMARK(BM_Resize)->Name("step/resize_427x320")->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quillon

int main(int argc, char** argv) {
  return benchmarks::RunBenchmarksWithPeerRatios(argc, argv, "detector");
}
