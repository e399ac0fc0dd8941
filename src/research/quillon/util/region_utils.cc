/*
 * Integer rectangle geometry on `Rect` protos: sizes, areas, intersections, overlap ratios,
 * aspect-ratio growth, trimming, translation and centred crops. Intermediates are computed in
 * int64 or double and narrowed through ClampToInt32, MakeRect or TruncateToInt32, so results
 * saturate at the int32 range instead of wrapping. Width, height, area and RestoreAspectRatio send
 * invalid rectangles through ReportIfInvalid, which logs them and makes the caller answer 0 or
 * false. GetIntersectingArea builds on IntersectRects and GetRectArea, and the union and IoU build
 * on those with inclusive bounds; RestoreAspectRatio and the overlap ratios use bound differences
 * without the +1.
 */
#include "research/quillon/util/region_utils.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/logging.h"
#include "util/task/status_macros.h"

namespace quillon {

// Saturates instead of wrapping: 3000000000 becomes 2147483647 and -3000000000 becomes
// -2147483648.
int32_t ClampToInt32(int64_t value) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                          std::numeric_limits<int32_t>::max()));
}

Rect MakeRect(int64_t x_min, int64_t x_max, int64_t y_min, int64_t y_max) {
  Rect rect;
  rect.set_x_min(ClampToInt32(x_min));
  rect.set_x_max(ClampToInt32(x_max));
  rect.set_y_min(ClampToInt32(y_min));
  rect.set_y_max(ClampToInt32(y_max));
  return rect;
}

namespace {

// Truncates toward zero; NaN gives 0.
int32_t TruncateToInt32(double value) {
  // NaN has to be caught first: std::clamp passes it through unchanged, and converting it to int32
  // is undefined.
  if (std::isnan(value)) return 0;
  // Truncating before clamping rounds toward zero, so 112.5 gives 112 and -0.7 gives 0; 1000 *
  // kMax saturates to kMax.
  return static_cast<int32_t>(std::clamp<double>(
      std::trunc(value), std::numeric_limits<int32_t>::min(),
      std::numeric_limits<int32_t>::max()));
}

// Returns true, after an error log limited to one every 30 seconds here, when `rect` is inverted;
// callers then answer 0 or false.
bool ReportIfInvalid(const Rect& rect) {
  if (RegionUtils::IsValidRect(rect)) return false;
  LOG_EVERY_N_SEC(ERROR, 30) << "Invalid rectangle: " << rect.ShortDebugString();
  return true;
}

// Overlap of the ranges [a_min, a_max] and [b_min, b_max] over their span.
double RangeOverlap(int64_t a_min, int64_t a_max, int64_t b_min,
                    int64_t b_max) {
  // Plain bound differences: [0,10] and [5,20] overlap by 10-5=5 over a span of 20-0=20, giving
  // 0.25; touching [0,4] and [4,9] give 0/9 = 0.
  const int64_t overlap = std::min(a_max, b_max) - std::max(a_min, b_min);
  if (overlap < 0) return 0;
  const int64_t span = std::max(a_max, b_max) - std::min(a_min, b_min);
  // Two identical single-point ranges have span 0 and answer 0 instead of dividing 0 by 0.
  if (span == 0) return 0;
  return static_cast<double>(overlap) / static_cast<double>(span);
}

// One axis of RestoreAspectRatio: places a range of new length `length`
// around [*lo, *hi] grown by half the growth on each side, inside [0, limit].
void PlaceRange(int64_t length, int64_t old_length, int64_t limit, int32_t* lo,
                int32_t* hi) {
  // Half the growth, truncated toward zero, so an odd growth puts the extra unit on the high side:
  // 70 to 177 moves lo by 53 and hi by 54.
  const int64_t d = (length - old_length) / 2;
  // Crossing 0 pins the range to [0, length]; otherwise passing `limit` pins it to [limit-length,
  // limit], with the far edge equal to `limit`. E.g. [1200,1270] grown to 177 in 1280: 1270+53 >
  // 1280, so [1103,1280].
  if (*lo - d < 0) {
    *lo = 0;
    *hi = ClampToInt32(length);
  } else if (*hi + d > limit) {
    *hi = ClampToInt32(limit);
    *lo = ClampToInt32(limit - length);
  } else {
    // hi is set from lo so the length is exact even though d was rounded.
    const int64_t start = *lo - d;
    *lo = ClampToInt32(start);
    *hi = ClampToInt32(start + length);
  }
}

}  // namespace

