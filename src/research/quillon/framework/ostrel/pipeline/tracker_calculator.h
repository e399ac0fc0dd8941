#ifndef RESEARCH_QUILLON_FRAMEWORK_OSTREL_PIPELINE_TRACKER_CALCULATOR_H_
#define RESEARCH_QUILLON_FRAMEWORK_OSTREL_PIPELINE_TRACKER_CALCULATOR_H_

#include <memory>

#include "absl/status/status.h"
#include "korvel/framework/packet_type.h"
#include "korvel/framework/timestamp.h"
#include "research/ostrel/framework/calculator.h"
#include "research/quillon/framework/ostrel/pipeline/tracker_calculator.pb.h"
#include "research/quillon/framework/track/tracker.h"

namespace quillon {

// Runs a tracker in the graph ("quillon.TrackerCalculator"). It works on its
// own clone of the tracker from the "TRACKER" side packet (so every run
// starts with no tracks), feeds it each frame's "DETECTIONS" and emits the
// frame's appearances ("APPEARANCES" owned, or "APPEARANCES_CONST"), the
// finished tracks ("TRACKS" / "TRACKS_CONST") and, for trackers that keep
// identities, the humans ("HUMANS" / "HUMANS_CONST"). A true
// "SHOTS_BOOLEAN" packet marks a shot boundary; "FRAMES" passes the image to
// the tracker, and detections with no frame at their timestamp are tracked
// without one. At the end of the stream the tracker finishes its open
// tracks. Tracks and humans come with every frame or, with OUTPUT_AT_END,
// once at the end.
class TrackerCalculator : public ostrel::Calculator {
 public:
  static absl::Status FillExpectations(
      const ostrel::CalculatorOptions& options, korvel::PacketTypeSet* inputs,
      korvel::PacketTypeSet* outputs,
      korvel::PacketTypeSet* input_side_packets);

  absl::Status Open() override;
  absl::Status Process() override;
  absl::Status Close() override;

 private:
  // Emits the completed tracks, when there are any, at `timestamp`.
  absl::Status OutputCompletedTracks(korvel::Timestamp timestamp);
  // Emits the humans (even none) at `timestamp` when an output wants them.
  absl::Status OutputHumans(korvel::Timestamp timestamp);
  bool OutputAtEnd() const {
    return options_.output_mode() == TrackerCalculatorOptions::OUTPUT_AT_END;
  }

  std::unique_ptr<Tracker> tracker_;
  TrackerCalculatorOptions options_;
  bool processed_ = false;
  // The timestamp of the last frame given to the tracker; Unset before.
  korvel::Timestamp last_timestamp_ = korvel::Timestamp::Unset();
};

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_OSTREL_PIPELINE_TRACKER_CALCULATOR_H_
