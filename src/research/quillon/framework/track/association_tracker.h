// The tracker of the shipped pipeline. Per frame it asks its associator to
// group the frame's detections into appearances and to match them with the
// active tracks, then applies the decisions: a matched appearance continues
// its track, an unmatched track stays dormant with placeholder appearances
// for a while and is then archived or dropped, an unmatched appearance opens
// a new track. It also selects exemplars for each track, splits tracks that
// have grown too long and, when configured, forgets old appearances.
//
// Thread-safe: every operation but `Clone` holds the tracker's mutex for its
// whole run (including the associator call), so the host may read completed
// tracks while another thread updates.
#ifndef RESEARCH_QUILLON_FRAMEWORK_TRACK_ASSOCIATION_TRACKER_H_
#define RESEARCH_QUILLON_FRAMEWORK_TRACK_ASSOCIATION_TRACKER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/random/random.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "research/quillon/framework/track/association_tracker_config.pb.h"
#include "research/quillon/framework/track/associator.h"
#include "research/quillon/framework/track/tracker.h"

namespace quillon {

class AssociationTracker : public Tracker {
 public:
  // Builds the tracker of `config.association_tracker_config()` with the
  // associator its `associator_type` names. Fails for a missing record, an
  // associator that is not registered, an association interval longer than
  // the dormancy, or an expiry not longer than the dormancy.
  static absl::StatusOr<std::unique_ptr<Tracker>> Create(
      const TrackerConfig& config);

  // `associator` must not be null.
  AssociationTracker(const AssociationTrackerConfig& config,
                     std::unique_ptr<Associator> associator);

  void Reset() override;
  // A new tracker of the same configuration: no tracks, ids from 1.
  absl::StatusOr<std::unique_ptr<Tracker>> Clone() const override;
  absl::StatusOr<std::vector<Appearance>> Update(
      korvel::Timestamp timestamp,
      const std::vector<Detection>& detections) override;
  // Moves the detections into the appearances instead of copying them.
  absl::StatusOr<std::vector<Appearance>> Update(
      korvel::Timestamp timestamp, std::vector<Detection>&& detections) override;
  // The image is not used.
  absl::StatusOr<std::vector<Appearance>> Update(
      korvel::Timestamp timestamp, const korvel::ImageFrame& image,
      const std::vector<Detection>& detections) override;
  absl::StatusOr<std::map<int, Track>> GetCompletedTracks() override;
  // Archives every active track at least `min_valid_track_length_secs` long
  // and drops the others. Ids continue. Fails, changing nothing, when such a
  // track has no appearance left once its trailing placeholders go.
  absl::Status ProcessShotBoundary(korvel::Timestamp timestamp) override;
  absl::StatusOr<bool> PostProcess() override;
  absl::Status UpdateActiveTracks(Track& track) override;
  absl::StatusOr<std::map<int, Track>> GetActiveTracks() const override;

 private:
  // Both forms of Update.
  absl::StatusOr<std::vector<Appearance>> UpdateWith(
      korvel::Timestamp timestamp, const FrameDetections& detections);
  absl::Status ProcessSuccessfulAssociation(
      korvel::Timestamp timestamp, TrackAppearanceAssociation& association)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  absl::Status ProcessUnmatchedTrack(korvel::Timestamp timestamp,
                                     const UnmatchedTrack& unmatched_track,
                                     Appearance* appearance)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  absl::Status ProcessUnmatchedAppearance(
      korvel::Timestamp timestamp, UnmatchedAppearance& unmatched_appearance)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void ExpireAppearances(korvel::Timestamp timestamp)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // The next track id; fails when ids are exhausted.
  absl::StatusOr<int32_t> NextTrackId() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // Moves `track` into the completed tracks (the caller then erases the
  // emptied active entry); fails for an id already there, leaving `track`.
  absl::Status StoreCompleted(Track&& track)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // Inserts `track` into the active tracks and returns it there.
  Track* InsertActive(Track track) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  absl::Status EraseActive(int track_id) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  const AssociationTrackerConfig config_;
  const std::unique_ptr<Associator> associator_;

  // A plain mutex: a deadlock-checked one takes a process-wide lock each time.
  mutable std::mutex mutex_;
  std::map<int, Track> active_tracks_ ABSL_GUARDED_BY(mutex_);
  // Where each active track's latest detections are, under the same keys,
  // so that the associator need not walk the tracks to find them.
  std::map<int, LatestDetections> latest_ ABSL_GUARDED_BY(mutex_);
  std::map<int, Track> completed_tracks_ ABSL_GUARDED_BY(mutex_);
  int32_t next_track_id_ ABSL_GUARDED_BY(mutex_) = 0;
  absl::BitGen gen_ ABSL_GUARDED_BY(mutex_);
};

// The associator alias of `config.associator_type()`. INVALID_ARGUMENT for
// the deprecated GRAPH_ASSOCIATOR.
absl::StatusOr<std::string> GetAssociatorClassName(
    const AssociationTrackerConfig& config);

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_TRACK_ASSOCIATION_TRACKER_H_