bool RegionUtils::IsValidRect(const Rect& rect) {
  return rect.x_min() <= rect.x_max() && rect.y_min() <= rect.y_max();
}

int32_t RegionUtils::GetRectWidth(const Rect& rect) {
  if (ReportIfInvalid(rect)) return 0;
  // int64 keeps kMin..kMax at 2^32 before it clamps to kMax.
  return ClampToInt32(int64_t{rect.x_max()} - rect.x_min() + 1);
}

int32_t RegionUtils::GetRectHeight(const Rect& rect) {
  if (ReportIfInvalid(rect)) return 0;
  return ClampToInt32(int64_t{rect.y_max()} - rect.y_min() + 1);
}

float RegionUtils::GetRectArea(const Rect& rect) {
  if (ReportIfInvalid(rect)) return 0;
  const int64_t width = int64_t{rect.x_max()} - rect.x_min() + 1;
  const int64_t height = int64_t{rect.y_max()} - rect.y_min() + 1;
  // The int64 product is converted to float, which represents integers exactly only up to 2^24.
  return static_cast<float>(width * height);
}

int32_t RegionUtils::GetIntersectingArea(const Rect& a, const Rect& b) {
  const int32_t lo_x = std::max(a.x_min(), b.x_min());
  const int32_t hi_x = std::min(a.x_max(), b.x_max());
  const int32_t lo_y = std::max(a.y_min(), b.y_min());
  const int32_t hi_y = std::min(a.y_max(), b.y_max());
  // Disjoint ranges answer 0 before IntersectRects runs; an inverted rectangle always lands here
  // too, since lo_x >= a.x_min > a.x_max >= hi_x.
  if (lo_x > hi_x || lo_y > hi_y) return 0;
  Rect intersection;
  if (!IntersectRects(a, b, &intersection).ok()) return 0;
  // A float area above 2147483647 saturates when truncated.
  return TruncateToInt32(GetRectArea(intersection));
}

float RegionUtils::GetUnionArea(const Rect& a, const Rect& b) {
  // Example: [0,9]x[0,9] and [9,19]x[0,9] give 100 + 110 - 10 = 200.
  return (GetRectArea(a) + GetRectArea(b)) -
         static_cast<float>(GetIntersectingArea(a, b));
}

double RegionUtils::GetIntersectionOverUnion(const Rect& a, const Rect& b) {
  const float union_area = GetUnionArea(a, b);
  // Only two invalid rectangles give an empty union, since any valid one has area at least 1.
  if (union_area == 0) return 0;
  // Divided in float and widened on return: 10 / 200 = 0.05.
  return static_cast<float>(GetIntersectingArea(a, b)) / union_area;
}

absl::Status RegionUtils::IntersectRects(const Rect& rect_a, const Rect& rect_b,
                                         Rect* rect_ab) {
  // A null output crashes; invalid inputs instead return INTERNAL through RET_CHECK, rect_a
  // checked first, leaving *rect_ab untouched.
  CHECK(rect_ab != nullptr);
  RET_CHECK(IsValidRect(rect_a))
      << "Invalid rectangle: " << rect_a.ShortDebugString();
  RET_CHECK(IsValidRect(rect_b))
      << "Invalid rectangle: " << rect_b.ShortDebugString();
  // Inclusive bounds: a shared edge overlaps, e.g. y [0,9] and [9,20] give the single row 9..9.
  if (rect_a.x_max() >= rect_b.x_min() && rect_a.x_min() <= rect_b.x_max() &&
      rect_a.y_max() >= rect_b.y_min() && rect_a.y_min() <= rect_b.y_max()) {
    *rect_ab = MakeRect(std::max(rect_a.x_min(), rect_b.x_min()),
                        std::min(rect_a.x_max(), rect_b.x_max()),
                        std::max(rect_a.y_min(), rect_b.y_min()),
                        std::min(rect_a.y_max(), rect_b.y_max()));
    return absl::OkStatus();
  }
  *rect_ab = MakeRect(-1, -1, -1, -1);
  return absl::FailedPreconditionError("Rectangles do not overlap.");
}

