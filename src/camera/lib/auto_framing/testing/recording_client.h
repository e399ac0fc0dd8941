#ifndef CAMERA_LIB_AUTO_FRAMING_TESTING_RECORDING_CLIENT_H_
#define CAMERA_LIB_AUTO_FRAMING_TESTING_RECORDING_CLIENT_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "camera/lib/auto_framing/auto_framing_lumo.h"

namespace lumo::testing {

// One callback: its kind ("frame", "roi" or "crop"), its timestamp and, for
// "roi" and "crop", the box as {x_min, y_min, x_max, y_max}.
struct Call {
  std::string kind;
  int64_t timestamp;
  std::vector<int32_t> box;
  bool operator==(const Call&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Call& call);

// Test helper: a client that records every callback in arrival order.
// Thread-safe.
class RecordingClient : public AutoFramingLumo::Client {
 public:
  void OnFrameProcessed(int64_t timestamp) override;
  void OnRegionOfInterest(int64_t timestamp, int32_t x_min, int32_t y_min,
                          int32_t x_max, int32_t y_max) override;
  void OnCropWindow(int64_t timestamp, int32_t x_min, int32_t y_min,
                    int32_t x_max, int32_t y_max) override;

  // Every call so far.
  std::vector<Call> calls();
  // The calls of one kind so far.
  std::vector<Call> calls(absl::string_view kind);

 private:
  void Record(Call call);

  absl::Mutex mutex_;
  std::vector<Call> calls_ ABSL_GUARDED_BY(mutex_);
};

// The timestamps of `calls`, in order.
std::vector<int64_t> Timestamps(const std::vector<Call>& calls);

}  // namespace lumo::testing

#endif  // CAMERA_LIB_AUTO_FRAMING_TESTING_RECORDING_CLIENT_H_
