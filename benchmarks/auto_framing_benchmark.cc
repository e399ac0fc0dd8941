// The whole auto-framing pipeline through its interface, on real frames of
// the demo clip: one iteration is one second of video, 30 detection images
// and 30 ticks, fed at once and waited for; the clip plays on from second to
// second and starts over after its end. The detection images are made at
// the detector's input size, as the demo host makes them, unless a name says
// otherwise.
//
//   auto_framing/pipeline   one pipeline; process CPU time per second of
//                           video, and the latency from ProcessFrame to its
//                           region of interest (roi_ms) and from NotifyFrame
//                           to its crop window (crop_ms), mean and p99.
//   auto_framing/paced      the same with each frame sent at its time, as a
//                           camera does: the latencies without queueing.
//   peer/pipeline           the peer: the same detector the pipeline runs,
//                           called directly on the same images; the ratio
//                           line is the pipeline's cost over the detector's.
//   in_turns/model_size:1   the pipeline, the detector alone and the bare
//                           Invoke of its model in turns, one second of video
//                           each per iteration, so that load on the machine
//                           hits all alike, over 35 iterations: the whole clip
//                           (17.4 s) twice, not just its first seconds;
//                           counters: process CPU ms per second of video of
//                           each, the pipeline's cost over
//                           the detector's (ratio) and over Invoke's
//                           (ratio_to_invoke), the median over iterations of
//                           the latter (ratio_to_invoke_median, which a
//                           single disturbed iteration does not move), and
//                           the pipeline's latencies.
//   in_turns/model_size:0   the same with detection images at the clip's 4:3
//                           aspect ratio (427 x 320), which the detector
//                           stretches to its input size itself.
//   settled/model_size:1    in_turns after 301 seconds of video fed to the
//                           pipeline alone, once the tracks hold the whole
//                           history they keep (300 s in the embedded
//                           configuration) and drop as much each frame as
//                           they add, as in a camera that has run for more
//                           than five minutes; before that, every copy a
//                           track keeps is new memory.
//   four_instances          a lone pipeline, then four fed in parallel from
//                           four threads, side by side; counters: process
//                           CPU ms per second of video of the lone one and
//                           of each of the four, and their ratio.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "benchmark/benchmark.h"
#include "camera/lib/auto_framing/auto_framing_lumo.h"
#include "camera/lib/auto_framing/auto_framing_subgraph_embed.h"
#include "camera/lib/auto_framing/testing/demo_clip.h"
#include "embedded_model.h"
#include "google/protobuf/text_format.h"
#include "korvel/framework/calculator.pb.h"
#include "korvel/framework/formats/image_frame.h"
#include "opencv2/core.hpp"
#include "opencv2/imgproc.hpp"
#include "peer_ratio_reporter.h"
#include "research/quillon/framework/detect/detector.h"
#include "research/quillon/framework/detect/detector_factory.h"
#include "research/quillon/framework/ostrel/pipeline/quillon_generator.pb.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFramesPerSecond = 30;
// Seconds of video the in-turns benchmarks measure: the clip twice.
constexpr int kInTurnsSeconds = 35;

// Detection images as the host makes them: at the clip's aspect ratio, or
// at the embedded model's input size.
enum class ImageSize { kClipAspect, kModelInput };

cv::Size DetectionImageSize(ImageSize size) {
  if (size == ImageSize::kModelInput && !benchmarks::EmbeddedModelInputSize().empty()) {
    return benchmarks::EmbeddedModelInputSize();
  }
  return cv::Size(lumo::testing::kClipDetectorWidth,
                  lumo::testing::kClipDetectorHeight);
}

// The whole clip's detection images of `size`, each set read on first use
// (thread-safe: the statics' initialisation is).
const std::vector<cv::Mat>& Frames(ImageSize size = ImageSize::kModelInput) {
  const auto read = [size] {
    return new std::vector<cv::Mat>(lumo::testing::DemoClipDetectionImages(
        std::numeric_limits<int>::max(), DetectionImageSize(size)));
  };
  if (size == ImageSize::kModelInput) {
    static const auto* model_input = read();
    return *model_input;
  }
  static const auto* clip_aspect = read();
  return *clip_aspect;
}

// Calls `use` on each of the next second's elements of `clip` (one per
// frame), from `*next` on, wrapping around its end, and moves `*next` past
// them; false as soon as a call is.
template <typename T, typename Use>
bool ForNextSecond(const std::vector<T>& clip, size_t* next, Use use) {
  for (int i = 0; i < kFramesPerSecond; ++i) {
    if (!use(clip[*next])) return false;
    *next = (*next + 1) % clip.size();
  }
  return true;
}

