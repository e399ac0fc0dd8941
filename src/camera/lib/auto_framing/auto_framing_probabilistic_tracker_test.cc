// The shared library as a host loads it, initialised with a configuration of
// the host's own that swaps the embedded pipeline's tracker for the
// probabilistic tracker, on frames of the demo clip. The detection model
// changes as it is retrained, so the checks are what the pipeline promises,
// not model numbers.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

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
using testing::RecordingClient;

constexpr int kFrames = 60;
// The clip's frame period, microseconds.
constexpr int64_t kPeriodUs = 33367;

// The tracker settings the README gives hosts for real footage.
std::string ReadmeTracker() {
  return std::string("pt_config {") + testing::kRealFootageTrackerSettings +
         "}";
}

// Every frame of the clip.
const std::vector<cv::Mat>& DetectionImages() {
  static const auto* images =
      new std::vector<cv::Mat>(testing::DemoClipDetectionImages(1 << 20));
  return *images;
}

// `text` with the block opened by `opening` (up to its matching brace)
// replaced by `replacement`; empty when `opening` is absent.
std::string ReplaceBlock(const std::string& text, const std::string& opening,
                         const std::string& replacement) {
  const size_t start = text.find(opening);
  if (start == std::string::npos) return "";
  int depth = 0;
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] == '{') ++depth;
    if (text[i] == '}' && --depth == 0) {
      return text.substr(0, start) + replacement + text.substr(i + 1);
    }
  }
  return "";
}

// The embedded configuration with `tracker` as the tracker configuration
// and, with `frames`, the detection images also given to the tracker.
std::string HostConfig(const std::string& tracker, bool frames) {
  const FileToc* embedded = auto_framing_subgraph_embed_create();
  std::string config = ReplaceBlock(std::string(embedded->data, embedded->size),
                                    "association_tracker_config {", tracker);
  const std::string detections = "input_stream: \"DETECTIONS:scaled_detections\"";
  const size_t at = config.find(detections);
  if (at == std::string::npos) return "";
  if (frames) {
    config.insert(at + detections.size(),
                  "\n  input_stream: \"FRAMES:detector_input\"");
  }
  return config;
}

// A non-empty window inside the clip's frame.
bool IsWindowInFrame(const std::vector<int32_t>& box) {
  return box.size() == 4 && 0 <= box[0] && box[0] < box[2] &&
         box[2] < testing::kClipWidth && 0 <= box[1] && box[1] < box[3] &&
         box[3] < testing::kClipHeight;
}

TEST(AutoFramingProbabilisticTrackerTest, HostConfigurationRunsFramesAndTicks) {
  struct Case {
    const char* name;
    std::string tracker;
    bool frames;
  };
  const Case cases[] = {
      {"without images, precompute mode", "pt_config { precompute_mode: true }",
       false},
      {"with the detection images", "pt_config {}", true},
      {"offline with images",
       "pt_config { process_mode: OFFLINE crf_save_interval_secs: 1 }", true},
      {"README settings", ReadmeTracker(), false},
  };
  const std::vector<cv::Mat>& images = DetectionImages();
  ASSERT_GE(images.size(), static_cast<size_t>(kFrames));
  for (const Case& c : cases) {
    const std::string config = HostConfig(c.tracker, c.frames);
    ASSERT_NE(config.find("pt_config"), std::string::npos) << c.name;
    ASSERT_EQ(config.find("association_tracker_config"), std::string::npos);
    RecordingClient recorder;
    std::unique_ptr<AutoFramingLumo> lumo = AutoFramingLumo::Create();
    ASSERT_TRUE(lumo->Initialize(DemoClipOptions(16, 9), &recorder, &config))
        << c.name;
    std::vector<int64_t> expected;
    for (int i = 0; i < kFrames; ++i) {
      const cv::Mat& image = images[i];
      ASSERT_TRUE(lumo->ProcessFrame(i * kPeriodUs, image.data,
                                     static_cast<int32_t>(image.step)))
          << c.name;
      ASSERT_TRUE(lumo->NotifyFrame(i * kPeriodUs)) << c.name;
      expected.push_back(i * kPeriodUs);
      if (i % 10 == 9) {
        ASSERT_TRUE(lumo->Wait()) << c.name << " frame " << i;
      }
    }
    ASSERT_TRUE(lumo->Wait()) << c.name;
    for (const char* kind : {"frame", "roi", "crop"}) {
      EXPECT_EQ(testing::Timestamps(recorder.calls(kind)), expected)
          << c.name << " " << kind;
    }
    const std::vector<Call> crops = recorder.calls("crop");
    ASSERT_EQ(crops.size(), expected.size()) << c.name;
    for (const Call& crop : crops) {
      ASSERT_TRUE(IsWindowInFrame(crop.box)) << c.name << " " << crop;
      const double width = crop.box[2] - crop.box[0] + 1;
      const double height = crop.box[3] - crop.box[1] + 1;
      EXPECT_NEAR(width / height, 16.0 / 9.0, 0.04) << c.name << " " << crop;
    }
    // The hikers are tracked: the framing leaves the full frame.
    const Call& last = crops.back();
    EXPECT_LT(last.box[2] - last.box[0] + 1, testing::kClipWidth) << c.name;
  }
}

