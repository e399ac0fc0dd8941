/*
 * Builds tracks from per-frame detections by passing each frame to an associator that the config
 * chooses by type. Each associator result is then applied: it extends a track, adds a placeholder
 * to a dormant track, closes or deletes a track that has been dormant too long, or starts a new
 * track. Shared state is active_tracks_, latest_ (each active track's latest detections, kept in
 * step by InsertActive and EraseActive), the completed_tracks_ buffer drained by
 * GetCompletedTracks, and next_track_id_. Public entry points hold mutex_, and the private helpers
 * assume it is already held. A shot boundary or PostProcess archives every active track that is
 * long enough and drops the rest.
 */
#include "research/quillon/framework/track/association_tracker.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/logging.h"
#include "research/quillon/framework/module_factory.h"
#include "research/quillon/framework/util/exemplar_utils.h"
#include "research/quillon/framework/util/quillon_error.h"
#include "util/task/status_macros.h"

namespace quillon {
namespace {

// Track and appearance timestamps are in microseconds.
constexpr double kMicrosPerSecond = 1e6;

// Registering under this name lets the module factory build the tracker through Create.
const auto kRegistration = RegisterModule<Tracker>(
    "AssociationTracker",
    "research/quillon/framework/track/association_tracker.h",
    &AssociationTracker::Create);

// Maps associator types to their class names. GRAPH_ASSOCIATOR has no entry; it is rejected
// separately before lookup.
constexpr std::pair<int, const char*> kAssociatorAliases[] = {
    {AssociationTrackerConfig::SINGLE_CAMERA_FACE_ASSOCIATOR,
     "SingleCameraFaceAssociator"},
    {AssociationTrackerConfig::WHOLE_PERSON_ASSOCIATOR, "WholePersonAssociator"},
    {AssociationTrackerConfig::PERSON_POSE_ASSOCIATOR, "PersonPoseAssociator"},
    {AssociationTrackerConfig::GEO_GENERAL_ASSOCIATOR, "GeoGeneralAssociator"},
};
constexpr ModuleFamily kAssociators = {
    "AssociatorAliasRegisterer::IsValidAlias(associator_class)",
    "Cannot find associator with alias: ", kAssociatorAliases};

// For example, Seconds(2'500'000, 1'000'000) is 1.5.
double Seconds(int64_t later, int64_t earlier) {
  return static_cast<double>(later - earlier) / kMicrosPerSecond;
}

// The number of appearances up to and including the track's last matched
// one: the placeholders after it are not counted.
int AppearancesKept(const Track& track) {
  int kept = track.appearances_size();
  while (kept > 0) {
    const Appearance& last = track.appearances(kept - 1);
    // A placeholder is recognised by a timestamp after end_time together with no detections. For
    // example, with end_time at 3 s and appearances at 1, 3, 4 and 5 s, where 4 and 5 s are empty,
    // kept is 2.
    if (last.timestamp() <= track.end_time() || last.detections_size() > 0) {
      break;
    }
    --kept;
  }
  return kept;
}

// Drops the placeholders after the track's last matched appearance.
void RemoveTrailingPlaceholders(Track* track) {
  const int kept = AppearancesKept(*track);
  track->mutable_appearances()->DeleteSubrange(
      kept, track->appearances_size() - kept);
}

}  // namespace

absl::StatusOr<std::string> GetAssociatorClassName(
    const AssociationTrackerConfig& config) {
  if (config.associator_type() == AssociationTrackerConfig::GRAPH_ASSOCIATOR) {
    return absl::InvalidArgumentError("GRAPH_ASSOCIATOR is deprecated");
  }
  return GetModuleClassName<Associator>(kAssociators, config.associator_type(),
                                        KV_LOC);
}

absl::StatusOr<std::unique_ptr<Tracker>> AssociationTracker::Create(
    const TrackerConfig& config) {
  RET_CHECK(config.has_association_tracker_config());
  // The type is checked first, so GRAPH_ASSOCIATOR fails with its own INVALID_ARGUMENT message
  // rather than a lookup failure.
  RETURN_IF_ERROR(
      GetAssociatorClassName(config.association_tracker_config()).status());
  ASSIGN_OR_RETURN(
      std::unique_ptr<Associator> associator,
      CreateModule<Associator>(
          kAssociators, config.association_tracker_config().associator_type(),
          config.association_tracker_config().associator_config(), KV_LOC));
  // Creation fails when the associator may bridge a longer gap than the tracker keeps a dormant
  // track alive.
  RET_CHECK(config.association_tracker_config()
                .associator_config()
                .max_time_interval_for_association() <=
            config.association_tracker_config().max_track_dormancy_length_secs())
      << config.association_tracker_config()
             .associator_config()
             .max_time_interval_for_association()
      << " vs. "
      << config.association_tracker_config().max_track_dormancy_length_secs();
  // A negative expiry turns appearance expiry off; otherwise the expiry must be strictly longer
  // than the dormancy limit.
  if (config.association_tracker_config()
          .appearances_expiry_duration_in_track_secs() >= 0) {
    RET_CHECK(config.association_tracker_config()
                  .appearances_expiry_duration_in_track_secs() >
              config.association_tracker_config().max_track_dormancy_length_secs())
        << config.association_tracker_config()
               .appearances_expiry_duration_in_track_secs()
        << " vs. "
        << config.association_tracker_config().max_track_dormancy_length_secs()
        << " Appearances expiry duration must be greater than track dormancy "
           "length.";
  }
  return std::make_unique<AssociationTracker>(
      config.association_tracker_config(), std::move(associator));
}

AssociationTracker::AssociationTracker(const AssociationTrackerConfig& config,
                                       std::unique_ptr<Associator> associator)
    : config_(config), associator_(std::move(associator)) {
  // A null associator crashes the process here instead of failing later inside Update.
  CHECK(associator_ != nullptr);
}

void AssociationTracker::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  active_tracks_.clear();
  latest_.clear();
  completed_tracks_.clear();
  next_track_id_ = 0;
}

