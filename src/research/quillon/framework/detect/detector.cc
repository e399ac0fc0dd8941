/*
 * Implements the base detector's tracklet counter, guarded by counter_mutex_, and a batch loop
 * that calls Detect once per image.
 */
#include "research/quillon/framework/detect/detector.h"

namespace quillon {

void Detector::Reset() {
  std::lock_guard<std::mutex> lock(counter_mutex_);
  counter_ = 0;
}

int32_t Detector::NextTrackletId() {
  std::lock_guard<std::mutex> lock(counter_mutex_);
  // Pre-increment: after Reset the first id handed out is 1, then 2.
  return ++counter_;
}

absl::Status Detector::DetectBatch(
    const std::vector<korvel::Timestamp>& timestamps,
    const std::vector<const korvel::ImageFrame*>& images,
    const std::vector<std::vector<Detection>*>& outputs) {
  // Checked before any Detect runs, so a mismatch leaves every output untouched.
  if (timestamps.size() != images.size() || images.size() != outputs.size()) {
    return absl::InvalidArgumentError("Size of all input vectors must be equal.");
  }
  absl::Status first_error;
  for (size_t i = 0; i < images.size(); ++i) {
    // DetectionOptions() is a default-constructed proto, so a batch cannot carry per-image
    // options.
    absl::Status status = Detect(timestamps[i], *images[i], DetectionOptions(), outputs[i]);
    // Only the first non-OK status is kept and later ones are dropped, but the loop still runs
    // every image.
    if (first_error.ok()) first_error = std::move(status);
  }
  return first_error;
}

}  // namespace quillon
