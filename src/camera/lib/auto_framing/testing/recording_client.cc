/*
 * Records each client callback as a Call under one mutex, so pipeline threads can report while a
 * test reads copies of the list, whole or filtered by kind.
 */
#include "camera/lib/auto_framing/testing/recording_client.h"

#include <utility>

namespace lumo::testing {

// Prints kind@timestamp then any box values, e.g. "crop@33 0 0 640 360"; a frame call prints only
// "frame@33".
std::ostream& operator<<(std::ostream& os, const Call& call) {
  os << call.kind << "@" << call.timestamp;
  for (int32_t v : call.box) os << " " << v;
  return os;
}

void RecordingClient::OnFrameProcessed(int64_t timestamp) {
  Record(Call{"frame", timestamp, {}});
}

void RecordingClient::OnRegionOfInterest(int64_t timestamp, int32_t x_min,
                                         int32_t y_min, int32_t x_max,
                                         int32_t y_max) {
  Record(Call{"roi", timestamp, {x_min, y_min, x_max, y_max}});
}

void RecordingClient::OnCropWindow(int64_t timestamp, int32_t x_min,
                                   int32_t y_min, int32_t x_max,
                                   int32_t y_max) {
  Record(Call{"crop", timestamp, {x_min, y_min, x_max, y_max}});
}

// Returns a copy taken under the lock, so the caller can iterate while callbacks keep arriving.
std::vector<Call> RecordingClient::calls() {
  absl::MutexLock lock(&mutex_);
  return calls_;
}

// Selected calls keep their arrival order.
std::vector<Call> RecordingClient::calls(absl::string_view kind) {
  absl::MutexLock lock(&mutex_);
  std::vector<Call> selected;
  for (const Call& call : calls_) {
    if (call.kind == kind) selected.push_back(call);
  }
  return selected;
}

void RecordingClient::Record(Call call) {
  absl::MutexLock lock(&mutex_);
  calls_.push_back(std::move(call));
}

std::vector<int64_t> Timestamps(const std::vector<Call>& calls) {
  std::vector<int64_t> timestamps;
  timestamps.reserve(calls.size());
  for (const Call& call : calls) timestamps.push_back(call.timestamp);
  return timestamps;
}

}  // namespace lumo::testing
