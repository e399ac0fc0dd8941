/*
 * Turns the bundled demo clip into gray, area-resized detection images and builds stream options
 * that describe it, for tests that feed real frames to the pipeline.
 */
#include "camera/lib/auto_framing/testing/demo_clip.h"

#include "opencv2/imgproc.hpp"
#include "opencv2/videoio.hpp"

namespace lumo::testing {

std::vector<cv::Mat> DemoClipDetectionImages(int count, cv::Size size) {
  std::vector<cv::Mat> images;
  cv::VideoCapture capture(DEMO_CLIP);
  cv::Mat frame;
  cv::Mat gray;
  // Stops at `count` images or at the clip's end, so a clip that cannot be opened yields an empty
  // vector.
  while (static_cast<int>(images.size()) < count && capture.read(frame)) {
    cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
    cv::Mat detection;
    cv::resize(gray, detection, size, 0, 0, cv::INTER_AREA);
    images.push_back(detection);
  }
  return images;
}

AutoFramingLumo::Options DemoClipOptions(int aspect_x, int aspect_y) {
  AutoFramingLumo::Options options;
  options.input_frame_rate = 29.97;
  options.input_width = kClipWidth;
  options.input_height = kClipHeight;
  options.detector_input_format = 1;
  options.detector_input_width = kClipDetectorWidth;
  options.detector_input_height = kClipDetectorHeight;
  options.target_aspect_ratio_x = aspect_x;
  options.target_aspect_ratio_y = aspect_y;
  return options;
}

}  // namespace lumo::testing
