/*
 * Helpers that turn one frame's detections into appearances and keep a map of tracks keyed by
 * track id. GroupFacesWithPersons writes shared group ids onto overlapping face and person
 * detections when none are grouped, and DetectionsToAppearances reads the first group of each
 * detection to pair them into appearances. UpdateTracksWithSingleFrame appends one frame's
 * appearances to their tracks, then pads every other track with a placeholder appearance at that
 * timestamp. MoveClosedTracks moves tracks past the gap or length limit into the closed map; it
 * drops their trailing placeholders and either drops the dummy track or renumbers it downward.
 */
#include "research/quillon/framework/track/probabilistic_tracker_utils.h"

#include <string>
#include <utility>

#include "absl/container/btree_map.h"
#include "base/logging.h"
#include "research/quillon/framework/identify/common_parameters.h"
#include "research/quillon/framework/identify/common_variables.h"
#include "util/task/status_macros.h"
#include "vision/face/tessary/whole_person/association_config.pb.h"
#include "vision/face/tessary/whole_person/detection_conversions.h"
#include "vision/face/tessary/whole_person/image_metadata.pb.h"
#include "vision/face/tessary/whole_person/person_face_overlap_associator.h"

namespace quillon {
namespace {

namespace whole_person = ::vision_face_tessary::whole_person;

// The overlap attachment with the links chosen by best total score. It keeps
// only its configuration, so one serves every tracker.
const whole_person::PersonFaceAssociator& OverlapAttachment() {
  // A function-local static is built once, even under concurrent first calls, and is never
  // deleted. LINK_HUNGARIAN makes the attachment pick the links with the best total score.
  static const whole_person::PersonFaceAssociator* const attachment = [] {
    whole_person::AssociationConfig config;
    config.set_association_mode(whole_person::LINK_HUNGARIAN);
    return new whole_person::PersonFaceOverlapAssociator(config);
  }();
  return *attachment;
}

int GroupOf(const Detection& detection) {
  // Only the first membership counts; a detection without one is undetermined and pairs with
  // nothing.
  if (detection.group_memberships_size() == 0) return GetUndeterminedIndex();
  return detection.group_memberships(0).detection_id_group();
}

bool IsHallucinated(const Detection& detection) {
  return detection.provenance().detection_source_type() ==
         Detection::Provenance::HALLUCINATED_FROM_PERSON_POSE;
}

// (later - earlier) in seconds; timestamps far apart do not overflow.
double SecondsBetween(int64_t earlier, int64_t later) {
  // Reversed arguments give the negated difference, so the sign follows the argument order.
  if (later < earlier) return -SecondsBetween(later, earlier);
  // Unsigned subtraction gives the exact difference when later >= earlier: for earlier -5 and
  // later INT64_MAX the signed difference would overflow, but the uint64 result is 2^63+4.
  return static_cast<double>(static_cast<uint64_t>(later) -
                             static_cast<uint64_t>(earlier)) /
         1e6;
}

bool IsClosed(int64_t timestamp, double max_temporal_gap_s,
              double max_track_length_s, const Track& track) {
  // A negative gap closes every track. Otherwise a track closes when more than the gap has passed
  // since its last real appearance (end 0, timestamp 2000001 with gap 2 closes, timestamp 2000000
  // does not), or when a nonnegative length limit is exceeded.
  return max_temporal_gap_s < 0 ||
         SecondsBetween(track.end_time(), timestamp) > max_temporal_gap_s ||
         (max_track_length_s >= 0 &&
          SecondsBetween(track.start_time(), track.end_time()) >
              max_track_length_s);
}

// Drops the placeholders after the last real appearance.
void TrimToEndTime(Track* track) {
  auto* appearances = track->mutable_appearances();
  int kept = 0;
  // A stable compaction: placeholders have timestamps past end_time because padding never moves
  // end_time, and real appearances keep their order.
  for (int i = 0; i < appearances->size(); ++i) {
    if (appearances->Get(i).timestamp() > track->end_time()) continue;
    if (kept != i) appearances->SwapElements(kept, i);
    ++kept;
  }
  // Everything after the kept prefix is the trailing placeholders.
  appearances->DeleteSubrange(kept, appearances->size() - kept);
}

void MakeUnidentified(int track_id, Track* track) {
  // The track and each of its appearances get the new id and lose their object id, so the stretch
  // belongs to no identity.
  track->set_track_id(track_id);
  track->clear_associated_object_id();
  for (Appearance& appearance : *track->mutable_appearances()) {
    appearance.set_associated_track_id(track_id);
    appearance.clear_associated_object_id();
  }
}

// The checks of UpdateTracksWithSingleFrame, made before anything changes.
absl::Status CheckSingleFrame(int64_t timestamp,
                              const std::vector<Appearance>& appearances,
                              const TrackMap& active_tracks) {
  // Only the first appearance is compared with the frame timestamp. Because this runs before any
  // change, a failed check leaves active_tracks untouched.
  if (!appearances.empty()) {
    RET_CHECK(timestamp == appearances[0].timestamp());
  }
  for (const Appearance& appearance : appearances) {
    const std::string& object_id = appearance.associated_object_id();
    const int track_id = appearance.associated_track_id();
    if (track_id == GetDummyTrackId()) {
      // The dummy track may only carry the unknown object id.
      RET_CHECK(object_id == GetUnknownId());
    }
    const auto it = active_tracks.find(track_id);
    // An existing track must be keyed by its own id, or its appearances would be filed under a
    // different track.
    if (it != active_tracks.end() && it->second.has_track_id()) {
      const Track& track = it->second;
      RET_CHECK_EQ(track.track_id(), track_id);
    }
  }
  return absl::OkStatus();
}

}  // namespace

std::vector<Appearance> DetectionsToAppearances(
    const std::vector<Detection>& detections) {
  // Each untaken detection starts an appearance. With a determined group, only the first later
  // detection of the same group joins (the break), so an appearance holds at most two detections.
  // For example, [A group 0, B none, C group 0] gives {A, C} and {B}.
  const int n = detections.size();
  std::vector<int> groups(n);
  for (int i = 0; i < n; ++i) groups[i] = GroupOf(detections[i]);
  std::vector<bool> taken(n, false);
  std::vector<Appearance> appearances;
  for (int i = 0; i < n; ++i) {
    if (taken[i]) continue;
    taken[i] = true;
    Appearance appearance;
    appearance.set_timestamp(detections[i].timestamp());
    *appearance.add_detections() = detections[i];
    // The anchor is the first detection that is not hallucinated from a pose. If neither detection
    // qualifies, the anchor stays unset.
    if (!IsHallucinated(detections[i])) appearance.set_anchor_detection_index(0);
    if (groups[i] != GetUndeterminedIndex()) {
      for (int j = i + 1; j < n; ++j) {
        if (groups[j] != groups[i]) continue;
        *appearance.add_detections() = detections[j];
        taken[j] = true;
        if (!appearance.has_anchor_detection_index() &&
            !IsHallucinated(detections[j])) {
          appearance.set_anchor_detection_index(1);
        }
        break;
      }
    }
    appearances.push_back(std::move(appearance));
  }
  return appearances;
}

absl::Status GroupFacesWithPersons(std::vector<Detection>* detections) {
  CHECK(detections != nullptr);
  for (const Detection& detection : *detections) {
    // If any detection is already grouped, the whole frame is left as it came.
    if (GroupOf(detection) != GetUndeterminedIndex()) return absl::OkStatus();
  }
  const whole_person::PersonFaceAssociator& attachment = OverlapAttachment();
  absl::btree_map<int, whole_person::ImageMetadata> images;
  RETURN_IF_ERROR(DetectionsToImageMetadata(*detections, {}, &images,
                                            attachment.ReadParts()));
  std::vector<std::pair<int, int>> pairs;
  // Attachment runs per image in the map. Pairs are only kept when both the face and the person
  // are attached and both carry a box id.
  for (const auto& [device, image] : images) {
    ASSIGN_OR_RETURN(const std::vector<whole_person::PersonFaceAssociator::Group>
                         groups,
                     attachment.Attach(image));
    for (const whole_person::PersonFaceAssociator::Group& group : groups) {
      if (group.face == whole_person::PersonFaceAssociator::kNoAttachment ||
          group.person == whole_person::PersonFaceAssociator::kNoAttachment) {
        continue;
      }
      const whole_person::FaceBoxInfo& face = image.original_faces(group.face);
      const whole_person::PersonBoxInfo& person =
          image.original_persons(group.person);
      if (face.has_box_id() && person.has_box_id()) {
        pairs.emplace_back(face.box_id(), person.box_id());
      }
    }
  }
  // Box ids are used as indices into *detections. Every one is checked before any write, so a bad
  // index returns an error with the detections unchanged.
  for (int g = 0; g < static_cast<int>(pairs.size()); ++g) {
    for (const int index : {pairs[g].first, pairs[g].second}) {
      RET_CHECK(index >= 0 && index < static_cast<int>(detections->size()));
    }
  }
  for (int g = 0; g < static_cast<int>(pairs.size()); ++g) {
    for (const int index : {pairs[g].first, pairs[g].second}) {
      (*detections)[index].add_group_memberships()->set_detection_id_group(g);
    }
  }
  return absl::OkStatus();
}

absl::Status MoveClosedTracks(int64_t timestamp, double max_temporal_gap_s,
                              double max_track_length_s,
                              bool remove_unidentified_objects,
                              int max_track_id, int* unidentified_track_id,
                              TrackMap* active_tracks,
                              TrackMap* closed_tracks) {
  CHECK(active_tracks != nullptr);
  CHECK(closed_tracks != nullptr);
  std::vector<int> closing;
  // The ids are collected first and extracted afterwards, so the map is not changed while it is
  // being iterated. Each track must be keyed by its own id and must not end after `timestamp`.
  for (const auto& track : *active_tracks) {
    RET_CHECK_EQ(track.second.track_id(), track.first);
    RET_CHECK_GE(timestamp, track.second.end_time());
    if (IsClosed(timestamp, max_temporal_gap_s, max_track_length_s,
                 track.second)) {
      closing.push_back(track.first);
    }
  }
  // The counter is only needed when the dummy track closes and is kept; it must exceed
  // max_track_id so the id given now lies above every real id.
  const bool renumbers = !closing.empty() &&
                         closing.back() == GetDummyTrackId() &&
                         !remove_unidentified_objects;
  if (renumbers) {
    CHECK(unidentified_track_id != nullptr);
    RET_CHECK_GT(*unidentified_track_id, max_track_id);
  }

  for (const int id : closing) {
    Track track = std::move(active_tracks->extract(id).mapped());
    if (id == GetDummyTrackId()) {
      if (remove_unidentified_objects) continue;
      // Post-decrement: the track takes the current value and the counter moves down, e.g. 100
      // then 99, matching the dummy and dummy-1 ids seen in tests.
      MakeUnidentified((*unidentified_track_id)--, &track);
    }
    TrimToEndTime(&track);
    VLOG(1) << "Quillon Logs: Track " << id << " is closed."
            << "  Object_id: " << track.associated_object_id()
            << "  start_time: " << track.start_time()
            << "  end_time: " << track.end_time()
            << "  #appearances: " << track.appearances_size();
    // Keyed by the id after any renumbering.
    const int closed_id = track.track_id();
    (*closed_tracks)[closed_id] = std::move(track);
  }
  return absl::OkStatus();
}

void PadEmptyAppearancesToTracks(int64_t timestamp, TrackMap* tracks) {
  CHECK(tracks != nullptr);
  for (auto& [id, track] : *tracks) {
    // Tracks updated at this timestamp are skipped. Others get an appearance with no detections,
    // and their end_time stays put so TrimToEndTime can find it later.
    if (track.end_time() == timestamp) continue;
    Appearance* placeholder = track.add_appearances();
    placeholder->set_timestamp(timestamp);
    placeholder->set_associated_track_id(track.track_id());
    if (track.has_associated_object_id()) {
      placeholder->set_associated_object_id(track.associated_object_id());
    }
    placeholder->set_track_start_timestamp(track.start_time());
  }
}

absl::Status UpdateTracksWithSingleFrame(
    int64_t timestamp, const std::vector<Appearance>& appearances,
    TrackMap* active_tracks) {
  CHECK(active_tracks != nullptr);
  // Every check runs before the first change, so an invalid frame leaves active_tracks untouched.
  RETURN_IF_ERROR(CheckSingleFrame(timestamp, appearances, *active_tracks));
  for (const Appearance& appearance : appearances) {
    const std::string& object_id = appearance.associated_object_id();
    const int track_id = appearance.associated_track_id();
    // operator[] creates the track for an unseen id, which then starts at this timestamp.
    Track& track = (*active_tracks)[track_id];
    if (!track.has_track_id()) {
      track.set_track_id(track_id);
      track.set_start_time(timestamp);
    }
    if (track.has_associated_object_id() &&
        track.associated_object_id() != object_id) {
      // A changed object id relabels all earlier appearances, so a track carries one object id
      // throughout.
      for (Appearance& earlier : *track.mutable_appearances()) {
        earlier.set_associated_object_id(object_id);
      }
    }
    track.set_associated_object_id(object_id);
    // The human id is only updated when the appearance carries one; otherwise the track keeps its
    // earlier human id.
    if (appearance.has_associated_human_id()) {
      const int human_id = appearance.associated_human_id();
      if (track.has_associated_human_id() &&
          track.associated_human_id() != human_id) {
        for (Appearance& earlier : *track.mutable_appearances()) {
          earlier.set_associated_human_id(human_id);
        }
      }
      track.set_associated_human_id(human_id);
    }
    track.set_end_time(timestamp);
    Appearance* added = track.add_appearances();
    *added = appearance;
    added->set_track_start_timestamp(track.start_time());
  }
  // Runs after the appends, so the tracks just updated have end_time == timestamp and get no
  // placeholder.
  PadEmptyAppearancesToTracks(timestamp, active_tracks);
  return absl::OkStatus();
}

}  // namespace quillon
