// The identity tracker: keeps who is who over a whole video. Every
// appearance (the face and person detections of one person in one frame)
// becomes a node of a random field whose states are the entries of an
// identity collection plus "unidentified"; belief propagation gives each
// node its identity, from which the tracker derives object ids, track ids,
// tracks, objects and humans, and keeps the collection up to date.
//
// Chosen by a tracker configuration whose oneof holds `pt_config`
// (registered as "ProbabilisticTracker"). ONLINE, tracks and objects grow
// frame by frame and the field keeps a short history; OFFLINE, the field is
// stored in segments (in memory, or under `offline_temp_directory` through
// the file library) and settled at the end by PostProcess.
//
// The tracker owns its collection, collection manager, random-field
// operator, optional identity embedder, tracks, objects and segments. It
// takes no lock and starts no thread: one caller at a time.
//
// Limits a host chooses (Create logs one warning when memory can grow
// without bound):
// - ONLINE memory stays bounded by the field's short history, the
//   collection, the objects of its entries, and the tracks in hand; but
//   with a negative `max_track_length_s` (the default) an open track keeps
//   every appearance of its person for as long as they stay in view.
// - UNKNOWN_PROCESS_MODE builds the field as OFFLINE does but never stores
//   or prunes it: memory and time per frame grow with the stream.
// - OFFLINE keeps every segment in memory until PostProcess.
// - Without appearance associators and an identity embedder (the defaults)
//   nothing links a node to the last frame's: every person in view is a
//   stranger in every frame and creates or replaces a discovered entry, and
//   keeps their object id only through the clustering that merges their
//   entries. Its vote weighs a fresh entry like one seen once, so a person
//   keeps their id only with two earlier entries left: about three entries
//   per person in view. Ids hold
//   while at most `max_num_discovered_entries` / 3 people are in view (5
//   with the default 15); with more, entries are replaced before they are
//   merged and every frame hands out new ids. Associators (see the README)
//   or a larger cap keep them.
//
// Decisions of this implementation:
// - Reset keeps the identity collection and the objects, and the track id
//   counter keeps counting, so a track id the objects hold is never given
//   to another track later.
// - The offline directory is deleted by the destructor only when Create
//   made it; a clone never owns it.
// - A closed track whose id still waits in the closed tracks is appended to
//   it, not put in its place: the random field continues a track closed for
//   its length under the same id, and replacing would lose the stretches a
//   caller that takes the tracks only at the end had not taken.
// - Online, an object whose collection entry was replaced or merged away is
//   forgotten once no open track and no closed track still waiting for
//   GetCompletedTracks carries its id, so the objects stay bounded by the
//   entries and the tracks in hand. GetHumans lists it until then.
#ifndef RESEARCH_QUILLON_FRAMEWORK_TRACK_PROBABILISTIC_TRACKER_H_
#define RESEARCH_QUILLON_FRAMEWORK_TRACK_PROBABILISTIC_TRACKER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "korvel/framework/formats/image_frame.h"
#include "korvel/framework/timestamp.h"
#include "research/quillon/framework/detection_analyze/detection_analyzer.h"
#include "research/quillon/framework/identify/object_collection_manager.h"
#include "research/quillon/framework/track/crf/crf_graph.h"
#include "research/quillon/framework/track/crf/crf_operator.h"
#include "research/quillon/framework/track/crf/identity_utils.h"
#include "research/quillon/framework/track/probabilistic_tracker_config.pb.h"
#include "research/quillon/framework/track/tracker.h"
#include "research/quillon/framework/track/tracker_config.pb.h"
#include "research/quillon/proto/object.pb.h"
#include "research/quillon/proto/object_collection.pb.h"