double RegionUtils::GetVerticalOverlap(const Rect& a, const Rect& b) {
  return RangeOverlap(a.y_min(), a.y_max(), b.y_min(), b.y_max());
}

double RegionUtils::GetHorizontalOverlap(const Rect& a, const Rect& b) {
  return RangeOverlap(a.x_min(), a.x_max(), b.x_min(), b.x_max());
}

bool RegionUtils::RestoreAspectRatio(int32_t target_width,
                                     int32_t target_height, int32_t image_width,
                                     int32_t image_height,
                                     bool at_least_target_size, Rect* rect) {
  CHECK(rect != nullptr);
  if (target_width <= 0 || target_height <= 0 || image_width <= 0 ||
      image_height <= 0) {
    LOG(ERROR) << "Cannot restore the aspect ratio " << target_width << ":"
               << target_height << " in a " << image_width << "x"
               << image_height << " image.";
    return false;
  }
  // Sizes here are bound differences: [100,300] x [100,200] gives w=200, h=100.
  if (ReportIfInvalid(*rect)) return false;
  const int64_t w = int64_t{rect->x_max()} - rect->x_min();
  const int64_t h = int64_t{rect->y_max()} - rect->y_min();
  // h = 0 makes r infinite (a single row, so grown in height) or NaN when w is 0 too; NaN fails
  // both comparisons, leaving a single pixel as is.
  const double r = static_cast<double>(w) / static_cast<double>(h);
  const double aspect =
      static_cast<double>(target_width) / static_cast<double>(target_height);
  int64_t new_w = w;
  int64_t new_h = h;
  // Too wide keeps w: 200 / (16/9) = 112.5 truncates to 112. Too narrow keeps h: 180 * 16/9 gives
  // 320.
  if (r > aspect) {
    new_h = TruncateToInt32(static_cast<double>(w) / aspect);
  } else if (r < aspect) {
    new_w = TruncateToInt32(static_cast<double>(h) * aspect);
  }
  // Each side is raised separately after the ratio step: 200x112 with a 640x360 target becomes
  // 640x360.
  if (at_least_target_size) {
    new_w = std::max<int64_t>(new_w, target_width);
    new_h = std::max<int64_t>(new_h, target_height);
  }
  int32_t x_min = rect->x_min(), x_max = rect->x_max();
  int32_t y_min = rect->y_min(), y_max = rect->y_max();
  // Both axes are placed from the original bounds and written back only afterwards.
  PlaceRange(new_w, w, image_width, &x_min, &x_max);
  PlaceRange(new_h, h, image_height, &y_min, &y_max);
  rect->set_x_min(x_min);
  rect->set_x_max(x_max);
  rect->set_y_min(y_min);
  rect->set_y_max(y_max);
  // Fit is judged on the new sizes: height 80 in a 50-row image is still placed at [0,80] but
  // returns false.
  return new_w <= image_width && new_h <= image_height;
}

absl::Status RegionUtils::TrimBoundingBox(int32_t image_width,
                                          int32_t image_height,
                                          const Rect& rect, Rect* trimmed_box) {
  CHECK(trimmed_box != nullptr);
  // Inclusive image bounds 0..size-1, unlike RestoreAspectRatio, whose far edge is the size
  // itself.
  const int64_t x_limit = int64_t{image_width} - 1;
  const int64_t y_limit = int64_t{image_height} - 1;
  const auto trim = [](int64_t value, int64_t limit) {
    return std::min<int64_t>(std::max<int64_t>(value, 0), limit);
  };
  const Rect image = MakeRect(0, x_limit, 0, y_limit);
  // Measured on the untrimmed rect, because clamping would turn a wholly outside box such as x
  // 700..800 in a 640-wide image into the nonempty 639..639.
  const int32_t overlap = GetIntersectingArea(rect, image);
  *trimmed_box =
      MakeRect(trim(rect.x_min(), x_limit), trim(rect.x_max(), x_limit),
               trim(rect.y_min(), y_limit), trim(rect.y_max(), y_limit));
  if (overlap == 0) {
    return absl::OutOfRangeError("Input Rect not in image bounds.");
  }
  return absl::OkStatus();
}

