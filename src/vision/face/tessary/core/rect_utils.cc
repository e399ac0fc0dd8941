/*
 * Computes sizes and overlap of rectangles with inclusive bounds, where each extent is max - min +
 * 1. The overlap is the intersection of the two x ranges times that of the two y ranges.
 * ComputeOverlapRatio divides the overlap by the union's area.
 */
#include "vision/face/tessary/core/rect_utils.h"

#include <algorithm>

namespace vision_face_tessary_core {
namespace rect_utils {

int GetLargestDimension(const Rect& r) {
  return std::max(r.x_max() - r.x_min() + 1, r.y_max() - r.y_min() + 1);
}

int GetArea(const Rect& r) {
  return (r.x_max() - r.x_min() + 1) * (r.y_max() - r.y_min() + 1);
}

int ComputeOverlapArea(const Rect& a, const Rect& b) {
  const int x0 = std::max(a.x_min(), b.x_min());
  const int x1 = std::min(a.x_max(), b.x_max());
  const int y0 = std::max(a.y_min(), b.y_min());
  const int y1 = std::min(a.y_max(), b.y_max());
  // Separate ranges give 0 instead of a product of negative or zero extents.
  if (x1 < x0 || y1 < y0) return 0;
  return (x1 - x0 + 1) * (y1 - y0 + 1);
}

float ComputeOverlapRatio(const Rect& a, const Rect& b) {
  const int overlap = ComputeOverlapArea(a, b);
  // The union is the sum of the areas minus the overlap. For 10x10 boxes offset by 5 in both axes,
  // that is 25 / (100 + 100 - 25) = 25 / 175.
  return static_cast<float>(overlap) /
         static_cast<float>(GetArea(a) + GetArea(b) - overlap);
}

}  // namespace rect_utils
}  // namespace vision_face_tessary_core