// The crop windows of a run over the whole clip at a camera's pace (each
// frame done before the next); `config` null runs the embedded one.
std::vector<Call> ClipCrops(const std::string* config) {
  RecordingClient recorder;
  std::unique_ptr<AutoFramingLumo> lumo = AutoFramingLumo::Create();
  if (!lumo->Initialize(DemoClipOptions(16, 9), &recorder, config)) return {};
  const std::vector<cv::Mat>& images = DetectionImages();
  for (size_t i = 0; i < images.size(); ++i) {
    const int64_t t = static_cast<int64_t>(i) * kPeriodUs;
    if (!lumo->ProcessFrame(t, images[i].data,
                            static_cast<int32_t>(images[i].step)) ||
        !lumo->NotifyFrame(t) || !lumo->Wait()) {
      return {};
    }
  }
  return recorder.calls("crop");
}

// With the README settings the probabilistic tracker keeps the hikers'
// identities from frame to frame, so the framing follows the association
// tracker's; the defaults carry no identity across frames on this footage
// and jump from person to person (mean centre difference about 135 px).
TEST(AutoFramingProbabilisticTrackerTest,
     ReadmeSettingsFrameTheClipLikeTheAssociationTracker) {
  const std::vector<Call> reference = ClipCrops(nullptr);
  const std::string config = HostConfig(ReadmeTracker(), false);
  const std::vector<Call> crops = ClipCrops(&config);
  ASSERT_EQ(reference.size(), DetectionImages().size());
  ASSERT_EQ(crops.size(), reference.size());
  double centre = 0;
  double width = 0;
  for (size_t i = 0; i < crops.size(); ++i) {
    const std::vector<int32_t>& a = crops[i].box;
    const std::vector<int32_t>& b = reference[i].box;
    centre += std::hypot((a[0] + a[2] - b[0] - b[2]) / 2.0,
                         (a[1] + a[3] - b[1] - b[3]) / 2.0);
    width += std::abs((a[2] - a[0]) - (b[2] - b[0]));
  }
  // About 35 px and 70 px when written, on a 640-pixel-wide frame.
  EXPECT_LT(centre / crops.size(), 60);
  EXPECT_LT(width / crops.size(), 110);
}

// The image-less update needs precompute mode: the tracker's error reaches
// the host as a failed Wait, not as the end of the process.
TEST(AutoFramingProbabilisticTrackerTest, ImagelessUpdateOutsidePrecomputeMode) {
  const std::string config = HostConfig("pt_config {}", false);
  RecordingClient recorder;
  std::unique_ptr<AutoFramingLumo> lumo = AutoFramingLumo::Create();
  ASSERT_TRUE(lumo->Initialize(DemoClipOptions(16, 9), &recorder, &config));
  const cv::Mat& image = DetectionImages()[0];
  ASSERT_TRUE(lumo->ProcessFrame(0, image.data,
                                 static_cast<int32_t>(image.step)));
  EXPECT_FALSE(lumo->Wait());
  EXPECT_TRUE(recorder.calls("frame").empty());
}

// A tracker configuration the tracker refuses fails Initialize.
TEST(AutoFramingProbabilisticTrackerTest, RefusedConfigurationFailsInitialize) {
  const std::string config = HostConfig(
      "pt_config { identity_embedder_config {} }", true);
  std::unique_ptr<AutoFramingLumo> lumo = AutoFramingLumo::Create();
  EXPECT_FALSE(lumo->Initialize(DemoClipOptions(16, 9), nullptr, &config));
}

}  // namespace
}  // namespace lumo