// Latency from each call to the callback that answers it.
class LatencyClient : public lumo::AutoFramingLumo::Client {
 public:
  void Sent(int64_t timestamp, bool detection) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = Clock::now();
    if (detection) roi_sent_[timestamp] = now;
    crop_sent_[timestamp] = now;
  }
  void OnFrameProcessed(int64_t) override {}
  void OnRegionOfInterest(int64_t timestamp, int32_t, int32_t, int32_t,
                          int32_t) override {
    Answer(timestamp, &roi_sent_, &roi_ms_);
  }
  void OnCropWindow(int64_t timestamp, int32_t, int32_t, int32_t,
                    int32_t) override {
    Answer(timestamp, &crop_sent_, &crop_ms_);
  }
  // Drops the samples taken so far (those of a warm-up).
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    roi_ms_.clear();
    crop_ms_.clear();
  }
  // Mean and 99th percentile in milliseconds, as counters.
  void Report(benchmark::State& state) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto [name, samples] :
         {std::pair{"roi_ms", &roi_ms_}, std::pair{"crop_ms", &crop_ms_}}) {
      if (samples->empty()) continue;
      std::sort(samples->begin(), samples->end());
      double sum = 0;
      for (double s : *samples) sum += s;
      state.counters[std::string(name) + "_mean"] = sum / samples->size();
      state.counters[std::string(name) + "_p99"] =
          (*samples)[samples->size() * 99 / 100];
    }
  }

 private:
  void Answer(int64_t timestamp,
              std::unordered_map<int64_t, Clock::time_point>* sent,
              std::vector<double>* samples) {
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sent->find(timestamp);
    if (it == sent->end()) return;
    samples->push_back(
        std::chrono::duration<double, std::milli>(now - it->second).count());
    sent->erase(it);
  }

  std::mutex mutex_;
  std::unordered_map<int64_t, Clock::time_point> roi_sent_;
  std::unordered_map<int64_t, Clock::time_point> crop_sent_;
  std::vector<double> roi_ms_;
  std::vector<double> crop_ms_;
};

// One pipeline with its client and its running clock of timestamps.
struct Instance {
  explicit Instance(ImageSize size = ImageSize::kModelInput) : size(size) {
    lumo::AutoFramingLumo::Options options = lumo::testing::DemoClipOptions();
    options.input_frame_rate = kFramesPerSecond;
    options.detector_input_width = DetectionImageSize(size).width;
    options.detector_input_height = DetectionImageSize(size).height;
    lumo = lumo::AutoFramingLumo::Create();
    ok = lumo->Initialize(options, &client, nullptr);
  }
  // Feeds one second of video and waits for it; `paced` sends each frame
  // at its time, as a camera does, instead of all at once.
  bool FeedOneSecond(bool paced = false) {
    const Clock::time_point start = Clock::now();
    int frame = 0;
    const auto feed = [&](const cv::Mat& image) {
      if (paced) {
        std::this_thread::sleep_until(
            start + frame++ * std::chrono::microseconds(1000000 /
                                                        kFramesPerSecond));
      }
      timestamp += 1000000 / kFramesPerSecond;
      client.Sent(timestamp, /*detection=*/true);
      return lumo->ProcessFrame(timestamp, image.data,
                                static_cast<int32_t>(image.step)) &&
             lumo->NotifyFrame(timestamp);
    };
    return ForNextSecond(Frames(size), &next_frame, feed) && lumo->Wait();
  }

  const ImageSize size;
  LatencyClient client;
  std::unique_ptr<lumo::AutoFramingLumo> lumo;
  bool ok = false;
  int64_t timestamp = 0;
  size_t next_frame = 0;
};

double ProcessCpuSeconds() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec + now.tv_nsec * 1e-9;
}

std::vector<std::unique_ptr<Instance>> MakeInstances(
    int count, ImageSize size = ImageSize::kModelInput) {
  std::vector<std::unique_ptr<Instance>> instances;
  for (int i = 0; i < count; ++i) {
    instances.push_back(std::make_unique<Instance>(size));
    if (!instances.back()->ok) return {};
  }
  return instances;
}

