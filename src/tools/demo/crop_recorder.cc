/*
 * Records the library's callbacks for later reading. Each callback stores a Box under its
 * timestamp, so a repeated timestamp replaces the earlier box. The getters return copies taken
 * under the same mutex, so the demo can read while library threads still write.
 */
#include "tools/demo/crop_recorder.h"

namespace demo {

// Only the count is kept; the timestamp is unused.
void CropRecorder::OnFrameProcessed(int64_t timestamp) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++processed_frames_;
}

void CropRecorder::OnRegionOfInterest(int64_t timestamp, int32_t x_min,
                                      int32_t y_min, int32_t x_max,
                                      int32_t y_max) {
  std::lock_guard<std::mutex> lock(mutex_);
  regions_of_interest_[timestamp] = Box{x_min, y_min, x_max, y_max};
}

void CropRecorder::OnCropWindow(int64_t timestamp, int32_t x_min, int32_t y_min,
                                int32_t x_max, int32_t y_max) {
  std::lock_guard<std::mutex> lock(mutex_);
  crop_windows_[timestamp] = Box{x_min, y_min, x_max, y_max};
}

std::map<int64_t, Box> CropRecorder::crop_windows() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return crop_windows_;
}

std::map<int64_t, Box> CropRecorder::regions_of_interest() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return regions_of_interest_;
}

int CropRecorder::processed_frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return processed_frames_;
}

}  // namespace demo