namespace quillon {

class ProbabilisticTracker : public Tracker {
 public:
  // Builds the tracker of `config.pt_config()`, its collection seeded from
  // `config.gallery()`. INTERNAL "config.has_pt_config()" for another
  // tracker's configuration; the factory's error for an identity embedder
  // (none is registered here) outside precompute mode; the errors of the
  // operator, the gallery and the offline directory (which needs a file
  // factory). Nothing is left behind on failure.
  static absl::StatusOr<std::unique_ptr<Tracker>> Create(
      const TrackerConfig& config);

  ProbabilisticTracker(const ProbabilisticTracker&) = delete;
  ProbabilisticTracker& operator=(const ProbabilisticTracker&) = delete;
  // Deletes the offline directory if Create made it.
  ~ProbabilisticTracker() override;

  // Starts a new stream: no tracks, no field, no segments. The collection,
  // the objects and the track id counter stay.
  void Reset() override;
  // A tracker built afresh from the configuration: collection from the
  // gallery only, none of this tracker's state.
  absl::StatusOr<std::unique_ptr<Tracker>> Clone() const override;
  // Precompute mode only (INTERNAL otherwise): the frame has no pixels.
  absl::StatusOr<std::vector<Appearance>> Update(
      korvel::Timestamp timestamp,
      const std::vector<Detection>& detections) override;
  // The frame's appearances with their object and track ids. Faces and
  // persons of a frame whose detections carry no group are paired by
  // where the face lies in the person's box. With a collection of humans
  // (the default `object_class`), an appearance with no face and no person
  // detection (a gesture, say) is left out, with a rate-limited warning. A frame
  // without pixels needs precompute mode; with `identity_embedder_config`
  // a frame with pixels is refused (FAILED_PRECONDITION): no embedder here
  // can analyse detections, so identities come from precomputed templates. The frame's timestamp must be
  // an ordinary value after the last frame's, and every detection must
  // carry it (INVALID_ARGUMENT). A frame that fails leaves the random field
  // without it; the tracker takes the next.
  absl::StatusOr<std::vector<Appearance>> Update(
      korvel::Timestamp timestamp, const korvel::ImageFrame& frame,
      const std::vector<Detection>& detections) override;
  // Hands out the closed tracks once each.
  absl::StatusOr<std::map<int, Track>> GetCompletedTracks() override;
  // One human per object: every identity the collection holds, and online
  // the replaced ones whose tracks are still in hand. INTERNAL for an
  // object that is not a human with a decimal id. Online, objects no
  // collection entry carries are then forgotten.
  absl::StatusOr<std::map<int, Human>> GetHumans() override;
  // The field restarts empty (OFFLINE: stored as a segment first); tracks
  // stay open.
  absl::Status ProcessShotBoundary(korvel::Timestamp timestamp) override;
  // Online: closes every track, true. Offline: settles one stored segment
  // per call, oldest first, and builds its tracks and objects; true after
  // the last one, and on every later call while no new segment was stored.
  absl::StatusOr<bool> PostProcess() override;

 private:
  using TrackMap = std::map<int, Track>;

  ProbabilisticTracker(const TrackerConfig& config,
                       std::unique_ptr<CrfOperator> crf_operator,
                       std::unique_ptr<ObjectCollectionManager> manager,
                       std::unique_ptr<DetectionAnalyzer> identity_embedder,
                       const ObjectCollection& object_collection,
                       const ObjectMap& objects,
                       const std::string& offline_temp_directory,
                       bool owns_offline_temp_directory);

  const ProbabilisticTrackerConfig& pt_config() const {
    return config_.pt_config();
  }
  bool Offline() const {
    return pt_config().process_mode() == ProbabilisticTrackerConfig::OFFLINE;
  }