// Feeds one second of video to each instance, from one thread each.
bool FeedInParallel(std::vector<std::unique_ptr<Instance>>& instances) {
  std::vector<std::thread> threads;
  std::vector<char> fed(instances.size(), 0);
  for (size_t i = 0; i < instances.size(); ++i) {
    threads.emplace_back(
        [&, i] { fed[i] = instances[i]->FeedOneSecond() ? 1 : 0; });
  }
  for (std::thread& thread : threads) thread.join();
  return std::count(fed.begin(), fed.end(), 0) == 0;
}

void RunPipeline(benchmark::State& state, bool paced) {
  std::vector<std::unique_ptr<Instance>> instances = MakeInstances(1);
  // The first second also loads the clip and warms the detector up.
  if (instances.empty() || !instances[0]->FeedOneSecond()) {
    state.SkipWithError("Initialize failed");
    return;
  }
  instances[0]->client.Clear();
  for (auto _ : state) {
    if (!instances[0]->FeedOneSecond(paced)) {
      state.SkipWithError("the pipeline failed");
      return;
    }
  }
  instances[0]->client.Report(state);
}

void BM_Pipeline(benchmark::State& state) { RunPipeline(state, false); }
void BM_PipelinePaced(benchmark::State& state) { RunPipeline(state, true); }

// Process CPU seconds per second of video and instance, over `seconds`
// seconds of video fed to `count` parallel instances; -1 on failure.
double CostPerInstance(int count, int seconds) {
  std::vector<std::unique_ptr<Instance>> instances = MakeInstances(count);
  if (instances.empty() || !FeedInParallel(instances)) return -1;  // warm-up
  const double start = ProcessCpuSeconds();
  for (int i = 0; i < seconds; ++i) {
    if (!FeedInParallel(instances)) return -1;
  }
  return (ProcessCpuSeconds() - start) / (count * seconds);
}

void BM_FourInstances(benchmark::State& state) {
  double lone = 0;
  double each = 0;
  for (auto _ : state) {
    lone = CostPerInstance(1, 5);
    each = CostPerInstance(4, 5);
    if (lone <= 0 || each <= 0) {
      state.SkipWithError("the pipeline failed");
      return;
    }
  }
  state.counters["lone_cpu_ms"] = lone * 1e3;
  state.counters["each_of_4_cpu_ms"] = each * 1e3;
  state.counters["ratio"] = each / lone;
}

// The detector of the embedded configuration, alone, on the same images.
class PeerDetector {
 public:
  explicit PeerDetector(ImageSize size = ImageSize::kModelInput) {
    const lumo::FileToc* embedded = lumo::auto_framing_subgraph_embed_create();
    ostrel::CalculatorGraphConfig config;
    google::protobuf::TextFormat::ParseFromString(
        std::string(embedded->data, embedded->size), &config);
    auto detector = quillon::CreateDetector(
        config.packet_generator(0)
            .options()
            .GetExtension(quillon::QuillonGeneratorOptions::ext)
            .quillon_config()
            .detector_config(0));
    if (detector.ok()) detector_ = *std::move(detector);
    for (const cv::Mat& frame : Frames(size)) {
      images_.emplace_back();
      images_.back()
          .AdoptPixelData(ostrel::ImageFormat::GRAY8, frame.cols, frame.rows,
                          static_cast<int>(frame.step), frame.data,
                          korvel::ImageFrame::PixelDataDeleter::kNone)
          .IgnoreError();
    }
  }
  bool ok() const { return detector_ != nullptr; }
  // Detects on the next second of video.
  bool DetectOneSecond() {
    return ForNextSecond(images_, &next_, [&](const korvel::ImageFrame& image) {
      std::vector<quillon::Detection> detections;
      timestamp_ += 1000000 / kFramesPerSecond;
      return detector_
          ->Detect(korvel::Timestamp(timestamp_), image,
                   quillon::DetectionOptions(), &detections)
          .ok();
    });
  }

 private:
  std::unique_ptr<quillon::Detector> detector_;
  std::vector<korvel::ImageFrame> images_;
  int64_t timestamp_ = 0;
  size_t next_ = 0;
};

// The bare Invoke of the detector's model on one thread, as the detector runs
// it, on the same images at the model's input size; each Invoke also copies
// its image into the input tensor, as the detector does.
class PeerInvoke {
 public:
  PeerInvoke() : interpreter_(benchmarks::NewEmbeddedModelInterpreter()) {
    if (interpreter_ != nullptr && Frames(ImageSize::kModelInput)[0].total() !=
                                       interpreter_->input_tensor(0)->bytes) {
      interpreter_.reset();
    }
  }
  bool ok() const { return interpreter_ != nullptr; }
  // Invokes on the next second of video.
  bool InvokeOneSecond() {
    return ForNextSecond(
        Frames(ImageSize::kModelInput), &next_, [&](const cv::Mat& input) {
          std::memcpy(interpreter_->typed_input_tensor<uint8_t>(0), input.data,
                      input.total());
          return interpreter_->Invoke() == kTfLiteOk;
        });
  }