// Only the config is reused; the clone starts with no tracks and fresh ids.
absl::StatusOr<std::unique_ptr<Tracker>> AssociationTracker::Clone() const {
  TrackerConfig config;
  *config.mutable_association_tracker_config() = config_;
  return Create(config);
}

absl::StatusOr<std::vector<Appearance>> AssociationTracker::Update(
    korvel::Timestamp timestamp, const korvel::ImageFrame& image,
    const std::vector<Detection>& detections) {
  // The image is not used; tracking depends on the detections alone.
  return Update(timestamp, detections);
}

absl::StatusOr<std::vector<Appearance>> AssociationTracker::Update(
    korvel::Timestamp timestamp, const std::vector<Detection>& detections) {
  return UpdateWith(timestamp, FrameDetections(detections));
}

absl::StatusOr<std::vector<Appearance>> AssociationTracker::Update(
    korvel::Timestamp timestamp, std::vector<Detection>&& detections) {
  return UpdateWith(timestamp, FrameDetections(std::move(detections)));
}

absl::StatusOr<std::vector<Appearance>> AssociationTracker::UpdateWith(
    korvel::Timestamp timestamp, const FrameDetections& detections) {
  // The lock covers the whole frame, which the unlocked helpers below rely on.
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<AssociatorResult> results;
  // The associator reads active_tracks_ and latest_ and emits one result per decision.
  QUILLON_RETURN_IF_ERROR(associator_->ComputeAssociationsAtHand(
      timestamp, detections, active_tracks_, latest_, &results));
  std::vector<Appearance> output;
  output.reserve(results.size());
  for (AssociatorResult& result : results) {
    switch (result.associator_result_case()) {
      case AssociatorResult::kAssociation:
        QUILLON_RETURN_IF_ERROR(
            ProcessSuccessfulAssociation(timestamp, *result.mutable_association()));
        // The appearance is moved out only after ProcessSuccessfulAssociation has stamped it and
        // copied it into the track, so this order must be kept.
        output.push_back(
            std::move(*result.mutable_association()->mutable_appearance()));
        break;
      case AssociatorResult::kUnmatchedTrack: {
        Appearance placeholder;
        QUILLON_RETURN_IF_ERROR(ProcessUnmatchedTrack(
            timestamp, result.unmatched_track(), &placeholder));
        // A track id is set only when the dormant track survived. A track that was closed or
        // deleted contributes nothing to the output.
        if (placeholder.has_associated_track_id()) {
          output.push_back(std::move(placeholder));
        }
        break;
      }
      case AssociatorResult::kUnmatchedAppearance:
        if (!result.unmatched_appearance().has_appearance()) {
          LOG(WARNING) << "Quillon logs: Skipped an unmatched result without "
                          "an appearance.";
          break;
        }
        QUILLON_RETURN_IF_ERROR(ProcessUnmatchedAppearance(
            timestamp, *result.mutable_unmatched_appearance()));
        // An appearance that is not allowed to join a track is still returned, just without a
        // track id.
        output.push_back(std::move(
            *result.mutable_unmatched_appearance()->mutable_appearance()));
        break;
      case AssociatorResult::ASSOCIATOR_RESULT_NOT_SET:
        // Results already applied earlier in this frame stay applied when this error is returned.
        return absl::InternalError("Invalid associator result");
    }
  }
  // Expiry runs after every result is applied, so it also trims the appearances added in this
  // frame.
  ExpireAppearances(timestamp);
  return output;
}

