/*
 * A graph node that runs a tracker over a stream of detections. Open clones the side packet's
 * tracker and reads the options; in OUTPUT_AT_END mode it also raises the tracks output's bound to
 * the post-stream timestamp. Process first handles a shot boundary, then feeds the frame's
 * detections to the tracker and emits the appearances, then drains completed tracks and humans.
 * Close calls PostProcess until the tracker reports it is done. It emits each round's results at
 * timestamps after the last frame, or everything once at the end in OUTPUT_AT_END mode. All
 * methods share tracker_, options_, processed_ and last_timestamp_.
 */
#include "research/quillon/framework/ostrel/pipeline/tracker_calculator.h"

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "fennic/lib/trace/start_stop_timer.h"
#include "korvel/framework/calculator_registry.h"
#include "korvel/framework/formats/image_frame.h"
#include "korvel/framework/packet.h"
#include "research/quillon/framework/util/quillon_error.h"
#include "research/quillon/proto/appearance.pb.h"
#include "research/quillon/proto/detection.pb.h"
#include "util/task/status_macros.h"

namespace quillon {
namespace {

// Each result has a pair of tags: the plain tag carries a unique_ptr to the value and the _CONST
// tag the value itself.
constexpr char kDetectionsTag[] = "DETECTIONS";
constexpr char kShotsTag[] = "SHOTS_BOOLEAN";
constexpr char kFramesTag[] = "FRAMES";
constexpr char kTrackerTag[] = "TRACKER";
constexpr char kAppearancesTag[] = "APPEARANCES";
constexpr char kAppearancesConstTag[] = "APPEARANCES_CONST";
constexpr char kTracksTag[] = "TRACKS";
constexpr char kTracksConstTag[] = "TRACKS_CONST";
constexpr char kHumansTag[] = "HUMANS";
constexpr char kHumansConstTag[] = "HUMANS_CONST";

using Tracks = std::map<int, Track>;
using Humans = std::map<int, Human>;

// Emits `value` on the owned-pointer output `tag`, else on `const_tag`;
// drops it when neither is connected.
template <typename T>
void EmitOwnedOrConst(korvel::OutputStreamSet& outputs, const char* tag,
                      const char* const_tag, T value,
                      korvel::Timestamp timestamp) {
  if (outputs.HasTag(tag)) {
    // The value is moved into a heap object whose unique_ptr the packet holds, matching the
    // unique_ptr types FillExpectations sets for the plain tags.
    outputs.Tag(tag).AddPacket(
        korvel::AdoptAsUniquePtr(new T(std::move(value))).At(timestamp));
  } else if (outputs.HasTag(const_tag)) {
    outputs.Tag(const_tag).AddPacket(
        korvel::MakePacket<T>(std::move(value)).At(timestamp));
  }
}

}  // namespace

absl::Status TrackerCalculator::FillExpectations(
    const ostrel::CalculatorOptions& options, korvel::PacketTypeSet* inputs,
    korvel::PacketTypeSet* outputs, korvel::PacketTypeSet* input_side_packets) {
  // At least one of tracks or appearances must be connected through exactly one of its two tags. A
  // node with only HUMANS fails here, and RET_CHECK's message carries this expression's text,
  // which the test matches.
  RET_CHECK((outputs->HasTag(kTracksTag) ^ outputs->HasTag(kTracksConstTag)) ||
            (outputs->HasTag(kAppearancesTag) ^
             outputs->HasTag(kAppearancesConstTag)));
  RET_CHECK(!(outputs->HasTag(kTracksTag) && outputs->HasTag(kTracksConstTag)));
  RET_CHECK(!(outputs->HasTag(kAppearancesTag) &&
              outputs->HasTag(kAppearancesConstTag)));
  RET_CHECK(!(outputs->HasTag(kHumansTag) && outputs->HasTag(kHumansConstTag)));

  // DETECTIONS and the TRACKER side packet are required; SHOTS_BOOLEAN and FRAMES are optional.
  inputs->Tag(kDetectionsTag).Set<std::vector<Detection>>();
  if (inputs->HasTag(kShotsTag)) inputs->Tag(kShotsTag).Set<bool>();
  if (inputs->HasTag(kFramesTag)) {
    inputs->Tag(kFramesTag).Set<korvel::ImageFrame>();
  }
  input_side_packets->Tag(kTrackerTag).Set<std::unique_ptr<Tracker>>();
  if (outputs->HasTag(kAppearancesTag)) {
    outputs->Tag(kAppearancesTag)
        .Set<std::unique_ptr<std::vector<Appearance>>>();
  }
  if (outputs->HasTag(kAppearancesConstTag)) {
    outputs->Tag(kAppearancesConstTag).Set<std::vector<Appearance>>();
  }
  if (outputs->HasTag(kTracksTag)) {
    outputs->Tag(kTracksTag).Set<std::unique_ptr<Tracks>>();
  }
  if (outputs->HasTag(kTracksConstTag)) {
    outputs->Tag(kTracksConstTag).Set<Tracks>();
  }
  if (outputs->HasTag(kHumansTag)) {
    outputs->Tag(kHumansTag).Set<std::unique_ptr<Humans>>();
  }
  if (outputs->HasTag(kHumansConstTag)) {
    outputs->Tag(kHumansConstTag).Set<Humans>();
  }
  return absl::OkStatus();
}

absl::Status TrackerCalculator::Open() {
  // A failing Clone fails Open, so Process never runs without a tracker.
  ASSIGN_OR_RETURN(tracker_, InputSidePackets()
                                 .Tag(kTrackerTag)
                                 .Get<std::unique_ptr<Tracker>>()
                                 ->Clone());
  options_ = Options().GetExtension(TrackerCalculatorOptions::ext);
  // In this mode the tracks output only ever carries Close's post-stream packet, so the bound
  // tells downstream nodes up front that no earlier tracks packet will come.
  if (OutputAtEnd()) {
    if (Outputs().HasTag(kTracksTag)) {
      Outputs()
          .Tag(kTracksTag)
          .SetNextTimestampBound(korvel::Timestamp::PostStream());
    } else if (Outputs().HasTag(kTracksConstTag)) {
      Outputs()
          .Tag(kTracksConstTag)
          .SetNextTimestampBound(korvel::Timestamp::PostStream());
    }
  }
  return absl::OkStatus();
}

absl::Status TrackerCalculator::Process() {
  fennic::StartStopTimer timer("orvane_TrackerCalculator");
  // This is set even when the step has no detections, so Close still post-processes after
  // shot-only input; last_timestamp_ stays Unset in that case.
  processed_ = true;
  const korvel::Timestamp timestamp = InputTimestamp();
  // The boundary is handled before this timestamp's detections, so they are tracked after the
  // boundary.
  if (Inputs().HasTag(kShotsTag) && !Inputs().Tag(kShotsTag).IsEmpty() &&
      Inputs().Tag(kShotsTag).Get<bool>()) {
    QUILLON_RETURN_IF_ERROR(tracker_->ProcessShotBoundary(timestamp));
  }
  // A step with only a shot or a frame emits nothing and does not advance last_timestamp_.
  if (Inputs().Tag(kDetectionsTag).IsEmpty()) return absl::OkStatus();

  // The mutable packet reference is needed for GetMutableIfUnshared below.
  korvel::Packet& packet = Inputs().Tag(kDetectionsTag).Value();
  const auto& detections = packet.Get<std::vector<Detection>>();
  absl::StatusOr<std::vector<Appearance>> appearances;
  // Overloads are chosen in this order: with the frame when one arrived at this timestamp,
  // otherwise moving the detections when this node holds the only reference, otherwise by const
  // reference.
  if (Inputs().HasTag(kFramesTag) && !Inputs().Tag(kFramesTag).IsEmpty()) {
    appearances = tracker_->Update(
        timestamp, Inputs().Tag(kFramesTag).Get<korvel::ImageFrame>(),
        detections);
  } else if (auto* owned = packet.GetMutableIfUnshared<std::vector<Detection>>();
             owned != nullptr) {
    // Nobody else sees this payload: the tracker may take it apart.
    appearances = tracker_->Update(timestamp, std::move(*owned));
  } else {
    appearances = tracker_->Update(timestamp, detections);
  }
  // Update errors are returned as they are, with the same code and message.
  RETURN_IF_ERROR(appearances.status());
  // An empty vector is still emitted, one appearances packet per detections packet.
  EmitOwnedOrConst(Outputs(), kAppearancesTag, kAppearancesConstTag,
                   *std::move(appearances), timestamp);

  if (Outputs().HasTag(kTracksTag) || Outputs().HasTag(kTracksConstTag)) {
    // In OUTPUT_AT_END mode completed tracks stay in the tracker until Close collects them in one
    // packet.
    if (!OutputAtEnd()) RETURN_IF_ERROR(OutputCompletedTracks(timestamp));
  } else {
    // Nobody wants them, but finished tracks must not pile up.
    RETURN_IF_ERROR(tracker_->GetCompletedTracks().status());
  }
  if (!OutputAtEnd()) RETURN_IF_ERROR(OutputHumans(timestamp));
  last_timestamp_ = timestamp;
  return absl::OkStatus();
}

absl::Status TrackerCalculator::Close() {
  if (!processed_) return absl::OkStatus();
  // Without a frame that reached the tracker there is no timestamp for what
  // the end of the stream produces; it is then not emitted.
  const bool can_emit = last_timestamp_ != korvel::Timestamp::Unset();
  // Example: last frame at 30, so the first post-processing round emits at 31, the next at 32.
  korvel::Timestamp timestamp = can_emit
                                    ? last_timestamp_ + korvel::TimestampDiff(1)
                                    : korvel::Timestamp::Unset();
  bool finished = false;
  // PostProcess may take several rounds; each round's tracks and humans get their own timestamp.
  while (!finished) {
    absl::StatusOr<bool> post_processed = tracker_->PostProcess();
    QUILLON_RETURN_IF_ERROR(post_processed.status());
    finished = *post_processed;
    if (!OutputAtEnd() && can_emit) {
      RETURN_IF_ERROR(OutputCompletedTracks(timestamp));
      RETURN_IF_ERROR(OutputHumans(timestamp));
      ++timestamp;
    }
  }
  if (OutputAtEnd()) {
    // Open set the tracks output's bound to the post-stream timestamp.
    ASSIGN_OR_RETURN(Tracks tracks, tracker_->GetCompletedTracks());
    EmitOwnedOrConst(Outputs(), kTracksTag, kTracksConstTag, std::move(tracks),
                     korvel::Timestamp::PostStream());
    // The option picks post-stream or pre-stream for the single humans packet.
    RETURN_IF_ERROR(OutputHumans(options_.humans_output_timestamp() ==
                                         TrackerCalculatorOptions::POSTSTREAM
                                     ? korvel::Timestamp::PostStream()
                                     : korvel::Timestamp::PreStream()));
  }
  return absl::OkStatus();
}

absl::Status TrackerCalculator::OutputCompletedTracks(
    korvel::Timestamp timestamp) {
  ASSIGN_OR_RETURN(Tracks tracks, tracker_->GetCompletedTracks());
  // Frames that complete no track therefore produce no tracks packet; only Close in OUTPUT_AT_END
  // mode emits an empty map.
  if (tracks.empty()) return absl::OkStatus();
  EmitOwnedOrConst(Outputs(), kTracksTag, kTracksConstTag, std::move(tracks),
                   timestamp);
  return absl::OkStatus();
}

absl::Status TrackerCalculator::OutputHumans(korvel::Timestamp timestamp) {
  // GetHumans is only asked for when an output wants it; the test's tracker without identities
  // falls back to Tracker::GetHumans and the run fails with Unimplemented.
  if (!Outputs().HasTag(kHumansTag) && !Outputs().HasTag(kHumansConstTag)) {
    return absl::OkStatus();
  }
  ASSIGN_OR_RETURN(Humans humans, tracker_->GetHumans());
  EmitOwnedOrConst(Outputs(), kHumansTag, kHumansConstTag, std::move(humans),
                   timestamp);
  return absl::OkStatus();
}

REGISTER_CALCULATOR(::quillon::TrackerCalculator);

}  // namespace quillon
