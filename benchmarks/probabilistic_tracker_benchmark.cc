// The probabilistic tracker's Update per frame, online, after 1 and after 10
// minutes of continuous video: time per frame and heap in use must be the
// same at both points.
//
// BM_SyntheticFrame: four people at 30 frames per second, each a face
// carrying a template and a posed person; `paired` gives each person's two
// detections a shared group (one appearance per person), unpaired they come
// as the shipped detector reports them.
// BM_DemoClipFrame: the embedded detector's detections of the demo clip,
// scaled to the clip's frame as the pipeline scales them, looped.
//
// `config` 0 runs the tracker's defaults, 1 the settings the README gives
// hosts for real footage, 2 the defaults in UNKNOWN_PROCESS_MODE, which
// never prunes the random field: its time per frame and heap grow with the
// video (after 1 and 3 minutes only).
//
// Counters: the largest object id and track id handed out so far (entries
// and tracks created), identities created per minute of video, the open
// tracks, and heap in use.
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/numbers.h"
#include "base/logging.h"
#include "benchmark/benchmark.h"
#include "camera/lib/auto_framing/auto_framing_subgraph_embed.h"
#include "camera/lib/auto_framing/testing/demo_clip.h"
#include "google/protobuf/text_format.h"
#include "korvel/framework/calculator.pb.h"
#include "korvel/framework/formats/image_frame.h"
#include "opencv2/core.hpp"
#include "research/quillon/framework/detect/detector.h"
#include "research/quillon/framework/detect/detector_factory.h"
#include "research/quillon/framework/identify/common_parameters.h"
#include "research/quillon/framework/ostrel/pipeline/quillon_generator.pb.h"
#include "research/quillon/framework/track/probabilistic_tracker.h"
#include "research/quillon/framework/track/testing/synthetic_video.h"

namespace quillon {
namespace {

constexpr int64_t kFrameMicros = 33333;

// The tracker settings of a host configuration, by the benchmark's
// `config` argument: 0 the defaults, 1 the associators and track length the
// README gives hosts, 2 the defaults in the mode that keeps the whole field.
constexpr const char* kConfigs[] = {
    "",
    lumo::testing::kRealFootageTrackerSettings,
    "process_mode: UNKNOWN_PROCESS_MODE",
};

// An online tracker for frames without pixels.
std::unique_ptr<Tracker> MakeTracker(int config_index) {
  TrackerConfig config;
  CHECK(google::protobuf::TextFormat::ParseFromString(
      kConfigs[config_index], config.mutable_pt_config()));
  config.mutable_pt_config()->set_precompute_mode(true);
  absl::StatusOr<std::unique_ptr<Tracker>> tracker =
      ProbabilisticTracker::Create(config);
  CHECK_OK(tracker.status());
  return *std::move(tracker);
}

// Feeds frames to a tracker as the tracker calculator does (closed tracks
// taken after every frame) and keeps what its outputs tell.
class TrackerRun {
 public:
  explicit TrackerRun(int config_index) : tracker_(MakeTracker(config_index)) {}

  // Runs one frame whose detections carry timestamp 0; they are stamped
  // with the run's clock.
  void Frame(std::vector<Detection> detections) {
    const int64_t t = frame_++ * kFrameMicros;
    for (Detection& detection : detections) detection.set_timestamp(t);
    absl::StatusOr<std::vector<Appearance>> output =
        tracker_->Update(korvel::Timestamp(t), detections);
    CHECK_OK(output.status());
    for (const Appearance& appearance : *output) {
      int object_id = 0;
      if (absl::SimpleAtoi(appearance.associated_object_id(), &object_id)) {
        max_object_id_ = std::max(max_object_id_, object_id);
      }
      if (appearance.associated_track_id() != GetDummyTrackId()) {
        max_track_id_ = std::max(max_track_id_, appearance.associated_track_id());
        open_tracks_[appearance.associated_track_id()] = t;
      }
    }
    CHECK_OK(tracker_->GetCompletedTracks().status());
    // Tracks not seen for 2 s are closed by the tracker.
    std::erase_if(open_tracks_, [t](const auto& track) {
      return t - track.second > 2000000;
    });
  }

  void Report(benchmark::State& state) const {
    state.counters["max_object_id"] = max_object_id_;
    state.counters["max_track_id"] = max_track_id_;
    state.counters["identities_per_min"] =
        max_object_id_ * 60.0 * 1e6 / (frame_ * kFrameMicros);
    state.counters["open_tracks"] = open_tracks_.size();
    state.counters["heap_MiB"] = mallinfo2().uordblks / 1048576.0;
  }