void AssociationTracker::ExpireAppearances(korvel::Timestamp timestamp) {
  const double expiry = config_.appearances_expiry_duration_in_track_secs();
  if (expiry < 0) return;
  const double limit = expiry * kMicrosPerSecond;
  for (auto& [id, track] : active_tracks_) {
    auto* appearances = track.mutable_appearances();
    const auto kept = std::remove_if(
        appearances->begin(), appearances->end(),
        [&](const Appearance& appearance) {
          // An appearance is dropped once its age reaches the limit. For example, with a 10 s
          // expiry and a frame at 25 s, an appearance at 15 s is removed.
          return static_cast<double>(timestamp.Value() -
                                     appearance.timestamp()) >= limit;
        });
    // When nothing expired, remove_if returns end and latest_ is left untouched.
    if (kept == appearances->end()) continue;
    appearances->erase(kept, appearances->end());
    latest_[id] = LatestDetections::Of(track);
  }
}

absl::Status AssociationTracker::ProcessSuccessfulAssociation(
    korvel::Timestamp timestamp, TrackAppearanceAssociation& association) {
  auto it = active_tracks_.find(association.track_id());
  Track* track = it == active_tracks_.end() ? nullptr : &it->second;
  RET_CHECK(track != nullptr) << "Quillon logs: Cannot find active track "
                              << association.track_id() << ".";
  if (track->appearances_size() > 0) {
    // Timestamps must strictly increase along a track; a second appearance at the same time fails.
    RET_CHECK(track->end_time() < timestamp.Value())
        << "Quillon logs: Cannot add appearances out-of-order";
  }
  // A track older than the maximum valid length is closed and continued under a new id, keeping
  // its exemplars. For example, with a 60 s maximum and a start at 0, an appearance at 61 s begins
  // a new track at 61 s.
  if (Seconds(timestamp.Value(), track->start_time()) >
      config_.max_valid_track_length_secs()) {
    // The id is read before the track is moved out by StoreCompleted.
    const int old_id = track->track_id();
    Track continued;
    if (track->has_exemplars()) *continued.mutable_exemplars() = track->exemplars();
    RETURN_IF_ERROR(StoreCompleted(std::move(*track)));
    VLOG(1) << "Quillon logs: Closed track: " << old_id
            << " at timestamp: " << timestamp.Value();
    ASSIGN_OR_RETURN(const int32_t new_id, NextTrackId());
    continued.set_track_id(new_id);
    continued.set_start_time(association.appearance().timestamp());
    continued.set_end_time(association.appearance().timestamp());
    // The continued track is inserted before the old entry is erased, and `track` is repointed at
    // it. The old id leaves both active_tracks_ and latest_.
    track = InsertActive(std::move(continued));
    RETURN_IF_ERROR(EraseActive(old_id));
    VLOG(1) << "Quillon logs: Created new track : " << new_id
            << " at timestamp: " << timestamp.Value();
  }
  Appearance* appearance = association.mutable_appearance();
  // The appearance is stamped before it is copied, so both the stored copy and the returned output
  // carry the track id.
  appearance->set_associated_track_id(track->track_id());
  appearance->set_track_start_timestamp(track->start_time());
  *track->add_appearances() = *appearance;
  // latest_ is updated incrementally rather than rebuilt from the whole track.
  latest_[track->track_id()].Appended(*track);
  // Placeholders never advance end_time; only a matched appearance does.
  track->set_end_time(timestamp.Value());
  for (const Detection& detection : appearance->detections()) {
    if (!detection.has_associated_device_id()) continue;
    const auto& ids = track->associated_device_ids();
    // The linear search keeps each device id on the track once.
    if (std::find(ids.begin(), ids.end(), detection.associated_device_id()) ==
        ids.end()) {
      track->add_associated_device_ids(detection.associated_device_id());
    }
  }
  UpdateExemplars(*appearance, /*gallery=*/false,
                  config_.exemplar_selection_params(), &gen_,
                  track->mutable_exemplars());
  return absl::OkStatus();
}

