// Conversions between the records' pixel arrays, OpenCV matrices and encoded
// thumbnails. A `PixelArray` is row-major with the channels of one pixel
// adjacent (red, green, blue), levels 0 to 255 held as floats; matrices are
// 8-bit, three channels in blue, green, red order. Each call returns true on
// success; output pointers are required. Pure functions; any thread.
#ifndef RESEARCH_QUILLON_UTIL_OPENCV_IMAGE_UTILS_H_
#define RESEARCH_QUILLON_UTIL_OPENCV_IMAGE_UTILS_H_

#include "absl/strings/string_view.h"
#include "opencv2/core/mat.hpp"
#include "research/quillon/proto/primitives.pb.h"

namespace quillon {

// The largest width and height of an encoded thumbnail that is decoded.
inline constexpr int kMaxDecodedImageSide = 4096;

// Whether the array declares a positive width, height and channel count and
// holds at least every value they declare. Each factor is checked first and
// the product of the three is never formed, so no size can overflow into a
// small one.
bool HasAllPixels(const PixelArray& array);

// A height x width three-channel matrix from a one-channel (grey copied to
// all three) or three-channel array, each level truncated and held to 0..255.
// False for another channel count or an array that fails HasAllPixels.
bool PixelArray2CvMat(const PixelArray& array, cv::Mat* mat);

// An array of the matrix's size and channel count: grey levels as they are,
// three channels as red, green, blue. False for a matrix that is not 8-bit
// with one or three channels.
bool CvMat2PixelArray(const cv::Mat& mat, PixelArray* array);

// Decodes JPEG bytes into a three-channel matrix. False, `mat` unchanged,
// for bytes that are not a JPEG image, that do not decode, or whose width or
// height exceeds kMaxDecodedImageSide.
bool Jpeg2CvMat(absl::string_view encoded, cv::Mat* mat);

// Jpeg2CvMat, then CvMat2PixelArray.
bool Jpeg2PixelArray(absl::string_view encoded, PixelArray* array);

}  // namespace quillon

#endif  // RESEARCH_QUILLON_UTIL_OPENCV_IMAGE_UTILS_H_
