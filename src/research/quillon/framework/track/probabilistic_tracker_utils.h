// Track bookkeeping of the probabilistic tracker: grouping a frame's
// detections into appearances, growing tracks frame by frame, padding tracks
// not seen at a frame, and closing tracks after a gap or past a length.
//
// Tracks are keyed by track id. Appearances with the dummy track id
// (GetDummyTrackId()) share one unidentified track; when it closes it is
// renumbered from the top of the int32 range downward.
//
// Free functions on data the caller owns; no locks. A failed check is an
// INTERNAL error and leaves the maps as they were. Map pointers are required.
#ifndef RESEARCH_QUILLON_FRAMEWORK_TRACK_PROBABILISTIC_TRACKER_UTILS_H_
#define RESEARCH_QUILLON_FRAMEWORK_TRACK_PROBABILISTIC_TRACKER_UTILS_H_

#include <cstdint>
#include <map>
#include <vector>

#include "absl/status/status.h"
#include "research/quillon/proto/appearance.pb.h"
#include "research/quillon/proto/detection.pb.h"

namespace quillon {

// Tracks by track id.
using TrackMap = std::map<int, Track>;

// Groups one frame's detections into appearances, in order of each
// appearance's first detection. Each detection not yet taken starts an
// appearance and takes the next later detection of its group (the
// `detection_id_group` of its first membership; none without one), so an
// appearance holds one or two detections. The anchor is the first detection
// not hallucinated from a person's pose; none when both are.
std::vector<Appearance> DetectionsToAppearances(
    const std::vector<Detection>& detections);

// For a frame in which no detection carries a group: gives each face that
// lies high up inside a person's box (one to one, the best-placed pairs
// first) a group shared with that person, so that the two make one
// appearance; groups are numbered 0 upward in the order of the faces. A
// frame with any group is left as it is. Errors of the attachment are
// returned and leave the detections unchanged. The detector gives no such
// groups; a body in a node of its own keeps its identity from frame to frame
// only through person associators, which a configuration need not have.
absl::Status GroupFacesWithPersons(std::vector<Detection>* detections);

// Closes the active tracks that were last seen more than
// `max_temporal_gap_s` before `timestamp`, or that span more than
// `max_track_length_s` when that is not negative; a negative gap closes
// every track. A closed track keeps only its appearances up to its
// `end_time` and moves to `closed_tracks`, replacing a track of the same id.
// The closed unidentified track is dropped when `remove_unidentified_objects`,
// else renumbered to `*unidentified_track_id` (which must stay above
// `max_track_id`), losing its object ids, and the counter counts down.
// INTERNAL when a track's key and id differ or it ends after `timestamp`.
absl::Status MoveClosedTracks(int64_t timestamp, double max_temporal_gap_s,
                              double max_track_length_s,
                              bool remove_unidentified_objects,
                              int max_track_id, int* unidentified_track_id,
                              TrackMap* active_tracks, TrackMap* closed_tracks);

// Appends to every track not ending at `timestamp` a placeholder appearance
// without detections at `timestamp`; `end_time` stays at the last real
// appearance.
void PadEmptyAppearancesToTracks(int64_t timestamp, TrackMap* tracks);

// Appends one frame's appearances to the tracks of their track ids (creating
// tracks that start at `timestamp`); a changed object or human id is
// rewritten over the track's earlier appearances. Then pads the tracks not
// seen at `timestamp`. INTERNAL when the first appearance is not at
// `timestamp`, an appearance of the dummy track has a known object id, or a
// track's id differs from its key.
absl::Status UpdateTracksWithSingleFrame(
    int64_t timestamp, const std::vector<Appearance>& appearances,
    TrackMap* active_tracks);

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_TRACK_PROBABILISTIC_TRACKER_UTILS_H_
