/*
 * Tests ComputeTransitionPath and SpatialBezierCurve::Evaluate. Helpers parse text-format options,
 * build 16:9 params for a frame, and run the call with a fresh or a given curve. Cases check path
 * length and end elements, straight and monotone centre motion under the shipped options, and the
 * coupled and uncoupled duration formulas. Others cover zero-distance and non-positive durations,
 * staying inside the frame, continuing a running transition, and argument checks.
 */
#include "research/quillon/auto_framing/util/crop_transitions_utils.h"


#include <cmath>
#include <string>

#include "gmock/gmock.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "research/quillon/auto_framing/calculators/testing/test_records.h"

namespace quillon {
namespace {

using testing::R;
using testing::Str;

// A parse failure is recorded as a test failure, but the partly filled options are still returned.
NonlinearRetargeterCalculatorOptions Options(const std::string& text) {
  NonlinearRetargeterCalculatorOptions options;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &options));
  return options;
}

NonlinearRetargeterCalculatorOptions ShippedOptions() {
  return Options(testing::kShippedRetargeterOptions);
}

// atan2(9, 16) gives a 16:9 crop. The params describe no running transition.
transition_path_params Params(int width, int height, float fps) {
  transition_path_params params;
  params.frame_width = width;
  params.frame_height = height;
  params.aspect_ratio_angle = std::atan2(9.0f, 16.0f);
  params.frame_rate = fps;
  return params;
}

struct Center {
  double x, y;
};
Center CenterOf(const Rect& r) {
  return {(r.x_min() + r.x_max()) * 0.5, (r.y_min() + r.y_max()) * 0.5};
}

bool Inside(const Rect& r, int width, int height) {
  return r.x_min() >= 0 && r.y_min() >= 0 && r.x_max() <= width &&
         r.y_max() <= height && r.x_min() <= r.x_max() &&
         r.y_min() <= r.y_max();
}

struct Result {
  TransitionPath path;
  // -1 marks durations that the call never wrote, as when it fails early.
  int32_t pan = -1;
  int32_t zoom = -1;
};

// A failed status adds a test failure and leaves the path empty, so later size assertions fail
// instead of indexing.
Result Compute(const Rect& from, const Rect& to,
               const NonlinearRetargeterCalculatorOptions& options,
               const transition_path_params& params,
               SpatialBezierCurve* curve) {
  Result result;
  auto path = ComputeTransitionPath(from, to, options, curve, params,
                                    &result.pan, &result.zoom);
  EXPECT_TRUE(path.ok()) << path.status();
  if (path.ok()) result.path = *std::move(path);
  return result;
}

Result Compute(const Rect& from, const Rect& to,
               const NonlinearRetargeterCalculatorOptions& options,
               const transition_path_params& params) {
  SpatialBezierCurve curve;
  // A fresh curve, so no running transition is continued.
  return Compute(from, to, options, params, &curve);
}

TEST(CropTransitionsTest, OneSecondAtThirtyFpsHasThirtyOneStepsAndTarget) {
  // Full frame to a 640-wide target, about a third the size. The shipped curves have equal minimum
  // and maximum, so the duration is 1 s whatever the ratio.
  const Rect from = R(0, 1919, 0, 1079);
  const Rect to = R(600, 1239, 200, 559);
  const Result r = Compute(from, to, ShippedOptions(), Params(1920, 1080, 30));
  EXPECT_EQ(r.pan, 1000000);
  EXPECT_EQ(r.zoom, 1000000);
  // Elapsed 0, 33333, ..., 999990: 31 interpolated rectangles, then `to`.
  ASSERT_EQ(r.path.size(), 32u);
  EXPECT_EQ(Str(r.path.back().first), Str(to));
  EXPECT_FALSE(r.path.back().second.curve.has_value());
  // The first repeats the start; the last interpolated one is a pixel or so
  // short of the target.
  const Rect& first = r.path.front().first;
  // At e = 0 both fractions are 0, so the centre is A and the radius is the starting one.
  EXPECT_NEAR(first.x_min(), 0, 1) << Str(first);
  EXPECT_NEAR(first.x_max(), 1919, 1) << Str(first);
  EXPECT_NEAR(first.y_min(), 0, 1) << Str(first);
  EXPECT_NEAR(first.y_max(), 1079, 1) << Str(first);
  // Index 30 is at elapsed 999990 µs, a fraction of 0.99999, short of the end.
  const Rect& last = r.path[30].first;
  EXPECT_NEAR(last.x_min(), to.x_min(), 2) << Str(last);
  EXPECT_NEAR(last.x_max(), to.x_max(), 2) << Str(last);
  EXPECT_NEAR(last.y_min(), to.y_min(), 2) << Str(last);
  EXPECT_NEAR(last.y_max(), to.y_max(), 2) << Str(last);
  for (size_t i = 0; i + 1 < r.path.size(); ++i) {
    EXPECT_TRUE(r.path[i].second.curve.has_value()) << i;
  }
}

