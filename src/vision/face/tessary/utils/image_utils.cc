/*
 * Prepares an 8-bit image for a model input. It checks the target channel count and pixel type,
 * resizes bilinearly only when the size differs, and converts color only when the channel counts
 * differ. The short overload passes local scratch Mats to the buffered one.
 */
#include "vision/face/tessary/utils/image_utils.h"

#include "absl/strings/str_cat.h"
#include "opencv2/imgproc.hpp"

namespace vision_face_tessary_utils {

absl::StatusOr<cv::Mat> ResizeAndColorConvertMat(const cv::Mat& image, int width,
                                                 int height, int channels) {
  // Locals suffice because cv::Mat shares reference-counted pixel data, so the returned Mat keeps
  // its pixels after these go out of scope.
  cv::Mat resized;
  cv::Mat converted;
  return ResizeAndColorConvertMat(image, width, height, channels, &resized,
                                  &converted);
}

absl::StatusOr<cv::Mat> ResizeAndColorConvertMat(const cv::Mat& image, int width,
                                                 int height, int channels,
                                                 cv::Mat* resized,
                                                 cv::Mat* converted) {
  if (channels != 1 && channels != 3) {
    return absl::InvalidArgumentError(
        absl::StrCat("Unsupported detector depth: ", channels));
  }
  const int type = image.type();
  if (type != CV_8UC1 && type != CV_8UC3 && type != CV_8UC4) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Unsupported combination of pixel data type and target channels. Pixel "
        "data type = ", type, ", Target channels = ", channels));
  }
  // Copies only the header; the pixels stay shared with `image`.
  cv::Mat sized = image;
  if (image.cols != width || image.rows != height) {
    // The output goes into *resized, so a caller's buffer of matching size and type is reused.
    cv::resize(image, *resized, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
    sized = *resized;
  }
  if (channels == 1) {
    if (type == CV_8UC1) return sized;
    // Only 3- or 4-channel input reaches here, so anything other than CV_8UC3 is treated as RGBA.
    cv::cvtColor(sized, *converted, type == CV_8UC3 ? cv::COLOR_RGB2GRAY : cv::COLOR_RGBA2GRAY);
    return *converted;
  }
  if (type == CV_8UC3) return sized;
  // Only 1- or 4-channel input reaches here, so anything other than CV_8UC1 is treated as RGBA.
  cv::cvtColor(sized, *converted, type == CV_8UC1 ? cv::COLOR_GRAY2RGB : cv::COLOR_RGBA2RGB);
  return *converted;
}

}  // namespace vision_face_tessary_utils
