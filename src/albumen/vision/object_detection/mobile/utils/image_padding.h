// Repacking of images whose rows carry padding or whose pixels carry a
// fourth channel, into the packed layout SSD models read.
#ifndef ALBUMEN_VISION_OBJECT_DETECTION_MOBILE_UTILS_IMAGE_PADDING_H_
#define ALBUMEN_VISION_OBJECT_DETECTION_MOBILE_UTILS_IMAGE_PADDING_H_

#include <cstdint>
#include <vector>

#include "absl/status/status.h"

namespace mobile_ssd {

// OK when the layout is one RemovePadding accepts: positive sizes, 1, 3 or 4
// bytes per pixel and rows at least width * bytes_per_pixel long.
absl::Status CheckImageLayout(int width, int height, int bytes_per_pixel,
                              int bytes_per_row);

// True when the image must be repacked: 4 bytes per pixel, or rows longer
// than width * bytes_per_pixel. Requires a layout CheckImageLayout accepts.
bool HasPadding(int width, int height, int bytes_per_pixel, int bytes_per_row);

// The packed pixels: 1 channel for 1 byte per pixel, 3 otherwise (the fourth
// byte is dropped). Requires a layout CheckImageLayout accepts.
std::vector<uint8_t> RemovePadding(const uint8_t* data, int width, int height,
                                   int bytes_per_pixel, int bytes_per_row);

}  // namespace mobile_ssd

#endif  // ALBUMEN_VISION_OBJECT_DETECTION_MOBILE_UTILS_IMAGE_PADDING_H_