// Zero control-point offsets in the shipped options make the centre move along a straight segment.
TEST(CropTransitionsTest, ShippedPathMovesCentreAlongStraightLineMonotonically) {
  const Rect from = R(0, 1919, 0, 1079);
  const Rect to = R(100, 739, 600, 959);
  const Result r = Compute(from, to, ShippedOptions(), Params(1920, 1080, 30));
  const Center a = CenterOf(from);
  const Center d = CenterOf(to);
  double previous_progress = -1;
  for (size_t i = 0; i + 1 < r.path.size(); ++i) {
    const Rect& rect = r.path[i].first;
    EXPECT_TRUE(Inside(rect, 1920, 1080)) << i << " " << Str(rect);
    const Center c = CenterOf(rect);
    // Progress along A->D measured in x and in y agree (a straight line).
    const double px = (c.x - a.x) / (d.x - a.x);
    const double py = (c.y - a.y) / (d.y - a.y);
    EXPECT_NEAR(px, py, 0.01) << i;
    EXPECT_GE(px, previous_progress - 1e-3) << i;
    previous_progress = px;
    // 16:9 within rounding.
    const double w = rect.x_max() - rect.x_min();
    const double h = rect.y_max() - rect.y_min();
    // The shipped transitions do not change aspect ratio, but the border cap and truncation
    // perturb width over height slightly.
    EXPECT_NEAR(w / h, 16.0 / 9.0, 0.02) << i << " " << Str(rect);
  }
}

TEST(CropTransitionsTest, CoupledDurations) {
  struct Case {
    const char* name;
    Rect from, to;
    int32_t want;
  };
  // Minimum 1 s, maximum 5 s, baseline ratio 3, linear.
  const auto options = Options(R"pb(
    use_coupled_transition_time: true
    zoom_in_curve { min_transition_time_usec: 1000000 max_transition_time_usec: 5000000 }
    zoom_out_curve { min_transition_time_usec: 2000000 max_transition_time_usec: 4000000 }
  )pb");
  // Halving: q = 2, f = 0.5, 1 s + 4 s · 0.5 = 3 s. Shrinking six times gives f = 2.5, capped at 5
  // s. Doubling uses the zoom-out curve: 2 s + 2 s · 0.5 = 3 s. A zero-size target makes q
  // infinite and the result is capped.
  for (const Case& c : {
           Case{"same size takes the zoom-out minimum", R(0, 160, 0, 90),
                R(200, 360, 100, 190), 2000000},
           Case{"halving takes half the range", R(0, 320, 0, 180),
                R(0, 160, 0, 90), 3000000},
           Case{"shrinking by the baseline takes the maximum", R(0, 480, 0, 270),
                R(0, 160, 0, 90), 5000000},
           Case{"beyond the baseline is capped", R(0, 960, 0, 540),
                R(0, 160, 0, 90), 5000000},
           Case{"doubling on the zoom-out curve", R(0, 160, 0, 90),
                R(0, 320, 0, 180), 3000000},
           Case{"a point target is capped, not undefined", R(0, 160, 0, 90),
                R(50, 50, 50, 50), 5000000},
       }) {
    const Result r = Compute(c.from, c.to, options, Params(1920, 1080, 30));
    EXPECT_EQ(r.pan, c.want) << c.name;
    EXPECT_EQ(r.zoom, c.want) << c.name;
  }
}

TEST(CropTransitionsTest, UncoupledDurations) {
  // Defaults: minimum 0.5 s, pan baseline 0.5 s, zoom baseline 5 s, limit 2 s.
  const NonlinearRetargeterCalculatorOptions options;
  struct Case {
    const char* name;
    Rect from, to;
    int32_t want_pan, want_zoom;
  };
  for (const Case& c : {
           // Radius 100 (a 160x120 box); the centre moves 200: pan
           // 0.5 s + 0.5 s / 2; zoom 0.5 s + 5 s, limited to 2 s.
           Case{"move twice the radius", R(0, 160, 0, 120),
                R(200, 360, 0, 120), 750000, 2000000},
           Case{"small move is slow, then limited", R(0, 160, 0, 120),
                R(10, 170, 0, 120), 2000000, 2000000},
           // Same centre, radius halved: only the size moves.
           Case{"zero distance takes no pan time", R(0, 160, 0, 120),
                R(40, 120, 30, 90), 0, 2000000},
       }) {
    const Result r = Compute(c.from, c.to, options, Params(1920, 1080, 30));
    EXPECT_EQ(r.pan, c.want_pan) << c.name;
    EXPECT_EQ(r.zoom, c.want_zoom) << c.name;
    ASSERT_FALSE(r.path.empty()) << c.name;
    // The last element is always the exact target rectangle, not an interpolated one.
    EXPECT_EQ(Str(r.path.back().first), Str(c.to)) << c.name;
  }
}

