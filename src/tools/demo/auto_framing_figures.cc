// Measures two properties of the framing on synthetic scenes made from one
// photo of a person, through the library's public interface:
//
//   still: the person stands still for 10 s (every frame gets fresh sensor
//          noise and a random shift of up to 1 pixel, as from a hand-held
//          camera); reports the crop window's jitter in pixels per tick
//          once the framing has settled (after 3 s).
//   enter: 3 s of an empty scene, then the person is there; reports the
//          time from the first frame with the person until the crop window
//          is within 2 pixels of where it ends up and stays there.
//
//   auto_framing_figures [--image=person.jpg] [--detect_every=n]

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "camera/lib/auto_framing/auto_framing_lumo.h"
#include "opencv2/core.hpp"
#include "opencv2/imgcodecs.hpp"
#include "opencv2/imgproc.hpp"
#include "tools/demo/crop_recorder.h"
#include "tools/demo/frame_feeder.h"

namespace demo {
namespace {

constexpr double kFps = 30.0;
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kDetectorWidth = 569;
constexpr int kDetectorHeight = 320;

int64_t TickTimestamp(int frame) { return std::llround(frame * 1e6 / kFps); }

// The person photo on a plain background, right of centre, full height.
cv::Mat Scene(const cv::Mat& person) {
  cv::Mat scene(kHeight, kWidth, CV_8UC1, cv::Scalar(110));
  cv::Mat scaled;
  const int width = person.cols * kHeight / person.rows;
  cv::resize(person, scaled, cv::Size(width, kHeight), 0, 0, cv::INTER_AREA);
  scaled.copyTo(scene(cv::Rect(kWidth * 3 / 5 - width / 2, 0, width, kHeight)));
  return scene;
}

// One detection image of `scene` with sensor noise and a small shift.
cv::Mat Observe(const cv::Mat& scene, std::mt19937* random) {
  std::uniform_int_distribution<int> shift(-1, 1);
  const cv::Mat move =
      (cv::Mat_<double>(2, 3) << 1, 0, shift(*random), 0, 1, shift(*random));
  cv::Mat moved;
  cv::warpAffine(scene, moved, move, scene.size(), cv::INTER_LINEAR,
                 cv::BORDER_REPLICATE);
  cv::Mat noise(scene.size(), CV_16SC1);
  cv::randn(noise, 0, 2.0);
  cv::Mat noisy;
  moved.convertTo(noisy, CV_16SC1);
  noisy += noise;
  noisy.convertTo(noisy, CV_8UC1);
  cv::Mat detection;
  cv::resize(noisy, detection, cv::Size(kDetectorWidth, kDetectorHeight), 0, 0,
             cv::INTER_AREA);
  return detection;
}

// Runs `frames` frames, the scene of frame i being scenes(i); returns the
// crop window of every tick.
std::vector<Box> Run(const std::vector<const cv::Mat*>& scenes,
                     int detect_every) {
  CropRecorder recorder;
  lumo::AutoFramingLumo::Options options;
  options.input_frame_rate = kFps;
  options.input_width = kWidth;
  options.input_height = kHeight;
  options.detector_input_format = 1;
  options.detector_input_width = kDetectorWidth;
  options.detector_input_height = kDetectorHeight;
  options.target_aspect_ratio_x = 16;
  options.target_aspect_ratio_y = 9;
  std::unique_ptr<lumo::AutoFramingLumo> lumo = lumo::AutoFramingLumo::Create();
  if (!lumo->Initialize(options, &recorder, nullptr)) return {};
  std::mt19937 random(7);
  cv::Mat detection;
  for (int i = 0; i < static_cast<int>(scenes.size()); ++i) {
    const bool detect = i % detect_every == 0;
    if (detect) detection = Observe(*scenes[i], &random);
    if (!FeedFrame(*lumo, TickTimestamp(i), detect ? detection.data : nullptr,
                   static_cast<int32_t>(detection.step))) {
      return {};
    }
  }
  if (!lumo->Wait()) return {};
  std::vector<Box> crops;
  for (const auto& [timestamp, box] : recorder.crop_windows()) {
    crops.push_back(box);
  }
  return crops;
}

int EdgeDistance(const Box& a, const Box& b) {
  return std::max({std::abs(a.x_min - b.x_min), std::abs(a.y_min - b.y_min),
                   std::abs(a.x_max - b.x_max), std::abs(a.y_max - b.y_max)});
}

double EdgeMovement(const Box& a, const Box& b) {
  return (std::abs(a.x_min - b.x_min) + std::abs(a.y_min - b.y_min) +
          std::abs(a.x_max - b.x_max) + std::abs(a.y_max - b.y_max)) /
         4.0;
}

int Main(int argc, char** argv) {
  std::string image_path = "src/tools/demo/testdata/astronaut.jpg";
  int detect_every = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--image=", 0) == 0) {
      image_path = arg.substr(8);
    } else if (arg.rfind("--detect_every=", 0) == 0) {
      detect_every = std::max(1, std::atoi(arg.c_str() + 15));
    } else {
      std::cerr << "unknown argument: " << arg << "\n";
      return 2;
    }
  }
  const cv::Mat person = cv::imread(image_path, cv::IMREAD_GRAYSCALE);
  if (person.empty()) {
    std::cerr << "cannot read " << image_path << "\n";
    return 1;
  }
  const cv::Mat scene = Scene(person);
  const cv::Mat empty(kHeight, kWidth, CV_8UC1, cv::Scalar(110));

