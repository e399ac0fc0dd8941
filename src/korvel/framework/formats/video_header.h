#ifndef KORVEL_FRAMEWORK_FORMATS_VIDEO_HEADER_H_
#define KORVEL_FRAMEWORK_FORMATS_VIDEO_HEADER_H_

// Describes a video stream once, in a header packet. A plain value.

#include <cstdint>

#include "korvel/framework/formats/image_format.pb.h"

namespace korvel {

struct VideoHeader {
  ostrel::ImageFormat::Format format = ostrel::ImageFormat::UNKNOWN;
  // Frame size in pixels.
  int32_t width = 0;
  int32_t height = 0;
  // Kept for layout; always 0.
  int32_t reserved = 0;
  // Frames per second.
  double frame_rate = 0.0;
};

}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_FORMATS_VIDEO_HEADER_H_
