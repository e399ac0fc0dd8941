// The embedded pipeline end to end, through the interface, on frames of the
// demo clip. The detection model changes as it is retrained, so these tests
// check what the pipeline promises (one notice and one region of interest
// per detection image, one crop window per tick, windows inside the frame
// at the requested aspect ratio), not model numbers.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "camera/lib/auto_framing/auto_framing_lumo.h"
#include "camera/lib/auto_framing/auto_framing_subgraph_embed.h"
#include "camera/lib/auto_framing/testing/demo_clip.h"
#include "camera/lib/auto_framing/testing/recording_client.h"
#include "gtest/gtest.h"
#include "opencv2/core.hpp"

namespace lumo {
namespace {

using testing::Call;
using testing::DemoClipOptions;
using testing::kClipHeight;
using testing::kClipWidth;
using testing::RecordingClient;
using testing::Timestamps;

int64_t FrameTimestamp(int frame) { return 1000 + frame * 33367; }

// The first 90 frames of the demo clip as detection images.
const std::vector<cv::Mat>& DetectionImages() {
  static const auto* images =
      new std::vector<cv::Mat>(testing::DemoClipDetectionImages(90));
  return *images;
}

// Sends frame `i` of the clip as a detection image and as a tick.
bool SendFrame(AutoFramingLumo& lumo, int i) {
  const cv::Mat& image = DetectionImages()[i];
  return lumo.ProcessFrame(FrameTimestamp(i), image.data,
                           static_cast<int32_t>(image.step)) &&
         lumo.NotifyFrame(FrameTimestamp(i));
}

void ExpectInsideFrame(const Call& call) {
  ASSERT_EQ(call.box.size(), 4u) << call;
  EXPECT_GE(call.box[0], 0) << call;
  EXPECT_GE(call.box[1], 0) << call;
  EXPECT_LE(call.box[0], call.box[2]) << call;
  EXPECT_LE(call.box[1], call.box[3]) << call;
  EXPECT_LT(call.box[2], kClipWidth) << call;
  EXPECT_LT(call.box[3], kClipHeight) << call;
}

void ExpectAspect(const Call& call, double aspect) {
  ASSERT_EQ(call.box.size(), 4u) << call;
  const double width = call.box[2] - call.box[0] + 1;
  const double height = call.box[3] - call.box[1] + 1;
  EXPECT_NEAR(width / height, aspect, 0.02 * aspect) << call;
}

TEST(AutoFramingPipelineTest, CameraPaceOnTheDemoClip) {
  const std::vector<cv::Mat>& images = DetectionImages();
  ASSERT_GE(images.size(), 60u);
  RecordingClient recorder;
  std::unique_ptr<AutoFramingLumo> lumo = AutoFramingLumo::Create();
  ASSERT_TRUE(lumo->Initialize(DemoClipOptions(16, 9), &recorder, nullptr));
  std::vector<int64_t> expected;
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(SendFrame(*lumo, i));
    ASSERT_TRUE(lumo->Wait());
    expected.push_back(FrameTimestamp(i));
  }
  EXPECT_EQ(Timestamps(recorder.calls("frame")), expected);
  EXPECT_EQ(Timestamps(recorder.calls("roi")), expected);
  EXPECT_EQ(Timestamps(recorder.calls("crop")), expected);
  for (const Call& crop : recorder.calls("crop")) {
    ExpectInsideFrame(crop);
    ExpectAspect(crop, 16.0 / 9.0);
  }
  for (const Call& roi : recorder.calls("roi")) ExpectInsideFrame(roi);
  // People are in view from the start: the framing leaves the full frame.
  const Call last = recorder.calls("crop").back();
  EXPECT_LT(last.box[2] - last.box[0] + 1, kClipWidth);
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
    RecordingClient recorder;
    std::unique_ptr<AutoFramingLumo> lumo = AutoFramingLumo::Create();
    ASSERT_TRUE(lumo->Initialize(DemoClipOptions(16, 9), &recorder, &throttled))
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
    EXPECT_EQ(Timestamps(recorder.calls("frame")), detected) << c.name;
    EXPECT_EQ(Timestamps(recorder.calls("roi")), detected) << c.name;
    EXPECT_EQ(Timestamps(recorder.calls("crop")), ticked) << c.name;
  }
}

