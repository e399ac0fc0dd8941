/*
 * Builds crop-window transition paths. Each rectangle is reduced to a centre and a half diagonal.
 * Pan and zoom durations are chosen either from the zoom ratio (coupled) or from the distance
 * moved and the size change. The centre then gets a cubic Bezier curve whose easing is inverted by
 * bisection. ComputeTransitionPath steps elapsed time one frame period at a time, solves the pan
 * and zoom easings side by side, places the centre, interpolates and clamps the half diagonal, and
 * lays out a rectangle along the aspect-ratio angle. The curve it writes back keeps the last s and
 * t reached, which a later call reads to continue a running transition.
 */
#include "research/quillon/auto_framing/util/crop_transitions_utils.h"

#include <algorithm>
#include <cmath>

#include "absl/status/status.h"
#include "research/quillon/auto_framing/util/math_util.h"

namespace quillon {
namespace {

using Vec2 = Eigen::Vector2f;

// A rectangle as its centre and half diagonal.
struct PolarRect {
  // Width and height come from the integer bounds as floats. A 160x120 box gives centre (80, 60)
  // and radius 100.
  explicit PolarRect(const Rect& rect) {
    const float w = rect.x_max() - rect.x_min();
    const float h = rect.y_max() - rect.y_min();
    center = Vec2(static_cast<float>(rect.x_min() + w * 0.5),
                  static_cast<float>(rect.y_min() + h * 0.5));
    radius = std::sqrt(w * w + h * h) * 0.5f;
  }
  Vec2 center;
  float radius;
};

// The bisection for the easing parameter t whose x(t) is `x`, run a step at
// a time so that two independent ones can advance side by side (each step
// waits on the one before).
class EasingBisection {
 public:
  // A target x at or below 0 finishes at t = 0, and one at or above 1 finishes at t = 1, with no
  // stepping. The loop's clamped end fractions therefore need no search.
  EasingBisection(const Vec2& e1, const Vec2& e2, float x)
      : e1x_(e1.x()), e2x_(e2.x()), x_(x) {
    if (x < 0.0f || MathUtil::AlmostEquals(x, 0.0f)) {
      Finish(0.0f);
    } else if (x > 1.0f || MathUtil::AlmostEquals(x, 1.0f)) {
      Finish(1.0f);
    }
  }

  bool done() const { return done_; }
  float t() const { return t_; }

  // Evaluates the easing's x polynomial at the midpoint of [lo, hi]. Endpoints (0, 0) and (1, 1)
  // reduce it to the E1 and E2 terms plus t cubed.
  void Step() {
    t_ = (lo_ + hi_) * 0.5f;
    const float u = 1.0f - t_;
    const float bx =
        3.0f * u * u * t_ * e1x_ + 3.0f * u * t_ * t_ * e2x_ + t_ * t_ * t_;
    // Within 1e-4 of the target, the midpoint is accepted as t.
    if (std::fabs(static_cast<double>(x_) - bx) < 0.0001) {
      done_ = true;
      return;
    }
    // Selects rather than branches: the direction is unpredictable.
    const bool below = bx < x_;
    // When x(t) is below the target, the answer lies above t, so the lower end moves up; otherwise
    // the upper end comes down.
    lo_ = below ? t_ : lo_;
    hi_ = below ? hi_ : t_;
    // A collapsed bracket also ends the search, even if the 1e-4 tolerance was never met.
    done_ = MathUtil::AlmostEquals(lo_, hi_);
  }

 private:
  void Finish(float t) {
    t_ = t;
    done_ = true;
  }

