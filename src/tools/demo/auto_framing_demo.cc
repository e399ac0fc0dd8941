// Exercises the runtime that exists so far: logs, builds and combines
// errors, checks values, and steps timestamps. Exits 0 when every step
// behaves as expected.

#include <cstdlib>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "base/logging.h"
#include "file/base/path.h"
#include "korvel/framework/timestamp.h"
#include "korvel/framework/tool/status_util.h"
#include "util/task/status_builder.h"
#include "util/task/status_macros.h"

namespace {

absl::StatusOr<korvel::Timestamp> FrameTimestamp(int frame, double fps) {
  RET_CHECK_GT(fps, 0.0) << "frame rate must be positive";
  if (frame < 0) {
    return util::InvalidArgumentErrorBuilder(KV_LOC)
           << "negative frame index " << frame;
  }
  return korvel::Timestamp::FromSeconds(frame / fps);
}

absl::Status Run() {
  LOG(INFO) << "auto_framing_demo: runtime check";
  ASSIGN_OR_RETURN(korvel::Timestamp first, FrameTimestamp(0, 30.0));
  ASSIGN_OR_RETURN(korvel::Timestamp tenth, FrameTimestamp(10, 30.0));
  LOG(INFO) << "frames 0 and 10 at 30 fps: " << first << " and " << tenth
            << " (" << (tenth - first).Seconds() << " s apart)";
  LOG(INFO) << "after the last ordinary timestamp comes "
            << korvel::Timestamp::Max().NextAllowedInStream();

  const absl::Status bad_index = FrameTimestamp(-1, 30.0).status();
  const absl::Status bad_rate = FrameTimestamp(1, 0.0).status();
  const absl::Status combined =
      korvel::tool::CombinedStatus("Demo errors:", {bad_index, bad_rate});
  LOG(INFO) << "expected errors combined: " << combined.message();
  RET_CHECK_EQ(combined.code(), absl::StatusCode::kUnknown);

  LOG(INFO) << "cleaned path: " << file::CleanPath("./models//ssd/../ssd/x.tflite");
  return absl::OkStatus();
}

}  // namespace

int main() {
  const absl::Status status = Run();
  if (!status.ok()) {
    LOG(ERROR) << "auto_framing_demo failed: " << status;
    return EXIT_FAILURE;
  }
  LOG(INFO) << "auto_framing_demo: OK";
  return EXIT_SUCCESS;
}
