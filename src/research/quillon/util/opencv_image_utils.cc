/*
 * Converts between PixelArray records, OpenCV matrices and JPEG thumbnails. ReadJpegSize first
 * vets JPEG input by walking its marker segments to the frame header, so non-JPEG or oversized
 * input is refused before OpenCV decodes anything. Jpeg2PixelArray then passes the decoded matrix
 * to CvMat2PixelArray. PixelArray2CvMat relies on HasAllPixels to bound every index it reads and
 * on TruncateLevel to turn float levels into bytes.
 */
#include "research/quillon/util/opencv_image_utils.h"

#include <cstdint>
#include <vector>

#include "base/logging.h"
#include "opencv2/core.hpp"
#include "opencv2/imgcodecs.hpp"

namespace quillon {
namespace {

struct ImageSize {
  int width = 0;
  int height = 0;
};

// The frame size from the start-of-frame segment of JPEG bytes; false when
// the bytes do not start a JPEG stream or end before that segment.
bool ReadJpegSize(absl::string_view bytes, ImageSize* size) {
  // Reads each byte as unsigned, so 0xFF compares and shifts as 255 rather than as a negative
  // char.
  const auto byte = [&bytes](size_t i) {
    return static_cast<uint8_t>(bytes[i]);
  };
  if (bytes.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return false;
  size_t pos = 2;
  while (pos < bytes.size()) {
    // Every segment must begin with a 0xFF marker prefix; anything else ends the scan with false.
    if (byte(pos) != 0xFF) return false;
    while (pos < bytes.size() && byte(pos) == 0xFF) ++pos;  // fill bytes
    if (pos >= bytes.size()) return false;
    const uint8_t marker = byte(pos++);
    // TEM and RST0 to RST7 carry no length field, so the scan moves straight on to the next
    // marker.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    // A second start of image, an end of image or a start of scan before any frame header leaves
    // no size to read from the header segments.
    if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA) return false;
    if (pos + 2 > bytes.size()) return false;
    // The big-endian length counts its own two bytes, so pos + length lands on the next marker. A
    // length below 2 could not move past the field and is refused.
    const size_t length = (size_t{byte(pos)} << 8) | byte(pos + 1);
    if (length < 2) return false;
    // Covers SOF0 to SOF15 but leaves out DHT (0xC4), JPG (0xC8) and DAC (0xCC), which share that
    // range.
    const bool start_of_frame = marker >= 0xC0 && marker <= 0xCF &&
                                marker != 0xC4 && marker != 0xC8 &&
                                marker != 0xCC;
    if (start_of_frame) {
      if (length < 7 || pos + 7 > bytes.size()) return false;
      // After the two length bytes and one precision byte come the 16-bit height and then the
      // width, both big-endian.
      size->height = (byte(pos + 3) << 8) | byte(pos + 4);
      size->width = (byte(pos + 5) << 8) | byte(pos + 6);
      return true;
    }
    pos += length;
  }
  return false;
}

// A colour level truncated to an integer and held to 0..255 (NaN gives 0).
uint8_t TruncateLevel(float value) {
  // Written as !(value > 0) so that NaN, for which every comparison is false, also gives 0.
  // Example: 30.9 gives 30, -5 gives 0 and 300 gives 255.
  if (!(value > 0)) return 0;
  if (value >= 255) return 255;
  return static_cast<uint8_t>(value);
}

}  // namespace

bool HasAllPixels(const PixelArray& array) {
  if (array.width() <= 0 || array.height() <= 0 || array.num_channels() <= 0) {
    return false;
  }
  // Width and height are each positive and below 2^31 here, so their 64-bit product cannot
  // overflow.
  const int64_t pixels = int64_t{array.width()} * array.height();
  // Dividing the value count, rather than multiplying by the channel count, avoids a second
  // product, and the floor only drops a partial pixel. Example: 6 values at 3 channels cover 2
  // pixels, short of the 4 a 2 x 2 array needs.
  return pixels <= array.values_size() / array.num_channels();
}

bool PixelArray2CvMat(const PixelArray& array, cv::Mat* mat) {
  CHECK(mat != nullptr);
  const int channels = array.num_channels();
  if ((channels != 1 && channels != 3) || !HasAllPixels(array)) return false;
  mat->create(array.height(), array.width(), CV_8UC3);
  for (int row = 0; row < array.height(); ++row) {
    cv::Vec3b* out = mat->ptr<cv::Vec3b>(row);
    for (int column = 0; column < array.width(); ++column) {
      // Computed in 64 bits so the offset cannot wrap; HasAllPixels has already shown that it
      // stays below values_size().
      const int64_t k = (int64_t{row} * array.width() + column) * channels;
      if (channels == 1) {
        const uint8_t grey = TruncateLevel(array.values(k));
        out[column] = cv::Vec3b(grey, grey, grey);
      } else {
        // cv::Vec3b is stored blue, green, red, so the array's blue value (k + 2) goes first.
        out[column] = cv::Vec3b(TruncateLevel(array.values(k + 2)),
                                TruncateLevel(array.values(k + 1)),
                                TruncateLevel(array.values(k)));
      }
    }
  }
  return true;
}

bool CvMat2PixelArray(const cv::Mat& mat, PixelArray* array) {
  CHECK(array != nullptr);
  const int channels = mat.channels();
  // Only 8-bit matrices can be read through uint8_t pointers, so any other depth is refused before
  // the array is touched.
  if (mat.depth() != CV_8U || (channels != 1 && channels != 3)) return false;
  array->set_num_channels(channels);
  array->set_width(mat.cols);
  array->set_height(mat.rows);
  array->clear_values();
  array->mutable_values()->Reserve(mat.rows * mat.cols * channels);
  for (int row = 0; row < mat.rows; ++row) {
    const uint8_t* in = mat.ptr<uint8_t>(row);
    for (int column = 0; column < mat.cols; ++column) {
      // Each row is fetched through ptr, so padded rows and submatrix strides are handled; within
      // a row the pixels are packed.
      const uint8_t* pixel = in + column * channels;
      if (channels == 1) {
        array->add_values(pixel[0]);
      } else {
        // Reverses OpenCV's blue, green, red order into the array's red, green, blue.
        array->add_values(pixel[2]);
        array->add_values(pixel[1]);
        array->add_values(pixel[0]);
      }
    }
  }
  return true;
}

bool Jpeg2CvMat(absl::string_view encoded, cv::Mat* mat) {
  CHECK(mat != nullptr);
  ImageSize size;
  // cv::Mat takes an int column count, hence the bound on size. Reading the frame header first
  // means an image whose declared side exceeds kMaxDecodedImageSide is never decoded at all.
  if (encoded.size() > static_cast<size_t>(INT32_MAX) ||
      !ReadJpegSize(encoded, &size) || size.width <= 0 || size.height <= 0 ||
      size.width > kMaxDecodedImageSide || size.height > kMaxDecodedImageSide) {
    return false;
  }
  // Wraps the caller's bytes without copying them; imdecode only reads its input.
  const cv::Mat bytes(1, static_cast<int>(encoded.size()), CV_8U,
                      const_cast<char*>(encoded.data()));
  cv::Mat decoded;
  try {
    // IMREAD_COLOR yields three 8-bit channels even for a grey JPEG.
    decoded = cv::imdecode(bytes, cv::IMREAD_COLOR);
  } catch (const cv::Exception& e) {
    LOG(WARNING) << "Thumbnail did not decode: " << e.what();
    return false;
  }
  // imdecode returns an empty matrix when it cannot decode the bytes. In every failure case mat is
  // left unassigned.
  if (decoded.empty()) return false;
  *mat = decoded;
  return true;
}

bool Jpeg2PixelArray(absl::string_view encoded, PixelArray* array) {
  CHECK(array != nullptr);
  cv::Mat mat;
  // Short-circuits, so array is untouched when decoding fails.
  return Jpeg2CvMat(encoded, &mat) && CvMat2PixelArray(mat, array);
}

}  // namespace quillon
