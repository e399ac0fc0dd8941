#ifndef TOOLS_DEMO_FRAME_FEEDER_H_
#define TOOLS_DEMO_FRAME_FEEDER_H_

#include <cstdint>

#include "camera/lib/auto_framing/auto_framing_lumo.h"

namespace demo {

// Hands one frame of recorded video to the library, paced so that its crop
// window follows the people in it although the video is pushed faster than
// it plays: the frame's detection image, when it has one, then a `Wait`
// (the pipeline has framed the image, and no longer borrows its pixels),
// then the frame's tick. `pixels` is null for a frame without a detection
// image; otherwise its rows are `stride` bytes apart, and it may be reused
// once the call has returned. False after a failed call, which the library
// has logged.
bool FeedFrame(lumo::AutoFramingLumo& lumo, int64_t timestamp,
               const uint8_t* pixels, int32_t stride);

}  // namespace demo

#endif  // TOOLS_DEMO_FRAME_FEEDER_H_
