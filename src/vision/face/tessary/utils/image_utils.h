// Resizing and channel conversion of detection images for a model input.
#ifndef VISION_FACE_TESSARY_UTILS_IMAGE_UTILS_H_
#define VISION_FACE_TESSARY_UTILS_IMAGE_UTILS_H_

#include "absl/status/statusor.h"
#include "opencv2/core.hpp"

namespace vision_face_tessary_utils {

// `image` (8-bit gray, RGB or RGBA) at width x height with `channels` (1 or
// 3): bilinear resize when the size differs, then RGB to gray (with the
// weights of RGB order), gray to RGB or RGBA to RGB as needed. An image that
// needs nothing is returned as is, sharing its pixels. INVALID_ARGUMENT for
// other channel counts or pixel types.
absl::StatusOr<cv::Mat> ResizeAndColorConvertMat(const cv::Mat& image, int width,
                                                 int height, int channels);

// The same with the resized and the converted pixels written to `*resized`
// and `*converted` (neither null), whose allocations are reused when they
// already have the size and type, so a caller that keeps them allocates
// nothing per image. The result views `image`, `*resized` or `*converted`,
// so the next call may overwrite it.
absl::StatusOr<cv::Mat> ResizeAndColorConvertMat(const cv::Mat& image, int width,
                                                 int height, int channels,
                                                 cv::Mat* resized,
                                                 cv::Mat* converted);

}  // namespace vision_face_tessary_utils

#endif  // VISION_FACE_TESSARY_UTILS_IMAGE_UTILS_H_
