/*
 * Stops at the first failing call: a failed ProcessFrame or Wait skips the tick and returns false.
 */
#include "tools/demo/frame_feeder.h"

namespace demo {

bool FeedFrame(lumo::AutoFramingLumo& lumo, int64_t timestamp,
               const uint8_t* pixels, int32_t stride) {
  if (pixels != nullptr &&
      !(lumo.ProcessFrame(timestamp, pixels, stride) && lumo.Wait())) {
    return false;
  }
  return lumo.NotifyFrame(timestamp);
}

}  // namespace demo
