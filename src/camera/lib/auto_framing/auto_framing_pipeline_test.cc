// The embedded pipeline end to end, through the interface, on frames of the
// demo clip. The detection model changes as it is retrained, so these tests
// check what the pipeline promises (one notice and one region of interest
// per detection image, one crop window per tick, windows inside the frame
// at the requested aspect ratio), not model numbers.

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "camera/lib/auto_framing/auto_framing_lumo.h"
#include "camera/lib/auto_framing/auto_framing_subgraph_embed.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "opencv2/core.hpp"
#include "opencv2/imgproc.hpp"
#include "opencv2/videoio.hpp"

namespace lumo {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kDetectorWidth = 427;
constexpr int kDetectorHeight = 320;

int64_t FrameTimestamp(int frame) { return 1000 + frame * 33367; }

// The first `count` frames of the demo clip as gray detection images.
const std::vector<cv::Mat>& DetectionImages() {
  static const auto* images = [] {
    auto* result = new std::vector<cv::Mat>;
    cv::VideoCapture capture(DEMO_CLIP);
    cv::Mat frame;
    cv::Mat gray;
    while (result->size() < 90 && capture.read(frame)) {
      cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
      cv::Mat detection;
      cv::resize(gray, detection, cv::Size(kDetectorWidth, kDetectorHeight), 0,
                 0, cv::INTER_AREA);
      result->push_back(detection);
    }
    return result;
  }();
  return *images;
}

// Sends frame `i` of the clip as a detection image and as a tick.
bool SendFrame(AutoFramingLumo& lumo, int i) {
  const cv::Mat& image = DetectionImages()[i];
  return lumo.ProcessFrame(FrameTimestamp(i), image.data,
                           static_cast<int32_t>(image.step)) &&
         lumo.NotifyFrame(FrameTimestamp(i));
}

struct Box {
  int64_t timestamp;
  int32_t x_min, y_min, x_max, y_max;
};

class Recorder : public AutoFramingLumo::Client {
 public:
  void OnFrameProcessed(int64_t timestamp) override {
    absl::MutexLock lock(&mutex_);
    frames_.push_back(timestamp);
  }
  void OnRegionOfInterest(int64_t timestamp, int32_t x_min, int32_t y_min,
                          int32_t x_max, int32_t y_max) override {
    absl::MutexLock lock(&mutex_);
    rois_.push_back({timestamp, x_min, y_min, x_max, y_max});
  }
  void OnCropWindow(int64_t timestamp, int32_t x_min, int32_t y_min,
                    int32_t x_max, int32_t y_max) override {
    absl::MutexLock lock(&mutex_);
    crops_.push_back({timestamp, x_min, y_min, x_max, y_max});
  }
  std::vector<int64_t> frames() {
    absl::MutexLock lock(&mutex_);
    return frames_;
  }
  std::vector<Box> rois() {
    absl::MutexLock lock(&mutex_);
    return rois_;
  }
  std::vector<Box> crops() {
    absl::MutexLock lock(&mutex_);
    return crops_;
  }