 private:
  std::unique_ptr<tflite::Interpreter> interpreter_;
  size_t next_ = 0;
};

void BM_Detector(benchmark::State& state) {
  PeerDetector detector;
  if (!detector.ok() || !detector.DetectOneSecond()) {
    state.SkipWithError("no detector");
    return;
  }
  for (auto _ : state) {
    if (!detector.DetectOneSecond()) {
      state.SkipWithError("Detect failed");
      return;
    }
  }
}

// The pipeline, then the detector alone, then the bare Invoke, each on its
// next second of the clip, after `warm_up_seconds` of video fed to the
// pipeline; the argument is the ImageSize of the detection images.
void RunInTurns(benchmark::State& state, int warm_up_seconds) {
  const auto size = static_cast<ImageSize>(state.range(0));
  std::vector<std::unique_ptr<Instance>> instances = MakeInstances(1, size);
  PeerDetector detector(size);
  PeerInvoke invoke;
  bool warm = !instances.empty() && detector.ok() && invoke.ok() &&
              detector.DetectOneSecond() && invoke.InvokeOneSecond();
  for (int i = 0; warm && i < warm_up_seconds; ++i) {
    warm = instances[0]->FeedOneSecond();
  }
  if (!warm) {
    state.SkipWithError("Initialize failed");
    return;
  }
  instances[0]->client.Clear();
  double pipeline = 0;
  double alone = 0;
  double bare = 0;
  std::vector<double> ratios_to_invoke;
  for (auto _ : state) {
    const double start = ProcessCpuSeconds();
    if (!instances[0]->FeedOneSecond()) {
      state.SkipWithError("the pipeline failed");
      return;
    }
    const double fed = ProcessCpuSeconds();
    if (!detector.DetectOneSecond()) {
      state.SkipWithError("Detect failed");
      return;
    }
    const double detected = ProcessCpuSeconds();
    if (!invoke.InvokeOneSecond()) {
      state.SkipWithError("Invoke failed");
      return;
    }
    const double invoked = ProcessCpuSeconds();
    pipeline += fed - start;
    alone += detected - fed;
    bare += invoked - detected;
    ratios_to_invoke.push_back((fed - start) / (invoked - detected));
  }
  const double seconds = static_cast<double>(state.iterations());
  state.counters["pipeline_cpu_ms"] = pipeline * 1e3 / seconds;
  state.counters["detector_cpu_ms"] = alone * 1e3 / seconds;
  state.counters["invoke_cpu_ms"] = bare * 1e3 / seconds;
  state.counters["ratio"] = pipeline / alone;
  state.counters["ratio_to_invoke"] = pipeline / bare;
  std::nth_element(ratios_to_invoke.begin(),
                   ratios_to_invoke.begin() + ratios_to_invoke.size() / 2,
                   ratios_to_invoke.end());
  state.counters["ratio_to_invoke_median"] =
      ratios_to_invoke[ratios_to_invoke.size() / 2];
  instances[0]->client.Report(state);
}

void BM_PipelineThenDetector(benchmark::State& state) { RunInTurns(state, 1); }
void BM_SettledPipelineThenDetector(benchmark::State& state) {
  RunInTurns(state, 301);
}

BENCHMARK(BM_Pipeline)
    ->Name("auto_framing/pipeline")
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipelinePaced)
    ->Name("auto_framing/paced")
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Detector)
    ->Name("peer/pipeline")
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipelineThenDetector)
    ->Name("in_turns")
    ->ArgName("model_size")
    ->Arg(static_cast<int>(ImageSize::kClipAspect))
    ->Arg(static_cast<int>(ImageSize::kModelInput))
    ->Iterations(kInTurnsSeconds)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SettledPipelineThenDetector)
    ->Name("settled")
    ->ArgName("model_size")
    ->Arg(static_cast<int>(ImageSize::kModelInput))
    ->Iterations(kInTurnsSeconds)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FourInstances)
    ->Name("four_instances")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return benchmarks::RunBenchmarksWithPeerRatios(argc, argv, "auto_framing");
}