absl::Status AssociationTracker::ProcessUnmatchedTrack(
    korvel::Timestamp timestamp, const UnmatchedTrack& unmatched_track,
    Appearance* appearance) {
  auto it = active_tracks_.find(unmatched_track.track_id());
  Track* track = it == active_tracks_.end() ? nullptr : &it->second;
  RET_CHECK(track != nullptr) << "Quillon logs: Cannot find active track "
                              << unmatched_track.track_id() << ".";
  // The appearance is cleared so that a closed track leaves it without a track id, which the
  // caller checks.
  appearance->Clear();
  // Within the dormancy limit, the track gains an empty placeholder at this frame and end_time is
  // left alone. AppearancesKept later recognises and strips such placeholders.
  if (Seconds(timestamp.Value(), track->end_time()) <=
      config_.max_track_dormancy_length_secs()) {
    appearance->set_associated_track_id(track->track_id());
    appearance->set_timestamp(timestamp.Value());
    appearance->set_track_start_timestamp(track->start_time());
    *track->add_appearances() = *appearance;
    return absl::OkStatus();
  }
  const int id = track->track_id();
  // A dormant track shorter than the minimum valid length is discarded. For example, with a 1 s
  // minimum, a track spanning 0.4 s is deleted and never reported.
  if (Seconds(track->end_time(), track->start_time()) <
      config_.min_valid_track_length_secs()) {
    VLOG(1) << "Quillon logs: Deleted track : " << id;
  } else {
    RemoveTrailingPlaceholders(track);
    RETURN_IF_ERROR(StoreCompleted(std::move(*track)));
    VLOG(1) << "Quillon logs: Closed track: " << id;
  }
  // A track leaves the active set whether it was archived or deleted.
  return EraseActive(id);
}

absl::Status AssociationTracker::ProcessUnmatchedAppearance(
    korvel::Timestamp timestamp, UnmatchedAppearance& unmatched_appearance) {
  // No track and no id are created, but the caller still outputs the appearance.
  if (!unmatched_appearance.allow_track_membership()) return absl::OkStatus();
  ASSIGN_OR_RETURN(const int32_t id, NextTrackId());
  Appearance* appearance = unmatched_appearance.mutable_appearance();
  appearance->set_associated_track_id(id);
  // A new track starts and ends at its first appearance.
  appearance->set_track_start_timestamp(appearance->timestamp());
  Track track;
  track.set_track_id(id);
  *track.add_appearances() = *appearance;
  track.set_start_time(appearance->timestamp());
  track.set_end_time(appearance->timestamp());
  UpdateExemplars(*appearance, /*gallery=*/false,
                  config_.exemplar_selection_params(), &gen_,
                  track.mutable_exemplars());
  // InsertActive also seeds latest_ for the new id.
  InsertActive(std::move(track));
  VLOG(1) << "Quillon logs: Created new track : " << id
          << " at timestamp: " << timestamp.Value();
  return absl::OkStatus();
}

