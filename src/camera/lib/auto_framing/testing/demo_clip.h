#ifndef CAMERA_LIB_AUTO_FRAMING_TESTING_DEMO_CLIP_H_
#define CAMERA_LIB_AUTO_FRAMING_TESTING_DEMO_CLIP_H_

// The bundled demo clip as a host sees it, for tests and benchmarks that run
// the embedded pipeline on real frames.

#include <vector>

#include "camera/lib/auto_framing/auto_framing_lumo.h"
#include "opencv2/core.hpp"

namespace lumo::testing {

// The clip's full-frame size, and the size of the detection images made
// from it (320 pixels high, the clip's aspect ratio).
inline constexpr int kClipWidth = 640;
inline constexpr int kClipHeight = 480;
inline constexpr int kClipDetectorWidth = 427;
inline constexpr int kClipDetectorHeight = 320;

// The first `count` frames of the clip (fewer when it is shorter) as gray
// detection images of `size`.
std::vector<cv::Mat> DemoClipDetectionImages(
    int count, cv::Size size = cv::Size(kClipDetectorWidth,
                                        kClipDetectorHeight));

// Options describing the clip's stream, with crop windows of aspect ratio
// `aspect_x` : `aspect_y`.
AutoFramingLumo::Options DemoClipOptions(int aspect_x = 16, int aspect_y = 9);

// The probabilistic tracker's settings the README gives hosts for real
// footage: the body of a `pt_config` block.
inline constexpr char kRealFootageTrackerSettings[] = R"pb(
  precompute_mode: true
  crf_operator_config {
    appearance_associator_config {
      detection_associator_config { face_spatial_associator_config {} }
      detection_associator_config { person_spatial_associator_config {} }
      detection_associator_config { pose_landmark_associator_config {} }
    }
  }
  track_produce_params { max_track_length_s: 60 }
)pb";

}  // namespace lumo::testing

#endif  // CAMERA_LIB_AUTO_FRAMING_TESTING_DEMO_CLIP_H_