TEST(AutoFramingPipelineTest, AspectRatioComesFromTheOptions) {
  RecordingClient recorder;
  std::unique_ptr<AutoFramingLumo> lumo = AutoFramingLumo::Create();
  ASSERT_TRUE(lumo->Initialize(DemoClipOptions(1, 1), &recorder, nullptr));
  for (int i = 0; i < 45; ++i) ASSERT_TRUE(SendFrame(*lumo, i));
  ASSERT_TRUE(lumo->Wait());
  ASSERT_EQ(recorder.calls("crop").size(), 45u);
  for (const Call& crop : recorder.calls("crop")) ExpectAspect(crop, 1.0);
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
  RecordingClient recorder;
  std::unique_ptr<AutoFramingLumo> lumo = AutoFramingLumo::Create();
  ASSERT_TRUE(lumo->Initialize(DemoClipOptions(4, 3), &recorder, &config));
  for (int i = 0; i < 45; ++i) ASSERT_TRUE(SendFrame(*lumo, i));
  ASSERT_TRUE(lumo->Wait());
  EXPECT_EQ(recorder.calls("frame").size(), 45u);
  ASSERT_EQ(recorder.calls("crop").size(), 45u);
  for (const Call& crop : recorder.calls("crop")) ExpectAspect(crop, 16.0 / 9.0);
}

TEST(AutoFramingPipelineTest, OverrideWindowIsReached) {
  RecordingClient recorder;
  std::unique_ptr<AutoFramingLumo> lumo = AutoFramingLumo::Create();
  ASSERT_TRUE(lumo->Initialize(DemoClipOptions(16, 9), &recorder, nullptr));
  ASSERT_TRUE(SendFrame(*lumo, 0));
  ASSERT_TRUE(lumo->Wait());
  // A 16:9 window in the top-left quarter.
  ASSERT_TRUE(lumo->SetTargetCropWindow(FrameTimestamp(1), 0, 0, 319, 179));
  // Ticks for two seconds, without new detection images.
  for (int i = 1; i < 60; ++i)
    ASSERT_TRUE(lumo->NotifyFrame(FrameTimestamp(i)));
  ASSERT_TRUE(lumo->Wait());
  const Call last = recorder.calls("crop").back();
  ASSERT_EQ(last.box.size(), 4u);
  EXPECT_EQ(last.box[0], 0);
  EXPECT_EQ(last.box[1], 0);
  EXPECT_NEAR(last.box[2], 319, 1);
  EXPECT_NEAR(last.box[3], 179, 1);
}

// The framing contexts nobody reads are left out of the graph; the framing
// is the same as with all of them made. Each image is processed before its
// tick, so that both runs see the same order.
TEST(AutoFramingPipelineTest, DroppedContextsLeaveTheFramingAsItIs) {
  const FileToc* embedded = auto_framing_subgraph_embed_create();
  const std::string all_contexts =
      std::string(embedded->data, embedded->size) +
      R"pb(output_stream: "retargeter_output_context")pb";
  std::vector<Call> runs[2];
  for (int run = 0; run < 2; ++run) {
    RecordingClient recorder;
    std::unique_ptr<AutoFramingLumo> lumo = AutoFramingLumo::Create();
    ASSERT_TRUE(lumo->Initialize(DemoClipOptions(16, 9), &recorder,
                                 run == 0 ? nullptr : &all_contexts));
    for (int i = 0; i < 60; ++i) {
      const cv::Mat& image = DetectionImages()[i];
      ASSERT_TRUE(lumo->ProcessFrame(FrameTimestamp(i), image.data,
                                     static_cast<int32_t>(image.step)));
      ASSERT_TRUE(lumo->Wait());
      if (i == 40) {
        ASSERT_TRUE(lumo->SetTargetCropWindow(FrameTimestamp(i), 0, 0, 319,
                                              179));
      }
      ASSERT_TRUE(lumo->NotifyFrame(FrameTimestamp(i)));
      ASSERT_TRUE(lumo->Wait());
    }
    for (const char* kind : {"roi", "crop"}) {
      for (const Call& call : recorder.calls(kind)) runs[run].push_back(call);
    }
  }
  EXPECT_EQ(runs[0].size(), 120u);
  EXPECT_EQ(runs[0], runs[1]);
}

}  // namespace
}  // namespace lumo