TEST(CropTransitionsTest, ZeroDistanceKeepsCentreAndShrinksOnly) {
  const NonlinearRetargeterCalculatorOptions options;
  // Both rectangles are centred on (959.5, 489.5), so pan time is 0. The pan fraction is clamped
  // to 1 from the start and the centre stays put.
  const Rect from = R(800, 1119, 400, 579);
  const Rect to = R(880, 1039, 445, 534);
  const Result r = Compute(from, to, options, Params(1920, 1080, 30));
  for (size_t i = 0; i + 1 < r.path.size(); ++i) {
    const Center c = CenterOf(r.path[i].first);
    EXPECT_NEAR(c.x, 959.5, 1.0) << i << " " << Str(r.path[i].first);
    EXPECT_NEAR(c.y, 489.5, 1.0) << i << " " << Str(r.path[i].first);
  }
}

TEST(CropTransitionsTest, UnequalDurationsRunToTheLongerOne) {
  // The pan takes about 0.78 s and the zoom 2 s: the path runs the whole 2 s.
  const NonlinearRetargeterCalculatorOptions options;
  const Rect from = R(0, 320, 0, 180);
  const Rect to = R(400, 560, 100, 190);
  // At 10 fps the step is exactly 100000 µs. The pan is 0.5 s + 0.5 s / (324.7 / 183.6), about
  // 0.78 s. The zoom is 0.5 s + 2.5 s, capped at 2 s.
  const Result r = Compute(from, to, options, Params(1920, 1080, 10));
  EXPECT_GT(r.pan, 700000);
  EXPECT_LT(r.pan, 800000);
  EXPECT_EQ(r.zoom, 2000000);
  // Elapsed 0, 100000, ..., 2000000: 21 interpolated rectangles, then `to`.
  ASSERT_EQ(r.path.size(), 22u);
  EXPECT_EQ(Str(r.path.back().first), Str(to));
  const Rect& last = r.path[20].first;
  EXPECT_NEAR(last.x_min(), 400, 1) << Str(last);
  EXPECT_NEAR(last.x_max(), 560, 1) << Str(last);
  EXPECT_NEAR(last.y_min(), 100, 1) << Str(last);
  EXPECT_NEAR(last.y_max(), 190, 1) << Str(last);
  // Half-way through the zoom the centre has long arrived.
  EXPECT_NEAR(CenterOf(r.path[10].first).x, 480, 1);
}

TEST(CropTransitionsTest, NonPositiveDurationGivesOneStepThenTarget) {
  // Shrinking uses the zoom-in curve, whose min and max of 0 give a duration of 0. Growing uses
  // the zoom-out curve: value -5 against limit -5 gives -5.
  const auto options = Options(R"pb(
    use_coupled_transition_time: true
    zoom_in_curve { min_transition_time_usec: 0 max_transition_time_usec: 0 }
    zoom_out_curve { min_transition_time_usec: -5 max_transition_time_usec: -5 }
  )pb");
  for (const Rect& to : {R(100, 259, 100, 189), R(100, 739, 100, 459)}) {
    const Result r = Compute(R(0, 319, 0, 179), to, options,
                             Params(1920, 1080, 30));
    ASSERT_EQ(r.path.size(), 2u) << Str(to);
    EXPECT_EQ(Str(r.path.back().first), Str(to));
    // With durations of zero or less, the single interpolated element is already at full progress,
    // so it matches the target to within truncation.
    EXPECT_NEAR(r.path[0].first.x_min(), to.x_min(), 1) << Str(to);
    EXPECT_NEAR(r.path[0].first.x_max(), to.x_max(), 1) << Str(to);
  }
}

TEST(CropTransitionsTest, RectanglesNearTheBorderStayInsideTheFrame) {
  const Rect from = R(0, 1919, 0, 1079);
  // The target touches the left and bottom borders, so the fit cap must shrink rectangles whose
  // interpolated size would cross them.
  const Rect to = R(0, 639, 720, 1079);
  const Result r = Compute(from, to, ShippedOptions(), Params(1920, 1080, 30));
  for (const auto& [rect, state] : r.path) {
    EXPECT_TRUE(Inside(rect, 1920, 1080)) << Str(rect);
  }
}

