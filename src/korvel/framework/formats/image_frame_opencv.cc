/*
 * Builds OpenCV matrix headers that alias an ImageFrame's pixels without copying them. The element
 * type combines the frame's channel count with a depth chosen by DepthOf, and the row step is
 * passed explicitly only when the frame has padding.
 */
#include "korvel/framework/formats/image_frame_opencv.h"

#include <cstdint>

#include "opencv2/core/hal/interface.h"

namespace korvel {
namespace formats {
namespace {

int DepthOf(ostrel::ImageFormat::Format format) {
  switch (format) {
    case ostrel::ImageFormat::GRAY16:
    case ostrel::ImageFormat::YCBCR420P10:
    case ostrel::ImageFormat::SRGB48:
    case ostrel::ImageFormat::SRGBA64:
      return CV_16U;
    case ostrel::ImageFormat::VEC32F1:
    case ostrel::ImageFormat::VEC32F2:
      return CV_32F;
    default:
      return CV_8U;
  }
}

}  // namespace

cv::Mat MatViewX(const ImageFrame* image) {
  const int channels = image->NumberOfChannels();
  const int type = CV_MAKETYPE(DepthOf(image->Format()), channels);
  const int64_t packed_step =
      static_cast<int64_t>(image->Width()) * channels * image->ByteDepth();
  // Packed rows use AUTO_STEP so OpenCV derives the step itself. An SRGB frame 4 wide at alignment
  // 1 (12-byte rows) takes this path; a 3-wide GRAY8 frame with step 5 gets an explicit step of 5.
  const size_t step = image->WidthStep() == packed_step
                          ? cv::Mat::AUTO_STEP
                          : static_cast<size_t>(image->WidthStep());
  // The view is read through; the frame's pixels are not changed by it.
  return cv::Mat(image->Height(), image->Width(), type,
                 const_cast<uint8_t*>(image->PixelData()), step);
}

}  // namespace formats
}  // namespace korvel