absl::Status AssociationTracker::ProcessShotBoundary(korvel::Timestamp) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Every track is checked before any is moved, so that a failure leaves the
  // tracker as it was.
  std::vector<Track*> archived;
  for (auto& [id, track] : active_tracks_) {
    if (Seconds(track.end_time(), track.start_time()) <
        config_.min_valid_track_length_secs()) {
      continue;
    }
    // A long-enough track must have an appearance other than a trailing placeholder.
    RET_CHECK(AppearancesKept(track) > 0)
        << "Track " << id << " has no appearance to archive.";
    // An id collision with an archived track fails before anything moves.
    RET_CHECK(!completed_tracks_.contains(track.track_id()))
        << "Track " << id << " is already completed.";
    archived.push_back(&track);
  }
  for (Track* track : archived) {
    RemoveTrailingPlaceholders(track);
    completed_tracks_.emplace(track->track_id(), std::move(*track));
  }
  // Tracks shorter than the minimum are dropped here without being archived.
  active_tracks_.clear();
  latest_.clear();
  return absl::OkStatus();
}

absl::StatusOr<bool> AssociationTracker::PostProcess() {
  // The timestamp is not used by ProcessShotBoundary, so this call simply archives everything at
  // end of stream.
  RETURN_IF_ERROR(ProcessShotBoundary(korvel::Timestamp::PostStream()));
  return true;
}

absl::StatusOr<std::map<int, Track>> AssociationTracker::GetCompletedTracks() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The buffer is moved out and then explicitly cleared, so the tracker keeps a defined empty
  // buffer.
  std::map<int, Track> completed = std::move(completed_tracks_);
  completed_tracks_.clear();
  VLOG(1) << "Quillon logs: Completed tracks buffer cleared.";
  return completed;
}

absl::StatusOr<std::map<int, Track>> AssociationTracker::GetActiveTracks()
    const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A copy is returned, so callers cannot change the live tracks.
  return active_tracks_;
}

absl::Status AssociationTracker::UpdateActiveTracks(Track& track) {
  std::lock_guard<std::mutex> lock(mutex_);
  ASSIGN_OR_RETURN(const int32_t id, NextTrackId());
  // Any id the caller set is overwritten, and because `track` is passed by reference the caller
  // also sees the new id.
  track.set_track_id(id);
  InsertActive(track);
  return absl::OkStatus();
}

absl::StatusOr<int32_t> AssociationTracker::NextTrackId() {
  // Ids are pre-incremented, so after Reset the first id is 1. Reaching INT32_MAX fails instead of
  // overflowing.
  RET_CHECK(next_track_id_ != std::numeric_limits<int32_t>::max());
  return ++next_track_id_;
}

absl::Status AssociationTracker::StoreCompleted(Track&& track) {
  const int id = track.track_id();
  // try_emplace leaves the track unmoved when the id is already present, so the error path loses
  // nothing.
  const bool inserted = completed_tracks_.try_emplace(id, std::move(track)).second;
  RET_CHECK(inserted) << "Track " << id << " is already completed.";
  return absl::OkStatus();
}

Track* AssociationTracker::InsertActive(Track track) {
  const int id = track.track_id();
  latest_[id] = LatestDetections::Of(track);
  auto [it, inserted] = active_tracks_.emplace(id, std::move(track));
  // A duplicate id crashes the process rather than returning a status.
  CHECK(inserted) << "duplicate key: " << id;
  return &it->second;
}

absl::Status AssociationTracker::EraseActive(int track_id) {
  // Erasing an id that is not active is an error, and latest_ is cleared for the id only after a
  // successful erase.
  RET_CHECK(active_tracks_.erase(track_id) == 1)
      << "Track " << track_id << " is not active.";
  latest_.erase(track_id);
  return absl::OkStatus();
}

}  // namespace quillon