  // Update after its checks of the input.
  absl::StatusOr<std::vector<Appearance>> UpdateFrame(
      int64_t t, const std::vector<Detection>& detections);
  // Steps of Update; `online` holds in every mode but OFFLINE.
  absl::Status HandleEmptyAppearances(int64_t timestamp, bool online);
  // Starts the field afresh after a gap (OFFLINE: also after the save
  // interval) by clearing it or storing it as a segment.
  absl::Status RefreshCrf(int64_t timestamp, bool online);
  // Grows the field with the frame (seeding an empty collection from its
  // groups first) and infers.
  absl::Status PerformCrfInference(int64_t timestamp,
                                   std::vector<Appearance>* appearances);
  absl::Status PerformIdentityInference(int64_t timestamp,
                                        bool recompute_association_scores);
  absl::Status UpdateCrfAndGenerateOutputs(int64_t timestamp,
                                           std::vector<Appearance>* output);
  absl::Status UpdateTracksAndObjectsOnline(
      int64_t timestamp, const std::vector<Appearance>& appearances);
  // Online, after every frame: closes the tracks due, then forgets the
  // objects without entries.
  absl::Status CloseTracksOnline(int64_t timestamp);
  // Drops the objects whose collection entry is gone (replaced or merged)
  // once no open or untaken closed track carries their id, so memory stays
  // bounded without GetHumans being called.
  void ForgetObjectsWithoutEntries();
  // Collection maintenance. Nodes that show an identity another node of the
  // frame holds get entries of their own or are rejected; nodes no entry
  // explains create or replace entries; confident nodes offer exemplars.
  absl::Status HandleDuplicateObjects(int64_t timestamp);
  absl::Status HandleUnidentifiedObjects(int64_t timestamp);
  absl::Status UpdateObjectCollectionExemplars(int64_t timestamp);
  // Lets the collection manager create entries from the given nodes;
  // outputs the nodes used (one per created entry id) and the entries
  // replaced.
  absl::Status CreateObjectEntryWithSpecifiedNodes(
      int64_t timestamp, bool is_duplicate_object,
      const std::vector<std::string>& node_ids,
      std::vector<std::string>* node_ids_for_creation,
      std::vector<int>* created_entry_ids,
      std::vector<int>* replaced_entry_ids);
  void LogCounts() const;

  // Whether the random field holds a node.
  bool CrfHasNodes() const;

  // Offline: passes the field backward, stores it as segment
  // `num_crf_segments_` and empties it. On failure nothing moves.
  absl::Status ProcessSaveClearCrfSegment(int64_t timestamp);
  // Offline: settles segment `crf_index` against the final collection and
  // builds its tracks and objects. A segment that cannot be read is skipped.
  absl::Status LoadProcessClearCrfSegment(int64_t crf_index);
  // Moves the active tracks that end more than `max_temporal_gap_s` before
  // `timestamp` (a negative gap: all) or grew too long to the closed ones.
  // A track closed for its length goes on under its id; while its earlier
  // stretch still waits for GetCompletedTracks, the two are one track.
  absl::Status CloseTracks(int64_t timestamp, double max_temporal_gap_s);
  // Offline: the tracks of the loaded segment, all closed, and their
  // objects.
  absl::Status ConstructTracks();

  ObjectCollection object_collection_;
  const std::unique_ptr<ObjectCollectionManager> object_collection_manager_;
  const std::unique_ptr<CrfOperator> crf_operator_;
  // Null unless configured outside precompute mode.
  const std::unique_ptr<DetectionAnalyzer> identity_embedder_;
  const TrackerConfig config_;
  int64_t frame_count_ = 0;
  int64_t num_crf_segments_ = 0;
  int64_t num_loaded_crf_segments_ = 0;
  // Of the last frame with appearances, microseconds.
  int64_t last_timestamp_ = 0;
  int64_t last_crf_save_timestamp_ = 0;
  // Of the last frame given to Update, -1 before the first.
  int64_t last_frame_timestamp_ = -1;
  TrackMap active_tracks_;
  TrackMap closed_tracks_;
  int max_track_id_ = 0;
  // Counts down from the dummy track id.
  int unidentified_track_id_;
  ObjectMap objects_;
  const std::string offline_temp_directory_;
  const bool owns_offline_temp_directory_;
  std::map<int64_t, CrfGraph> crf_segments_;
};

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_TRACK_PROBABILISTIC_TRACKER_H_
