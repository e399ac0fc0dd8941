// The interface of every multi-object tracker: it takes the detections of one
// frame and returns the frame's appearances, each linked to a track, and
// hands out the tracks that are finished.
//
// Trackers are found by name: each implementation registers its class name
// (and the same name as its alias) with the module registries, and the
// tracker factory builds it from a `quillon.TrackerConfig`. Unless an
// implementation says otherwise, every operation may be called from any
// thread; a tracker serialises its own state.
#ifndef RESEARCH_QUILLON_FRAMEWORK_TRACK_TRACKER_H_
#define RESEARCH_QUILLON_FRAMEWORK_TRACK_TRACKER_H_

#include <map>
#include <memory>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "korvel/framework/formats/image_frame.h"
#include "korvel/framework/timestamp.h"
#include "research/quillon/framework/track/tracker_config.pb.h"
#include "research/quillon/proto/appearance.pb.h"
#include "research/quillon/proto/detection.pb.h"

namespace quillon {

class Tracker {
 public:
  virtual ~Tracker() = default;

  // Forgets every track; new tracks get ids from 1 again.
  virtual void Reset() = 0;
  // A new tracker of the same configuration and no tracks.
  virtual absl::StatusOr<std::unique_ptr<Tracker>> Clone() const = 0;
  // Links the detections of the frame at `timestamp` to tracks and returns
  // the frame's appearances. Timestamps must increase from call to call.
  virtual absl::StatusOr<std::vector<Appearance>> Update(
      korvel::Timestamp timestamp, const std::vector<Detection>& detections) = 0;
  // The same with detections the tracker may take apart; by default the form
  // above.
  virtual absl::StatusOr<std::vector<Appearance>> Update(
      korvel::Timestamp timestamp, std::vector<Detection>&& detections);
  virtual absl::StatusOr<std::vector<Appearance>> Update(
      korvel::Timestamp timestamp, const korvel::ImageFrame& image,
      const std::vector<Detection>& detections) = 0;
  // The tracks archived since the last call, each handed out once.
  virtual absl::StatusOr<std::map<int, Track>> GetCompletedTracks() = 0;
  // Identities over several tracks; UNIMPLEMENTED by default.
  virtual absl::StatusOr<std::map<int, Human>> GetHumans();
  // Archives or drops every active track: the scene has changed.
  virtual absl::Status ProcessShotBoundary(korvel::Timestamp timestamp) = 0;
  // Called after the last frame; true when nothing more is to be done.
  virtual absl::StatusOr<bool> PostProcess() = 0;
  // Continues `track` as an active track under a new id, written into it.
  // UNIMPLEMENTED by default.
  virtual absl::Status UpdateActiveTracks(Track& track);
  // A copy of the active tracks. UNIMPLEMENTED by default.
  virtual absl::StatusOr<std::map<int, Track>> GetActiveTracks() const;
};

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_TRACK_TRACKER_H_
