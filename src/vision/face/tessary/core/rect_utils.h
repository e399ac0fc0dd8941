// Geometry of face-analysis rectangles. Bounds are inclusive: a box from
// x_min to x_max covers x_max - x_min + 1 columns.
#ifndef VISION_FACE_TESSARY_CORE_RECT_UTILS_H_
#define VISION_FACE_TESSARY_CORE_RECT_UTILS_H_

#include "vision/face/tessary/core/rect.pb.h"

namespace vision_face_tessary_core {
namespace rect_utils {

// The larger of the box's width and height.
int GetLargestDimension(const Rect& r);
int GetArea(const Rect& r);
// Pixels the two boxes share; 0 when they do not meet.
int ComputeOverlapArea(const Rect& a, const Rect& b);
// Shared pixels over the union's pixels.
float ComputeOverlapRatio(const Rect& a, const Rect& b);

}  // namespace rect_utils
}  // namespace vision_face_tessary_core

#endif  // VISION_FACE_TESSARY_CORE_RECT_UTILS_H_