 private:
  absl::Mutex mutex_;
  std::vector<int64_t> frames_;
  std::vector<Box> rois_;
  std::vector<Box> crops_;
};

AutoFramingLumo::Options ClipOptions(int aspect_x, int aspect_y) {
  AutoFramingLumo::Options options;
  options.input_frame_rate = 29.97;
  options.input_width = kWidth;
  options.input_height = kHeight;
  options.detector_input_format = 1;
  options.detector_input_width = kDetectorWidth;
  options.detector_input_height = kDetectorHeight;
  options.target_aspect_ratio_x = aspect_x;
  options.target_aspect_ratio_y = aspect_y;
  return options;
}

std::vector<int64_t> Timestamps(const std::vector<Box>& boxes) {
  std::vector<int64_t> timestamps;
  for (const Box& box : boxes) timestamps.push_back(box.timestamp);
  return timestamps;
}

void ExpectInsideFrame(const Box& box) {
  EXPECT_GE(box.x_min, 0) << box.timestamp;
  EXPECT_GE(box.y_min, 0) << box.timestamp;
  EXPECT_LE(box.x_min, box.x_max) << box.timestamp;
  EXPECT_LE(box.y_min, box.y_max) << box.timestamp;
  EXPECT_LT(box.x_max, kWidth) << box.timestamp;
  EXPECT_LT(box.y_max, kHeight) << box.timestamp;
}

void ExpectAspect(const Box& box, double aspect) {
  const double width = box.x_max - box.x_min + 1;
  const double height = box.y_max - box.y_min + 1;
  EXPECT_NEAR(width / height, aspect, 0.02 * aspect) << box.timestamp;
}

TEST(AutoFramingPipelineTest, CameraPaceOnTheDemoClip) {
  const std::vector<cv::Mat>& images = DetectionImages();
  ASSERT_GE(images.size(), 60u);
  Recorder recorder;
  std::unique_ptr<AutoFramingLumo> lumo = AutoFramingLumo::Create();
  ASSERT_TRUE(lumo->Initialize(ClipOptions(16, 9), &recorder, nullptr));
  std::vector<int64_t> expected;
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(SendFrame(*lumo, i));
    ASSERT_TRUE(lumo->Wait());
    expected.push_back(FrameTimestamp(i));
  }
  EXPECT_EQ(recorder.frames(), expected);
  EXPECT_EQ(Timestamps(recorder.rois()), expected);
  EXPECT_EQ(Timestamps(recorder.crops()), expected);
  for (const Box& crop : recorder.crops()) {
    ExpectInsideFrame(crop);
    ExpectAspect(crop, 16.0 / 9.0);
  }
  for (const Box& roi : recorder.rois()) ExpectInsideFrame(roi);
  // People are in view from the start: the framing leaves the full frame.
  const Box last = recorder.crops().back();
  EXPECT_LT(last.x_max - last.x_min + 1, kWidth);
}

// Host patterns that run detection images ahead of ticks, ticks ahead of
// detection images, and both in bursts, against queues small enough to
// throttle the host.
TEST(AutoFramingPipelineTest, EveryDetectionImageGetsOneNoticeAndOneRegion) {
  struct Case {
    const char* name;
    // Detection images sent before the first tick.
    int detections_ahead;
    // Ticks per detection image; each burst sends this many frames.
    int ticks_per_detection;
    int burst;
  };
  const Case cases[] = {
      {"interleaved burst", 0, 1, 60},
      {"detections ahead of ticks", 20, 1, 60},
      {"every third frame detected", 0, 3, 30},
      {"waiting each frame", 3, 2, 1},
  };
  const FileToc* embedded = auto_framing_subgraph_embed_create();
  const std::string throttled = absl::StrCat(
      std::string(embedded->data, embedded->size), "\nmax_queue_size: 3\n");
  const std::vector<cv::Mat>& images = DetectionImages();
  for (const Case& c : cases) {
    Recorder recorder;
    std::unique_ptr<AutoFramingLumo> lumo = AutoFramingLumo::Create();
    ASSERT_TRUE(lumo->Initialize(ClipOptions(16, 9), &recorder, &throttled))
        << c.name;
    std::vector<int64_t> detected;
    std::vector<int64_t> ticked;
    int next_tick = 0;
    auto tick = [&](int frame) {
      for (; next_tick <= frame; ++next_tick) {
        ASSERT_TRUE(lumo->NotifyFrame(FrameTimestamp(next_tick)));
        ticked.push_back(FrameTimestamp(next_tick));
      }
    };
    const int frames = 60;
    for (int i = 0; i < frames; ++i) {
      if (i % c.ticks_per_detection == 0) {
        const cv::Mat& image = images[i];
        ASSERT_TRUE(lumo->ProcessFrame(FrameTimestamp(i), image.data,
                                       static_cast<int32_t>(image.step)));
        detected.push_back(FrameTimestamp(i));
      }
      if (i >= c.detections_ahead) tick(i - c.detections_ahead);
      if ((i + 1) % c.burst == 0) {
        ASSERT_TRUE(lumo->Wait());
      }
    }
    tick(frames - 1);
    ASSERT_TRUE(lumo->Wait()) << c.name;
    EXPECT_EQ(recorder.frames(), detected) << c.name;
    EXPECT_EQ(Timestamps(recorder.rois()), detected) << c.name;
    EXPECT_EQ(Timestamps(recorder.crops()), ticked) << c.name;
  }
}

