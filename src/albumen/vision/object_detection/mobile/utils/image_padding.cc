/*
 * Validates a raw pixel buffer's layout and repacks it row by row into a tightly packed byte
 * vector. Grey images keep 1 channel; other images keep the first 3 bytes of each pixel.
 * HasPadding and RemovePadding abort through CHECK_OK on any layout CheckImageLayout refuses, so
 * callers wanting an error status must call CheckImageLayout first.
 */
#include "albumen/vision/object_detection/mobile/utils/image_padding.h"

#include "absl/strings/str_cat.h"
#include "base/logging.h"

namespace mobile_ssd {

absl::Status CheckImageLayout(int width, int height, int bytes_per_pixel,
                              int bytes_per_row) {
  if (width <= 0 || height <= 0) {
    return absl::InvalidArgumentError(
        absl::StrCat("Invalid image size ", width, "x", height));
  }
  if (bytes_per_pixel != 1 && bytes_per_pixel != 3 && bytes_per_pixel != 4) {
    return absl::InvalidArgumentError(
        absl::StrCat("Unsupported bytes per pixel: ", bytes_per_pixel));
  }
  // Multiplied in 64 bits so a huge width cannot overflow int and slip past the check.
  if (static_cast<int64_t>(width) * bytes_per_pixel > bytes_per_row) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Row of ", bytes_per_row, " bytes is shorter than ", width,
        " pixels of ", bytes_per_pixel, " bytes"));
  }
  return absl::OkStatus();
}

bool HasPadding(int width, int height, int bytes_per_pixel, int bytes_per_row) {
  CHECK_OK(CheckImageLayout(width, height, bytes_per_pixel, bytes_per_row));
  // Four bytes per pixel always needs repacking, even with tight rows, because the fourth byte is
  // dropped; width 2 with a row of 8 bytes gives true.
  return bytes_per_pixel == 4 || bytes_per_row > width * bytes_per_pixel;
}

std::vector<uint8_t> RemovePadding(const uint8_t* data, int width, int height,
                                   int bytes_per_pixel, int bytes_per_row) {
  CHECK_OK(CheckImageLayout(width, height, bytes_per_pixel, bytes_per_row));
  // Three- and four-byte pixels both pack to 3 channels.
  const int channels = bytes_per_pixel == 1 ? 1 : 3;
  std::vector<uint8_t> packed(static_cast<size_t>(width) * height * channels);
  uint8_t* out = packed.data();
  for (int r = 0; r < height; ++r) {
    // Each row starts at a multiple of bytes_per_row, so any gap at the end of a row is skipped.
    const uint8_t* row = data + static_cast<size_t>(r) * bytes_per_row;
    for (int c = 0; c < width; ++c) {
      const uint8_t* pixel = row + c * bytes_per_pixel;
      for (int k = 0; k < channels; ++k) *out++ = pixel[k];
    }
  }
  return packed;
}

}  // namespace mobile_ssd