  // Still person.
  const int still_frames = static_cast<int>(10 * kFps);
  const int settled = static_cast<int>(3 * kFps);
  std::vector<Box> crops =
      Run(std::vector<const cv::Mat*>(still_frames, &scene), detect_every);
  if (static_cast<int>(crops.size()) != still_frames) {
    std::cerr << "still: got " << crops.size() << " crop windows\n";
    return 1;
  }
  double total = 0;
  double worst = 0;
  for (int i = settled + 1; i < still_frames; ++i) {
    const double moved = EdgeMovement(crops[i], crops[i - 1]);
    total += moved;
    worst = std::max(worst, moved);
  }
  std::printf(
      "still person: crop jitter %.3f px per tick (mean edge movement after "
      "%.0f s), worst tick %.2f px; final crop (%d, %d)-(%d, %d)\n",
      total / (still_frames - settled - 1), settled / kFps, worst,
      crops.back().x_min, crops.back().y_min, crops.back().x_max,
      crops.back().y_max);

  // A person enters.
  const int before = static_cast<int>(3 * kFps);
  const int after = static_cast<int>(10 * kFps);
  std::vector<const cv::Mat*> scenes(before, &empty);
  scenes.insert(scenes.end(), after, &scene);
  crops = Run(scenes, detect_every);
  if (static_cast<int>(crops.size()) != before + after) {
    std::cerr << "enter: got " << crops.size() << " crop windows\n";
    return 1;
  }
  int settle_frame = before + after - 1;
  while (settle_frame > before &&
         EdgeDistance(crops[settle_frame - 1], crops.back()) <= 2) {
    --settle_frame;
  }
  std::printf(
      "person enters: crop settles %.2f s after the first frame with the "
      "person (within 2 px of its final window (%d, %d)-(%d, %d)); before: "
      "(%d, %d)-(%d, %d)\n",
      (settle_frame - before) / kFps, crops.back().x_min, crops.back().y_min,
      crops.back().x_max, crops.back().y_max, crops[before - 1].x_min,
      crops[before - 1].y_min, crops[before - 1].x_max,
      crops[before - 1].y_max);
  return 0;
}

}  // namespace
}  // namespace demo

int main(int argc, char** argv) { return demo::Main(argc, argv); }