// Sums are formed in int64 and each bound saturates: kMax-1 + 5 gives kMax.
void RegionUtils::Translate(int32_t dx, int32_t dy, Rect* rect) {
  CHECK(rect != nullptr);
  *rect = MakeRect(int64_t{rect->x_min()} + dx, int64_t{rect->x_max()} + dx,
                   int64_t{rect->y_min()} + dy, int64_t{rect->y_max()} + dy);
}

double RegionUtils::ComputeNormalizedCenterDistance(const Rect& a,
                                                    const Rect& b,
                                                    double width,
                                                    double height) {
  const auto center = [](int32_t lo, int32_t hi) {
    // The sum is formed in int64 so kMax + kMax does not wrap; [0,9] centres at 4.5.
    return static_cast<double>(int64_t{lo} + hi) * 0.5;
  };
  // Sizes below 1 count as 1, so a width of 0.5 divides by 1.
  const double dx = (center(b.x_min(), b.x_max()) - center(a.x_min(), a.x_max())) /
                    std::max(width, 1.0);
  const double dy = (center(b.y_min(), b.y_max()) - center(a.y_min(), a.y_max())) /
                    std::max(height, 1.0);
  return std::sqrt(dx * dx + dy * dy);
}

Rect RegionUtils::GetCenteringFullCrop(int32_t image_width,
                                       int32_t image_height, int32_t aspect_x,
                                       int32_t aspect_y) {
  if (image_width <= 0 || image_height <= 0 || aspect_x <= 0 ||
      aspect_y <= 0) {
    LOG(ERROR) << "No " << aspect_x << ":" << aspect_y << " crop fits a "
               << image_width << "x" << image_height << " image.";
    // x 0..-1 is inverted, so IsValidRect rejects it and GetRectWidth reports 0.
    return MakeRect(0, -1, 0, -1);
  }
  int64_t crop_width = image_width;
  int64_t crop_height = image_height;
  // Compares the ratios by cross multiplication in int64: 1280x720 at 4:3 compares 3840 with 2880,
  // so the height stays 720 and the width becomes 720*4/3 = 960.
  if (int64_t{image_width} * aspect_y < int64_t{image_height} * aspect_x) {
    // Full width with the height scaled and truncated: 720 at 16:9 gives 720*9/16 = 405.
    crop_height = int64_t{image_width} * aspect_y / aspect_x;
  } else {
    crop_width = int64_t{image_height} * aspect_x / aspect_y;
  }
  // Centring rounds down: (1280 - 960) / 2 = 160, giving x 160..1119.
  const int64_t x_min = (image_width - crop_width) / 2;
  const int64_t y_min = (image_height - crop_height) / 2;
  return MakeRect(x_min, x_min + crop_width - 1, y_min,
                  y_min + crop_height - 1);
}

Rect RegionUtils::TessaryRectToQuillonRect(
    const vision_face_tessary_core::Rect& rect) {
  // Bounds pass through MakeRect, so values outside int32 are clamped.
  return MakeRect(rect.x_min(), rect.x_max(), rect.y_min(), rect.y_max());
}

vision_face_tessary_core::Rect RegionUtils::QuillonRectToTessaryRect(
    const Rect& rect) {
  vision_face_tessary_core::Rect tessary;
  // Copied as is; an inverted rectangle stays inverted.
  tessary.set_x_min(rect.x_min());
  tessary.set_x_max(rect.x_max());
  tessary.set_y_min(rect.y_min());
  tessary.set_y_max(rect.y_max());
  return tessary;
}

}  // namespace quillon