  const float e1x_;
  const float e2x_;
  const float x_;
  float lo_ = 0.0f;
  float hi_ = 1.0f;
  float t_ = 0.0f;
  bool done_ = false;
};

// A single bisection, used by SpatialBezierCurve::Evaluate.
float CubicBezierEasingTForX(const Vec2& e1, const Vec2& e2, float x) {
  EasingBisection bisection(e1, e2, x);
  while (!bisection.done()) bisection.Step();
  return bisection.t();
}

// Two bisections side by side; the same results as one after the other.
std::pair<float, float> CubicBezierEasingTsForX(EasingBisection a,
                                                EasingBisection b) {
  // Both bisections are stepped while neither is done, then whichever remains is finished. Each
  // one's steps depend only on its own state, so interleaving leaves both results unchanged. They
  // are taken by value, so the caller's objects are untouched.
  while (!a.done() && !b.done()) {
    a.Step();
    b.Step();
  }
  while (!a.done()) a.Step();
  while (!b.done()) b.Step();
  return {a.t(), b.t()};
}

// y of the easing curve at parameter t.
float EasingY(const Vec2& e1, const Vec2& e2, float t) {
  const float u = 1.0f - t;
  // The P0 terms vanish because P0 is (0, 0), and P3 = (1, 1) contributes t cubed.
  return 3.0f * u * u * t * e1.y() + 3.0f * u * t * t * e2.y() + t * t * t;
}

// The tangent of a cubic Bezier at t. It is used for the running centre curve at its progress s,
// and for the running easing at its parameter t.
Vec2 ComputeCubicBezierDerivative(const Vec2& p0, const Vec2& p1,
                                  const Vec2& p2, const Vec2& p3, float t) {
  const float u = 1.0f - t;
  return 3.0f * u * u * (p1 - p0) + 6.0f * u * t * (p2 - p1) +
         3.0f * t * t * (p3 - p2);
}

// `offset` scaled down to length `limit` when longer.
Vec2 LimitLength(const Vec2& offset, float limit) {
  // With a non-negative limit, a zero-length offset is returned as is, so the division by length
  // only happens for positive lengths.
  const float length = offset.norm();
  return length > limit ? Vec2(offset * (limit / length)) : offset;
}

// `value` truncated, or `limit` when it is not below it (or is NaN).
int32_t TruncAtMost(float value, int32_t limit) {
  // The comparison is false for NaN and infinity, which both yield limit. A value equal to the
  // limit also yields limit.
  return value < static_cast<float>(limit) ? MathUtil::SaturatingTrunc(value)
                                           : limit;
}

void CoupledDurations(const PolarRect& from, const PolarRect& to,
                      const NonlinearRetargeterCalculatorOptions& options,
                      int32_t* pan_duration, int32_t* zoom_duration) {
  // q is the larger radius over the smaller, so it is at least 1. Shrinking uses the zoom-in
  // curve; equal sizes and growth use the zoom-out curve.
  const bool shrinks = from.radius > to.radius;
  const float q = shrinks ? from.radius / to.radius : to.radius / from.radius;
  const ZoomTransitionTimeCurve& curve =
      shrinks ? options.zoom_in_curve() : options.zoom_out_curve();
  // With baseline 3 and exponent 1, halving (q = 2) gives f = 0.5, so the duration lies midway
  // between min and max. Equal radii give f = 0 and the minimum.
  const float f = std::pow((q - 1.0f) / (curve.baseline_zoom_ratio() - 1.0f),
                           curve.curve_exp());
  const int32_t max = curve.max_transition_time_usec();
  const int32_t min = curve.min_transition_time_usec();
  // Subtracting in 64 bits keeps max - min from overflowing int32. The cap at max covers f > 1 (q
  // beyond the baseline). It also covers a point target, where a zero radius makes q infinite.
  const float value =
      static_cast<float>(static_cast<int64_t>(max) - min) * f + min;
  *pan_duration = *zoom_duration = TruncAtMost(value, max);
}

// Large moves are fast and small ones slow. A centre that does not move
// takes no pan time.
void UncoupledDurations(const PolarRect& from, const PolarRect& to,
                        const NonlinearRetargeterCalculatorOptions& options,
                        int32_t* pan_duration, int32_t* zoom_duration) {
  // max is an int32 cap applied to both durations; min is a float floor added to both.
  const int32_t max = options.max_transition_time();
  const float min = options.min_transition_time_usec();
  // Pan time shrinks as the move grows relative to the starting radius. Radius 100 moved 200 gives
  // 0.5 s + 0.5 s / 2 = 0.75 s, with the test's defaults.
  const float distance = (to.center - from.center).norm();
  *pan_duration =
      distance == 0.0f
          ? 0
          : TruncAtMost(min + options.pan_transition_time_baseline_usec() /
                                  (distance / from.radius),
                        max);
  const float q = from.radius / to.radius;
  // Folds the size ratio to at least 1 for positive q, so doubling (q = 0.5) and halving (q = 2)
  // both give z = 2.
  const float z = q > 0.0f && q < 1.0f ? 1.0f / q : q;
  const float zoom = min + options.zoom_transition_time_baseline_usec() / z;
  const int32_t zoom_truncated =
      TruncAtMost(zoom, std::numeric_limits<int32_t>::max());
  *zoom_duration = std::min(std::max(zoom_truncated, *pan_duration), max);
}

// The new curve from A to D; continues the running curve `running` when
// given.
SpatialBezierCurve CenterCurve(
    const Vec2& a, const Vec2& d,
    const NonlinearRetargeterCalculatorOptions& options,
    const SpatialBezierCurve* running, float pan_ratio) {
  SpatialBezierCurve curve;
  curve.p0 = a;
  curve.p3 = d;
  const float ratio = options.control_point_offset_ratio();
  const float max_offset = options.max_control_point_offset();
  Vec2 o1;
  // Continuing a transition: a cubic's start tangent is 3(P1 - P0). So P1 = A plus the running
  // curve's tangent at s over 3, rescaled by pan_ratio (new pan duration over old) so the speed
  // carries over. The easing's E1 is taken the same way from the running easing's tangent at t.
  if (running != nullptr) {
    o1 = ComputeCubicBezierDerivative(running->p0, running->p1, running->p2,
                                      running->p3, running->s) *
         pan_ratio / 3.0f;
    curve.e1 = ComputeCubicBezierDerivative(Vec2::Zero(), running->e1,
                                            running->e2, Vec2::Ones(),
                                            running->t) *
               pan_ratio / 3.0f;
  } else {
    // A fresh curve bends P1 off the A->D line. The offset is D - A rotated by one radian, in a
    // direction chosen from the signs of the delta's components, scaled by
    // control_point_offset_ratio and capped at max_control_point_offset.
    const Vec2 delta = d - a;
    const float angle = (delta.y() < 0 && delta.x() > 0) ||
                                (delta.y() >= 0 && delta.x() < 0)
                            ? 1.0f
                            : -1.0f;
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    o1 = LimitLength(Vec2(delta.x() * c - delta.y() * s,
                          delta.x() * s + delta.y() * c) *
                         ratio,
                     max_offset);
    // A fresh curve starts with the configured pan easing.
    curve.e1 = Vec2(options.easing_pan().x1(), options.easing_pan().y1());
  }
  curve.p1 = a + o1;
  // P2 sits at D, pulled toward P1 by the same ratio and cap. Ratio 0 leaves P1 = A and P2 = D, a
  // straight segment.
  curve.p2 = d + LimitLength(ratio * (curve.p1 - d), max_offset);
  curve.e2 = Vec2(options.easing_pan().x2(), options.easing_pan().y2());
  return curve;
}

// Progress fraction at elapsed time `e` of a movement lasting `duration`;
// a movement of no duration is complete at once.
float Fraction(int64_t e, int32_t duration) {
  // A duration of zero or less returns 1 at e = 0 and 2 afterwards. The second loop step therefore
  // sees the movement as past its end.
  if (duration > 0) {
    return static_cast<float>(e) / static_cast<float>(duration);
  }
  return e == 0 ? 1.0f : 2.0f;
}

// The point of `curve` at easing parameter t; records t and s in it.
Vec2 PointAtEasingT(float t, SpatialBezierCurve& curve) {
  // t is the easing parameter solved for the time fraction. The eased progress s, the easing's y
  // at t, is the parameter of the spatial curve. Both are stored so CenterCurve can later continue
  // from this point.
  curve.t = t;
  curve.s = EasingY(curve.e1, curve.e2, t);
  const float s = curve.s;
  const float u = 1.0f - s;
  return u * u * u * curve.p0 + 3.0f * u * u * s * curve.p1 +
         3.0f * u * s * s * curve.p2 + s * s * s * curve.p3;
}

}  // namespace

Eigen::Vector2f SpatialBezierCurve::Evaluate(float x) {
  // Overwrites the curve's s and t with those of this evaluation.
  return PointAtEasingT(CubicBezierEasingTForX(e1, e2, x), *this);
}

absl::StatusOr<TransitionPath> ComputeTransitionPath(
    const Rect& from, const Rect& to,
    const NonlinearRetargeterCalculatorOptions& options,
    SpatialBezierCurve* current_curve, const transition_path_params& params,
    int32_t* pan_duration, int32_t* zoom_duration) {
  if (current_curve == nullptr) {
    return absl::InvalidArgumentError("current_curve cannot be null");
  }
  if (pan_duration == nullptr || zoom_duration == nullptr) {
    return absl::InvalidArgumentError("durations cannot be null");
  }
  // The frame period in microseconds; 30 fps gives 33333.33.
  const float step = (1.0f / params.frame_rate) * 1000000.0f;
  // Written with negations so a NaN frame rate fails. A period under 1 µs would truncate e + step
  // back to e and the loop would never advance.
  if (!(params.frame_rate > 0.0f) || !(step >= 1.0f) || !std::isfinite(step)) {
    return absl::InvalidArgumentError(
        "Frame rate must be positive and at most 1000000 per second");
  }

  const PolarRect f(from);
  const PolarRect t(to);
  // Durations are computed before the curve because the continuation ratios divide the new
  // durations by the running ones.
  if (options.use_coupled_transition_time()) {
    CoupledDurations(f, t, options, pan_duration, zoom_duration);
  } else {
    UncoupledDurations(f, t, options, pan_duration, zoom_duration);
  }

  Vec2 zoom_e1(options.easing_zoom().x1(), options.easing_zoom().y1());
  Vec2 zoom_e2(options.easing_zoom().x2(), options.easing_zoom().y2());
  if (params.in_transition) {
    // A running transition with no positive pan duration gives ratio 0, which makes the new P1 and
    // E1 start at A and the origin.
    const float pan_ratio =
        params.pan_duration_usec > 0
            ? static_cast<float>(*pan_duration) / params.pan_duration_usec
            : 0.0f;
    *current_curve =
        CenterCurve(f.center, t.center, options, current_curve, pan_ratio);
    const float zoom_ratio =
        params.zoom_duration_usec > 0
            ? static_cast<float>(*zoom_duration) / params.zoom_duration_usec
            : 0.0f;
    // The new zoom easing starts with slope 2·t·(1 - t)·zoom_ratio, placing E1 on the diagonal,
    // and ends at E2 = (1, 1). At t = 0.5 with equal durations, E1 is (0.5, 0.5).
    const float slope = 2.0f * params.zoom_easing_t *
                        (1.0f - params.zoom_easing_t) * zoom_ratio;
    zoom_e1 = Vec2(slope, slope);
    zoom_e2 = Vec2::Ones();
  } else {
    *current_curve = CenterCurve(f.center, t.center, options, nullptr, 0.0f);
  }

  // For a half diagonal r, r·cos and r·sin are the half width and half height, so the aspect ratio
  // follows from the angle.
  const float cos_a = std::cos(params.aspect_ratio_angle);
  const float sin_a = std::sin(params.aspect_ratio_angle);
  const float width = params.frame_width;
  const float height = params.frame_height;
  // The longer duration, at least 0. When both are zero or less, only e = 0 is interpolated.
  const int64_t longest = std::max({*pan_duration, *zoom_duration, 0});
  TransitionPath path;
  path.reserve(static_cast<size_t>(longest / step) + 3);
  // The bound lets e reach a value past the longer duration, where both fractions exceed 1 and the
  // target is appended.
  for (int64_t e = 0; e <= longest + static_cast<double>(step);
       e = static_cast<int64_t>(e + static_cast<double>(step))) {
    float fp = Fraction(e, *pan_duration);
    float fz = Fraction(e, *zoom_duration);
    // Once both movements are past their end, the exact target is appended with a state that has
    // no curve, and that final element ends the path.
    if (!(fp <= 1.0f) && !(fz <= 1.0f)) {
      path.emplace_back(to, transition_path_state{});
      break;
    }
    // Clamping holds a movement that has already finished at its end while the other one
    // continues.
    fp = std::clamp(fp, 0.0f, 1.0f);
    fz = std::clamp(fz, 0.0f, 1.0f);
    const auto [tp, tz] = CubicBezierEasingTsForX(
        EasingBisection(current_curve->e1, current_curve->e2, fp),
        EasingBisection(zoom_e1, zoom_e2, fz));
    // Also records tp and s in current_curve; the element copies the curve with these values.
    const Vec2 c = PointAtEasingT(tp, *current_curve);
    // The largest half diagonal that keeps a rectangle centred at c inside [0, width] x [0,
    // height]. It is the nearest side border over cos and the nearest top or bottom border over
    // sin.
    const float fit = std::min(std::min(width - c.x(), c.x()) / cos_a,
                               std::min(height - c.y(), c.y()) / sin_a);
    const float sz = EasingY(zoom_e1, zoom_e2, tz);
    // The half diagonal moves linearly between the two radii by the eased zoom progress sz, then
    // is capped to fit the frame.
    const float r = std::min((1.0f - sz) * f.radius + sz * t.radius, fit);
    Rect rect;
    // Truncation can leave a bound a pixel short of where it would otherwise land.
    rect.set_x_min(MathUtil::SaturatingTrunc(c.x() - r * cos_a));
    rect.set_x_max(MathUtil::SaturatingTrunc(c.x() + r * cos_a));
    rect.set_y_min(MathUtil::SaturatingTrunc(c.y() - r * sin_a));
    rect.set_y_max(MathUtil::SaturatingTrunc(c.y() + r * sin_a));
    path.emplace_back(std::move(rect),
                      transition_path_state{tz, *current_curve});
  }
  return path;
}

}  // namespace quillon