TEST(AutoFramingPipelineTest, AspectRatioComesFromTheOptions) {
  Recorder recorder;
  std::unique_ptr<AutoFramingLumo> lumo = AutoFramingLumo::Create();
  ASSERT_TRUE(lumo->Initialize(ClipOptions(1, 1), &recorder, nullptr));
  for (int i = 0; i < 45; ++i) ASSERT_TRUE(SendFrame(*lumo, i));
  ASSERT_TRUE(lumo->Wait());
  ASSERT_EQ(recorder.crops().size(), 45u);
  for (const Box& crop : recorder.crops()) ExpectAspect(crop, 1.0);
}

// The whole pipeline as one node: the subgraph keeps its own 16:9.
TEST(AutoFramingPipelineTest, HostConfigurationNamingTheSubgraph) {
  const std::string config = R"pb(
    input_side_packet: "image_width"
    input_side_packet: "image_height"
    input_side_packet: "reset"
    input_stream: "video_header"
    input_stream: "detector_input"
    input_stream: "tick_signal"
    input_stream: "override_rect"
    output_stream: "tracked_appearances"
    output_stream: "salient_points"
    output_stream: "retargeter_output"
    node {
      calculator: "AutoFramingSubgraph"
      input_side_packet: "image_width"
      input_side_packet: "image_height"
      input_side_packet: "reset"
      input_stream: "video_header"
      input_stream: "detector_input"
      input_stream: "tick_signal"
      input_stream: "override_rect"
      output_stream: "tracked_appearances"
      output_stream: "salient_points"
      output_stream: "retargeter_output"
    }
  )pb";
  Recorder recorder;
  std::unique_ptr<AutoFramingLumo> lumo = AutoFramingLumo::Create();
  ASSERT_TRUE(lumo->Initialize(ClipOptions(4, 3), &recorder, &config));
  for (int i = 0; i < 45; ++i) ASSERT_TRUE(SendFrame(*lumo, i));
  ASSERT_TRUE(lumo->Wait());
  EXPECT_EQ(recorder.frames().size(), 45u);
  ASSERT_EQ(recorder.crops().size(), 45u);
  for (const Box& crop : recorder.crops()) ExpectAspect(crop, 16.0 / 9.0);
}

TEST(AutoFramingPipelineTest, OverrideWindowIsReached) {
  Recorder recorder;
  std::unique_ptr<AutoFramingLumo> lumo = AutoFramingLumo::Create();
  ASSERT_TRUE(lumo->Initialize(ClipOptions(16, 9), &recorder, nullptr));
  ASSERT_TRUE(SendFrame(*lumo, 0));
  ASSERT_TRUE(lumo->Wait());
  // A 16:9 window in the top-left quarter.
  ASSERT_TRUE(lumo->SetTargetCropWindow(FrameTimestamp(1), 0, 0, 319, 179));
  // Ticks for two seconds, without new detection images.
  for (int i = 1; i < 60; ++i)
    ASSERT_TRUE(lumo->NotifyFrame(FrameTimestamp(i)));
  ASSERT_TRUE(lumo->Wait());
  const Box last = recorder.crops().back();
  EXPECT_EQ(last.x_min, 0);
  EXPECT_EQ(last.y_min, 0);
  EXPECT_NEAR(last.x_max, 319, 1);
  EXPECT_NEAR(last.y_max, 179, 1);
}

}  // namespace
}  // namespace lumo
