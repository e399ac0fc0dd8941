#ifndef TOOLS_DEMO_CROP_RECORDER_H_
#define TOOLS_DEMO_CROP_RECORDER_H_

#include <cstdint>
#include <map>
#include <mutex>

#include "camera/lib/auto_framing/auto_framing_lumo.h"

namespace demo {

// An inclusive pixel box.
struct Box {
  int32_t x_min = 0;
  int32_t y_min = 0;
  int32_t x_max = 0;
  int32_t y_max = 0;
};

// The demo's client: keeps every crop window and region of interest by
// timestamp and counts processed frames. Thread-safe: the library calls it
// from its worker threads while the demo reads it.
class CropRecorder : public lumo::AutoFramingLumo::Client {
 public:
  void OnFrameProcessed(int64_t timestamp) override;
  void OnRegionOfInterest(int64_t timestamp, int32_t x_min, int32_t y_min,
                          int32_t x_max, int32_t y_max) override;
  void OnCropWindow(int64_t timestamp, int32_t x_min, int32_t y_min,
                    int32_t x_max, int32_t y_max) override;

  std::map<int64_t, Box> crop_windows() const;
  std::map<int64_t, Box> regions_of_interest() const;
  int processed_frames() const;

 private:
  mutable std::mutex mutex_;
  std::map<int64_t, Box> crop_windows_;
  std::map<int64_t, Box> regions_of_interest_;
  int processed_frames_ = 0;
};

}  // namespace demo

#endif  // TOOLS_DEMO_CROP_RECORDER_H_