TEST(CropTransitionsTest, ReplacingARunningTransitionContinuesItsMotion) {
  // Bent paths, so that the continuation shows in the control points.
  auto options = ShippedOptions();
  // A non-zero ratio and cap bend the curves, so P1 shows the direction it was built from.
  options.set_control_point_offset_ratio(0.25f);
  options.set_max_control_point_offset(100.0f);
  const transition_path_params params = Params(1920, 1080, 30);
  const Rect from = R(640, 1279, 360, 719);
  const Result first = Compute(from, R(0, 639, 360, 719), options, params);
  // Half-way through the leftward move, a target to the right arrives.
  const auto& [at, state] = first.path[15];
  ASSERT_TRUE(state.curve.has_value());
  SpatialBezierCurve curve = *state.curve;
  // The running durations let the new call rescale the old tangent and the old zoom slope.
  transition_path_params running = params;
  running.in_transition = true;
  running.zoom_easing_t = state.zoom_easing_t;
  running.pan_duration_usec = first.pan;
  running.zoom_duration_usec = first.zoom;
  const Result second =
      Compute(at, R(1280, 1919, 360, 719), options, running, &curve);
  // The new path first keeps moving left, then turns to the right.
  const double x0 = CenterOf(second.path[0].first).x;
  // P1 follows the old leftward tangent, so the centre keeps moving left for a few frames before
  // the curve turns right.
  EXPECT_LT(CenterOf(second.path[2].first).x, x0);
  EXPECT_GT(CenterOf(second.path[30].first).x, x0);
  // Its first inner control point lies along the old tangent (leftwards),
  // and its easing starts with the old slope (not the configured one).
  EXPECT_LT(curve.p1.x(), curve.p0.x());
  // The configured pan easing starts with slope 0.02 / 0.2 = 0.1. A larger slope shows that E1
  // came from the running easing's tangent instead.
  EXPECT_GT(curve.e1.y() / curve.e1.x(), 0.5f);
}

TEST(CropTransitionsTest, EvaluateRecordsProgressAndParameter) {
  SpatialBezierCurve curve;
  curve.p3 = Eigen::Vector2f(10.0f, 0.0f);
  curve.p1 = Eigen::Vector2f(10.0f / 3, 0.0f);
  curve.p2 = Eigen::Vector2f(20.0f / 3, 0.0f);
  // P0 and E1 stay at zero; P1 and P2 at the thirds make the point equal 10·s along x.
  curve.e2 = Eigen::Vector2f(1.0f, 1.0f);
  // The easing's x and y curves are the same, so the eased progress s equals
  // the time fraction; t solves 3t^2 - 2t^3 = x.
  struct Case {
    float x, want_t, want_s;
  };
  for (const Case& c : {Case{0.5f, 0.5f, 0.5f}, Case{0.0f, 0.0f, 0.0f},
                        Case{1.0f, 1.0f, 1.0f}, Case{-1.0f, 0.0f, 0.0f},
                        Case{0.25f, 0.3264f, 0.25f}}) {
    const Eigen::Vector2f p = curve.Evaluate(c.x);
    EXPECT_NEAR(curve.t, c.want_t, 1e-3) << c.x;
    EXPECT_NEAR(curve.s, c.want_s, 1e-3) << c.x;
    EXPECT_NEAR(p.x(), 10.0f * c.want_s, 1e-2) << c.x;
  }
}

TEST(CropTransitionsTest, RefusesMissingCurveAndBadFrameRates) {
  const NonlinearRetargeterCalculatorOptions options;
  int32_t pan, zoom;
  const Rect a = R(0, 159, 0, 89);
  const Rect b = R(100, 259, 0, 89);
  EXPECT_THAT(ComputeTransitionPath(a, b, options, nullptr,
                                    Params(1920, 1080, 30), &pan, &zoom)
                  .status()
                  .message(),
              ::testing::HasSubstr("current_curve cannot be null"));
  // 2e6 fps gives a period of 0.5 µs, below the one-microsecond floor. NaN fails the positivity
  // check.
  for (float fps : {0.0f, -30.0f, std::nanf(""), 2e6f}) {
    SpatialBezierCurve curve;
    EXPECT_FALSE(ComputeTransitionPath(a, b, options, &curve,
                                       Params(1920, 1080, fps), &pan, &zoom)
                     .ok())
        << fps;
  }
}

}  // namespace
}  // namespace quillon
