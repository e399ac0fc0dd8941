#ifndef RESEARCH_QUILLON_UTIL_REGION_UTILS_H_
#define RESEARCH_QUILLON_UTIL_REGION_UTILS_H_

#include <cstdint>

#include "absl/status/status.h"
#include "research/quillon/proto/primitives.pb.h"
#include "vision/face/tessary/core/rect.pb.h"

namespace quillon {

// Geometry of integer pixel rectangles shared by detection, tracking and
// framing. A `Rect` covers the columns x_min..x_max and the rows y_min..y_max,
// both inclusive; it is valid when x_min <= x_max and y_min <= y_max.
// Stateless: every function may run on any thread at any time.
//
// Arithmetic is 32-bit with truncation toward zero, as crop windows depend on
// it; results that would overflow are clamped to the int32 range. Invalid
// rectangles never stop the process: the measures below log them and answer 0.
// `value` clamped to the int32 range.
int32_t ClampToInt32(int64_t value);

// A rectangle from 64-bit bounds, each clamped to the int32 range.
Rect MakeRect(int64_t x_min, int64_t x_max, int64_t y_min, int64_t y_max);

class RegionUtils {
 public:
  static bool IsValidRect(const Rect& rect);

  // x_max - x_min + 1 and y_max - y_min + 1; 0 for an invalid rectangle.
  static int32_t GetRectWidth(const Rect& rect);
  static int32_t GetRectHeight(const Rect& rect);
  // Width times height; 0 for an invalid rectangle.
  static float GetRectArea(const Rect& rect);

  // Pixels covered by both; 0 when they do not overlap or either is invalid.
  static int32_t GetIntersectingArea(const Rect& a, const Rect& b);
  // Area a + area b - intersecting area, in single precision.
  static float GetUnionArea(const Rect& a, const Rect& b);
  // Intersecting area over union area; 0 when the union is empty.
  static double GetIntersectionOverUnion(const Rect& a, const Rect& b);

  // Writes the intersection to `rect_ab` (required). INTERNAL when either
  // input is invalid (`rect_ab` unchanged); FAILED_PRECONDITION "Rectangles do
  // not overlap." when they are disjoint, with all four fields set to -1.
  static absl::Status IntersectRects(const Rect& rect_a, const Rect& rect_b,
                                     Rect* rect_ab);

  // Overlap of the y (x) ranges over their joint span, both measured as
  // differences of bounds without the +1: identical one-row rectangles give 0.
  static double GetVerticalOverlap(const Rect& a, const Rect& b);
  static double GetHorizontalOverlap(const Rect& a, const Rect& b);

  // Grows `rect` (required) to the aspect ratio target_width:target_height,
  // keeping its centre where it can and pushing it back inside the image. Sizes
  // here are differences of bounds and the far edge clamps to the image size
  // itself (exclusive bounds). With `at_least_target_size` the result is at
  // least the target size. Returns whether the result fits the image; it is
  // written even when it does not. Non-positive sizes or an invalid `rect` are
  // refused: false, `rect` unchanged.
  static bool RestoreAspectRatio(int32_t target_width, int32_t target_height,
                                 int32_t image_width, int32_t image_height,
                                 bool at_least_target_size, Rect* rect);

  // Writes `rect` clamped to the image into `trimmed_box` (required). Returns
  // OUT_OF_RANGE "Input Rect not in image bounds." when `rect` lies wholly
  // outside the image; the clamped box is written either way.
  static absl::Status TrimBoundingBox(int32_t image_width,
                                      int32_t image_height, const Rect& rect,
                                      Rect* trimmed_box);

  // Moves `rect` (required) by dx, dy.
  static void Translate(int32_t dx, int32_t dy, Rect* rect);

  // Distance between the centres, x divided by max(width, 1) and y by
  // max(height, 1).
  static double ComputeNormalizedCenterDistance(const Rect& a, const Rect& b,
                                                double width, double height);

  // The largest rectangle of aspect ratio aspect_x:aspect_y that fits an
  // image_width x image_height frame, centred in it. An empty rectangle
  // (x_max = x_min - 1) when a size or an aspect is not positive.
  static Rect GetCenteringFullCrop(int32_t image_width, int32_t image_height,
                                   int32_t aspect_x, int32_t aspect_y);

  // The same rectangle in the face-analysis records' type, and back.
  static Rect TessaryRectToQuillonRect(
      const vision_face_tessary_core::Rect& rect);
  static vision_face_tessary_core::Rect QuillonRectToTessaryRect(
      const Rect& rect);
};

}  // namespace quillon

#endif  // RESEARCH_QUILLON_UTIL_REGION_UTILS_H_
