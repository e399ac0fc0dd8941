#ifndef KORVEL_FRAMEWORK_FORMATS_IMAGE_FRAME_OPENCV_H_
#define KORVEL_FRAMEWORK_FORMATS_IMAGE_FRAME_OPENCV_H_

// OpenCV views of image frames.

#include "korvel/framework/formats/image_frame.h"
#include "opencv2/core/mat.hpp"

namespace korvel {
namespace formats {

// An OpenCV matrix header of Height() rows and Width() columns over the
// frame's pixels, without copying them; the frame must outlive the view.
// Elements have the frame's channels and a depth by format: 16-bit unsigned
// for GRAY16, YCBCR420P10, SRGB48 and SRGBA64, 32-bit float for VEC32F1 and
// VEC32F2, else 8-bit unsigned. The view's row step is the frame's width
// step. A format without fixed channels is fatal.
cv::Mat MatViewX(const ImageFrame* image);

}  // namespace formats
}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_FORMATS_IMAGE_FRAME_OPENCV_H_