 private:
  std::unique_ptr<Tracker> tracker_;
  int64_t frame_ = 0;
  int max_object_id_ = 0;
  int max_track_id_ = 0;
  std::map<int, int64_t> open_tracks_;
};

// Runs `minutes` of `frames` (looped) untimed, then times one frame per
// iteration.
template <typename Frames>
void RunAfterMinutes(benchmark::State& state, int minutes, int config_index,
                     int period, const Frames& frames) {
  TrackerRun run(config_index);
  const int64_t warmup = int64_t{minutes} * 60 * 30;
  int64_t frame = 0;
  for (; frame < warmup; ++frame) run.Frame(frames(frame % period));
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Detection> detections = frames(frame++ % period);
    state.ResumeTiming();
    run.Frame(std::move(detections));
  }
  run.Report(state);
}

void BM_SyntheticFrame(benchmark::State& state) {
  testing::SyntheticVideoOptions options;
  options.num_people = 4;
  options.fps = 30;
  // Sway and template jitter repeat after 2880 frames.
  options.num_frames = 2880;
  options.pair_face_and_person = state.range(1) != 0;
  const testing::SyntheticVideo video(options);
  RunAfterMinutes(state, state.range(0), state.range(2), video.num_frames(),
                  [&video](int64_t frame) { return video.Detections(frame); });
}
BENCHMARK(BM_SyntheticFrame)
    ->ArgNames({"minutes", "paired", "config"})
    ->ArgsProduct({{1, 10}, {1, 0}, {0, 1}})
    ->Args({1, 1, 2})
    ->Args({3, 1, 2})
    ->Iterations(900)
    ->Unit(benchmark::kMicrosecond);

// `value` × to / from, truncated, as the pipeline's detection scaler does.
int32_t Scale(int32_t value, int32_t to, int32_t from) {
  return static_cast<int32_t>(int64_t{value} * to / from);
}

void ScaleRect(int w, int h, Rect* rect) {
  rect->set_x_min(Scale(rect->x_min(), lumo::testing::kClipWidth, w));
  rect->set_x_max(Scale(rect->x_max(), lumo::testing::kClipWidth, w));
  rect->set_y_min(Scale(rect->y_min(), lumo::testing::kClipHeight, h));
  rect->set_y_max(Scale(rect->y_max(), lumo::testing::kClipHeight, h));
}

template <typename Landmarks>
void ScalePoints(int w, int h, Landmarks* landmarks) {
  for (auto& landmark : *landmarks) {
    Point3D* point = landmark.mutable_center();
    point->set_x(point->x() * lumo::testing::kClipWidth / w);
    point->set_y(point->y() * lumo::testing::kClipHeight / h);
  }
}

// The detections of every frame of the demo clip, by the embedded
// configuration's detector, in the clip's frame coordinates.
const std::vector<std::vector<Detection>>& DemoClipDetections() {
  static const auto* clip = [] {
    auto* detections = new std::vector<std::vector<Detection>>();
    const lumo::FileToc* embedded = lumo::auto_framing_subgraph_embed_create();
    ostrel::CalculatorGraphConfig config;
    CHECK(google::protobuf::TextFormat::ParseFromString(
        std::string(embedded->data, embedded->size), &config));
    std::unique_ptr<Detector> detector =
        CreateDetector(config.packet_generator(0)
                           .options()
                           .GetExtension(QuillonGeneratorOptions::ext)
                           .quillon_config()
                           .detector_config(0))
            .value();
    int64_t t = 0;
    for (const cv::Mat& image : lumo::testing::DemoClipDetectionImages(1 << 20)) {
      korvel::ImageFrame frame;
      CHECK_OK(frame.AdoptPixelData(ostrel::ImageFormat::GRAY8, image.cols,
                                    image.rows, static_cast<int>(image.step),
                                    image.data,
                                    korvel::ImageFrame::PixelDataDeleter::kNone));
      std::vector<Detection>& frame_detections = detections->emplace_back();
      CHECK_OK(detector->Detect(korvel::Timestamp(t), frame, DetectionOptions(),
                                &frame_detections));
      t += kFrameMicros;
      for (Detection& d : frame_detections) {
        const int w = d.image_params().image_width();
        const int h = d.image_params().image_height();
        if (d.has_face_detection()) {
          FaceDetection* face = d.mutable_face_detection();
          ScaleRect(w, h, face->mutable_bounding_box());
          ScaleRect(w, h, face->mutable_unclipped_bounding_box());
          ScalePoints(w, h, face->mutable_landmarks());
          ScalePoints(w, h, face->mutable_face_landmarks());
        } else if (d.has_person_detection()) {
          PersonDetection* person = d.mutable_person_detection();
          ScaleRect(w, h, person->mutable_bounding_box());
          ScaleRect(w, h, person->mutable_unclipped_bounding_box());
          ScalePoints(w, h, person->mutable_landmarks());
        }
        d.mutable_image_params()->set_image_width(lumo::testing::kClipWidth);
        d.mutable_image_params()->set_image_height(lumo::testing::kClipHeight);
      }
    }
    CHECK(!detections->empty()) << "the demo clip could not be read";
    return detections;
  }();
  return *clip;
}

void BM_DemoClipFrame(benchmark::State& state) {
  const std::vector<std::vector<Detection>>& clip = DemoClipDetections();
  RunAfterMinutes(state, state.range(0), state.range(1), clip.size(),
                  [&clip](int64_t frame) { return clip[frame]; });
  state.counters["clip_frames"] = clip.size();
}
BENCHMARK(BM_DemoClipFrame)
    ->ArgNames({"minutes", "config"})
    ->ArgsProduct({{1, 10}, {0, 1}})
    ->Iterations(900)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quillon

BENCHMARK_MAIN();
