// A host that hands in detection images faster than the pipeline can detect
// them is throttled: its calls block, and the library's memory stays flat.
// Heavy: runs the detector on a few thousand images.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

#include "camera/lib/auto_framing/auto_framing_lumo.h"
#include "gtest/gtest.h"
#include "opencv2/core.hpp"
#include "opencv2/imgproc.hpp"
#include "opencv2/videoio.hpp"

namespace lumo {
namespace {

// Resident memory of the process in MiB.
double ResidentMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

TEST(AutoFramingMemoryTest, FastHostIsThrottledAndMemoryStaysFlat) {
  constexpr int kFrames = 4000;
  // More images in flight between two waits than the queues hold, so that
  // the host runs into throttling; every buffer stays untouched until the
  // wait after its last use.
  constexpr int kBetweenWaits = 400;
  std::vector<cv::Mat> images;
  {
    cv::VideoCapture capture(DEMO_CLIP);
    cv::Mat frame;
    cv::Mat gray;
    while (images.size() < kBetweenWaits && capture.read(frame)) {
      cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
      cv::Mat detection;
      cv::resize(gray, detection, cv::Size(427, 320), 0, 0, cv::INTER_AREA);
      images.push_back(detection);
    }
  }
  ASSERT_EQ(images.size(), static_cast<size_t>(kBetweenWaits));

  AutoFramingLumo::Options options;
  options.input_frame_rate = 30;
  options.input_width = 640;
  options.input_height = 480;
  options.detector_input_width = 427;
  options.detector_input_height = 320;
  options.target_aspect_ratio_x = 16;
  options.target_aspect_ratio_y = 9;
  std::unique_ptr<AutoFramingLumo> lumo = AutoFramingLumo::Create();
  ASSERT_TRUE(lumo->Initialize(options, nullptr, nullptr));

  double after_warm_up = 0;
  double highest = 0;
  for (int i = 0; i < kFrames; ++i) {
    const int64_t timestamp = 1000 + i * int64_t{33333};
    const cv::Mat& image = images[i % kBetweenWaits];
    ASSERT_TRUE(lumo->ProcessFrame(timestamp, image.data,
                                   static_cast<int32_t>(image.step)));
    ASSERT_TRUE(lumo->NotifyFrame(timestamp));
    if ((i + 1) % kBetweenWaits == 0) {
      ASSERT_TRUE(lumo->Wait());
      const double resident = ResidentMiB();
      std::printf("after %d frames: %.1f MiB resident\n", i + 1, resident);
      if (i + 1 == 2 * kBetweenWaits) after_warm_up = resident;
      if (i + 1 > 2 * kBetweenWaits) highest = std::max(highest, resident);
    }
  }
  EXPECT_LT(highest - after_warm_up, 8.0)
      << "resident memory grew from " << after_warm_up << " to " << highest
      << " MiB";
}

}  // namespace
}  // namespace lumo
