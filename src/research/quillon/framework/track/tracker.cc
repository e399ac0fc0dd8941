/*
 * Gives the Tracker interface its default behaviours. The rvalue Update forwards to the
 * const-reference overload, which each implementation must provide. The optional identity and
 * track operations fail with UNIMPLEMENTED and log an error on every call.
 */
#include "research/quillon/framework/track/tracker.h"

#include "util/task/status_builder.h"

namespace quillon {
namespace {

// The builder converts to the returned status or StatusOr at the call site, and LogError makes
// each call log the message.
util::StatusBuilder Unimplemented(const char* message) {
  return util::StatusBuilder(absl::StatusCode::kUnimplemented, KV_LOC)
             .LogError()
         << message;
}

}  // namespace

absl::StatusOr<std::vector<Appearance>> Tracker::Update(
    korvel::Timestamp timestamp, std::vector<Detection>&& detections) {
  // Binding the detections to a const reference sends the call to the pure virtual const-reference
  // overload. The default therefore never moves out of the detections.
  const std::vector<Detection>& read_only = detections;
  return Update(timestamp, read_only);
}

absl::StatusOr<std::map<int, Human>> Tracker::GetHumans() {
  return Unimplemented("This tracker does not support identity.");
}

absl::Status Tracker::UpdateActiveTracks(Track&) {
  return Unimplemented("This tracker does not support updating tracks.");
}

absl::StatusOr<std::map<int, Track>> Tracker::GetActiveTracks() const {
  return Unimplemented("This tracker does not support returning tracks.");
}

}  // namespace quillon
