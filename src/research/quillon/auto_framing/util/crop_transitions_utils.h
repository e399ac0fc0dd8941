#ifndef RESEARCH_QUILLON_AUTO_FRAMING_UTIL_CROP_TRANSITIONS_UTILS_H_
#define RESEARCH_QUILLON_AUTO_FRAMING_UTIL_CROP_TRANSITIONS_UTILS_H_

// Crop transition paths: how the crop window moves from its current
// rectangle to a new target, one rectangle per frame period. The centre of
// the crop follows a cubic Bezier curve traversed with an eased progress; the
// half diagonal is interpolated with a second easing; every rectangle keeps
// the aspect ratio and stays inside the frame. A transition that replaces a
// running one starts along the running motion. Stateless functions on plain
// values; safe from any thread.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "Eigen/Core"
#include "absl/status/statusor.h"
#include "research/quillon/auto_framing/calculators/nonlinear_retargeter_calculator.pb.h"
#include "research/quillon/proto/primitives.pb.h"

namespace quillon {

// The centre's path P0..P3 (pixels) and its easing, which runs from (0, 0)
// through E1 and E2 to (1, 1). A plain value, copied whole.
struct SpatialBezierCurve {
  Eigen::Vector2f p0 = Eigen::Vector2f::Zero();
  Eigen::Vector2f p1 = Eigen::Vector2f::Zero();
  Eigen::Vector2f p2 = Eigen::Vector2f::Zero();
  Eigen::Vector2f p3 = Eigen::Vector2f::Zero();
  Eigen::Vector2f e1 = Eigen::Vector2f::Zero();
  Eigen::Vector2f e2 = Eigen::Vector2f::Zero();
  // Eased progress and easing parameter reached by the last Evaluate.
  float s = 0.0f;
  float t = 0.0f;

  // The point of the path at time fraction `x` in [0, 1]; records s and t.
  Eigen::Vector2f Evaluate(float x);
};

// The caller's side of a transition.
struct transition_path_params {
  int32_t frame_width = 0;
  int32_t frame_height = 0;
  // atan2 of the target aspect ratio's y over its x.
  float aspect_ratio_angle = 0.0f;
  // Ticks per second; must be positive.
  float frame_rate = 0.0f;
  // Whether a transition is running, and where it is: its zoom easing
  // parameter and its pan and zoom durations.
  bool in_transition = false;
  float zoom_easing_t = 0.0f;
  int32_t pan_duration_usec = 0;
  int32_t zoom_duration_usec = 0;
};

// Where one path element leaves the transition: its zoom easing parameter
// and the centre's curve after it was evaluated (none in the final element).
struct transition_path_state {
  float zoom_easing_t = 0.0f;
  std::optional<SpatialBezierCurve> curve;
};

using TransitionPath = std::vector<std::pair<Rect, transition_path_state>>;

// The path from `from` to `to`: one interpolated rectangle per frame period
// from elapsed time 0 until both the pan and the zoom have finished, then
// `to` itself. When `params.in_transition`, `current_curve` holds the
// running curve as reached; it is overwritten with the new curve. The
// durations used (microseconds) go to `pan_duration` and `zoom_duration`.
// A duration of 0 or less gives a path of one interpolated element and the
// target. Fails on null outputs and on a frame rate that is not positive or
// gives a period below one microsecond.
absl::StatusOr<TransitionPath> ComputeTransitionPath(
    const Rect& from, const Rect& to,
    const NonlinearRetargeterCalculatorOptions& options,
    SpatialBezierCurve* current_curve, const transition_path_params& params,
    int32_t* pan_duration, int32_t* zoom_duration);

}  // namespace quillon

#endif  // RESEARCH_QUILLON_AUTO_FRAMING_UTIL_CROP_TRANSITIONS_UTILS_H_
