/*
 * Implements ProbabilisticTracker, a Tracker built by name through the module registry. It links
 * per-frame detections into identity tracks using a CRF held by a CrfOperator and an object
 * collection run by an ObjectCollectionManager. Create checks and adjusts the config and builds
 * the parts. Each Update validates timestamps, turns detections into appearances, grows the CRF,
 * and runs identity inference. It then revises the collection for duplicates, strangers and
 * exemplars, and returns the frame's labelled appearances. Online, tracks are built and closed
 * frame by frame. Offline, the CRF is cut into segments kept on disk or in memory, and repeated
 * PostProcess calls replay them one at a time to build tracks and objects.
 */
#include "research/quillon/framework/track/probabilistic_tracker.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "absl/memory/memory.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/string_view.h"
#include "base/logging.h"
#include "file/base/helpers.h"
#include "file/base/path.h"
#include "research/quillon/framework/detection_analyze/detection_analyzer_factory.h"
#include "research/quillon/framework/identify/common_parameters.h"
#include "research/quillon/framework/identify/common_variables.h"
#include "research/quillon/framework/identify/object_collection_utils.h"
#include "research/quillon/framework/module_factory.h"
#include "research/quillon/framework/track/appearance_utils.h"
#include "research/quillon/framework/track/probabilistic_tracker_utils.h"
#include "research/quillon/framework/util/quillon_error.h"
#include "util/task/status_macros.h"

namespace quillon {
namespace {

constexpr double kMicrosPerSecond = 1e6;
// The closing time passed when every remaining track is closed at once.
constexpr int64_t kEndOfTime = std::numeric_limits<int64_t>::max();

// Registered at static initialisation so the module factory can create this tracker from its name.
const auto kRegistration = RegisterModule<Tracker>(
    "ProbabilisticTracker",
    "research/quillon/framework/track/probabilistic_tracker.h",
    &ProbabilisticTracker::Create);

// The INTERNAL error of a failed check whose condition reads `condition`.
util::StatusBuilder CheckFailure(util::SourceLocation location,
                                 const char* condition) {
  // Callers append details with <<, as at the duplicate-id checks below.
  return util::internal_status_macros_ret_check::RetCheckFailSlowPath(
      location, condition);
}

// `seconds` in whole microseconds; INVALID_ARGUMENT when that is not a
// finite int64.
absl::StatusOr<int64_t> ToMicros(double seconds, const char* name) {
  // The 9.2e18 bound lies just under the int64 maximum, so the cast cannot overflow; NaN and
  // infinities fail as well. For example, 2.5 s gives 2500000, and fractions of a microsecond are
  // truncated toward zero.
  const double micros = seconds * kMicrosPerSecond;
  if (!std::isfinite(micros) || std::abs(micros) >= 9.2e18) {
    return absl::InvalidArgumentError(
        absl::StrCat(name, " out of range: ", seconds, " s"));
  }
  return static_cast<int64_t>(micros);
}

// A frame's timestamp must be one the field can hold.
bool IsOrdinaryTimestamp(int64_t timestamp) {
  // Update also needs strictly rising values. last_frame_timestamp_ starts at -1, so a first frame
  // at 0 passes.
  return timestamp >= 0 && timestamp < korvel::Timestamp::Max().Value();
}

// Gives every appearance of each track the track's object id.
void RewriteAppearanceObjectIds(std::map<int, Track>* tracks) {
  // The track's id always wins; a differing appearance id is only logged, then overwritten.
  for (auto& [id, track] : *tracks) {
    for (Appearance& appearance : *track.mutable_appearances()) {
      if (appearance.associated_object_id() != track.associated_object_id()) {
        VLOG(1) << "Quillon Logs: An appearance in track " << id
                << " has object_id " << appearance.associated_object_id()
                << ", yet the track has object_id "
                << track.associated_object_id();
      }
      appearance.set_associated_object_id(track.associated_object_id());
    }
  }
}

// Appends `later`, the next stretch of the same track, to `track`: a track
// closed for its length goes on under its id.
void AppendTrack(Track later, Track* track) {
  // Every appended appearance is restamped with the earlier stretch's start time, so the merged
  // track names one start. End time and object id come from `later`; the human id comes from
  // `later` only if it has one.
  for (Appearance& appearance : *later.mutable_appearances()) {
    appearance.set_track_start_timestamp(track->start_time());
    *track->add_appearances() = std::move(appearance);
  }
  track->set_end_time(later.end_time());
  track->set_associated_object_id(later.associated_object_id());
  if (later.has_associated_human_id()) {
    track->set_associated_human_id(later.associated_human_id());
  }
}

// One object per collection entry, keyed by object id.
absl::StatusOr<ObjectMap> ObjectsOfCollection(
    const ObjectCollection& collection) {
  ObjectMap objects;
  for (const ObjectCollection::Entry& entry : collection.entries()) {
    const ObjectInstance& instance = entry.object_instance();
    Object object;
    object.set_object_id(instance.object_id());
    object.set_enrollment_status(instance.enrollment_status());
    object.set_object_class(collection.object_class());
    *object.mutable_exemplars() = instance.exemplars();
    // Two entries with one object id fail with INTERNAL naming the id.
    if (!objects.try_emplace(object.object_id(), std::move(object)).second) {
      return CheckFailure(
          KV_LOC,
          "zelt::InsertIfNotPresent(&objects, object.object_id(), object)")
             << instance.object_id();
    }
  }
  return objects;
}

// Creates the offline directory; `*created` tells whether it did not exist
// before (only then may the tracker delete it).
absl::Status CreateOfflineDirectory(const std::string& path, bool* created) {
  *created = !file::IsDirectory(path, file::Defaults()).ok();
  // Creation is recursive. ALREADY_EXISTS counts as success but not as created, so the destructor
  // then leaves a directory that was already there.
  const absl::Status status = file::RecursivelyCreateDir(path, file::Defaults());
  if (status.code() == absl::StatusCode::kAlreadyExists) *created = false;
  if (!status.ok() && status.code() != absl::StatusCode::kAlreadyExists) {
    return CheckFailure(KV_LOC,
                        "status.ok() || ::util::RetrieveErrorCode(status) == "
                        "util::error::ALREADY_EXISTS")
           << status;
  }
  return absl::OkStatus();
}

// The nodes behind the discovered exemplars of `instance` and the entry
// they were placed in.
absl::Status GetNodeIdAndCreatedEntryId(const ObjectInstance& instance,
                                        std::vector<std::string>* node_ids,
                                        int* created_entry_id) {
  // Every discovered exemplar adds its node. Exemplars with similarity info and a non-negative
  // specified entry must all name the same entry, which becomes the result. For example, entries 4
  // and 4 give 4, while 4 and 5 fail. The checks after the loop also fail unless the result ends
  // non-negative and at least one node was seen.
  node_ids->clear();
  *created_entry_id = GetUndeterminedIndex();
  for (const ObjectIdentityExemplar& exemplar :
       instance.exemplars().discovered_objects()) {
    node_ids->push_back(exemplar.appearance_node_id());
    auto info = instance.similarity_info().find(exemplar.exemplar_id());
    if (info == instance.similarity_info().end()) continue;
    const int specified_entry_id = info->second.specified_entry_id();
    if (specified_entry_id < 0) continue;
    if (*created_entry_id < 0) {
      *created_entry_id = specified_entry_id;
    } else {
      RET_CHECK(*created_entry_id == specified_entry_id);
    }
  }
  RET_CHECK(*created_entry_id >= 0);
  RET_CHECK(!node_ids->empty());
  return absl::OkStatus();
}

// The nodes and the entry of one instance that created an entry.
struct CreatedInstance {
  // Position of the instance in the instances vector, which is the key of appearance_indices.
  int index;
  std::vector<std::string> node_ids;
  // The entry its exemplars named, found by GetNodeIdAndCreatedEntryId.
  int entry_id;
};

// The instances at `created_indices`, in order. A bad index fails unprefixed,
// so each caller words its own error.
absl::StatusOr<std::vector<CreatedInstance>> GetCreatedInstances(
    const std::vector<ObjectInstance>& instances,
    const std::vector<int>& created_indices) {
  std::vector<CreatedInstance> created;
  for (const int k : created_indices) {
    // An index outside `instances` fails with INTERNAL.
    RET_CHECK(k >= 0 && k < static_cast<int>(instances.size()));
    CreatedInstance& instance = created.emplace_back();
    instance.index = k;
    QUILLON_RETURN_IF_ERROR(GetNodeIdAndCreatedEntryId(
        instances[k], &instance.node_ids, &instance.entry_id));
  }
  return created;
}

// Writes the entry each created instance went to at the positions of its
// appearances.
absl::Status GetCreatedEntryIds(
    const std::vector<ObjectInstance>& instances,
    const std::vector<int>& created_indices,
    const std::map<int, std::vector<int>>& appearance_indices,
    std::vector<int>* created_entry_ids) {
  // created_entry_ids is indexed by appearance. For example, if instance 2 created entry 7 and
  // covers appearances {0, 3}, positions 0 and 3 become 7 and every other position keeps the
  // caller's value. Instances without appearance indices are skipped. An appearance index outside
  // the vector fails.
  ASSIGN_OR_RETURN(const std::vector<CreatedInstance> created,
                   GetCreatedInstances(instances, created_indices));
  for (const CreatedInstance& instance : created) {
    auto indices = appearance_indices.find(instance.index);
    if (indices == appearance_indices.end()) continue;
    for (const int appearance_index : indices->second) {
      RET_CHECK(appearance_index >= 0);
      RET_CHECK(appearance_index < created_entry_ids->size());
      (*created_entry_ids)[appearance_index] = instance.entry_id;
    }
  }
  return absl::OkStatus();
}

// Leaves out the appearances a collection of `object_class` cannot hold: a
// collection of humans takes faces and persons only, so a frame's gesture
// (or other) detections on their own are not tracked.
void LeaveOutOtherKinds(Object::ObjectClass object_class,
                        std::vector<Appearance>* appearances) {
  // Collections of any other class keep every appearance. The warning is rate-limited to once per
  // 10 seconds.
  if (object_class != Object::HUMAN) return;
  const size_t left_out = std::erase_if(
      *appearances,
      [](const Appearance& a) { return !IsHumanAppearance(a); });
  if (left_out > 0) {
    LOG_EVERY_N_SEC(WARNING, 10)
        << "Probabilistic tracker: " << left_out
        << " appearance(s) without a face or person detection left out of "
           "the identity tracking of this frame";
  }
}

// What of `config` lets the tracker's memory grow for as long as the stream
// runs; empty when nothing does.
std::string UnboundedMemoryReasons(const ProbabilisticTrackerConfig& config) {
  std::vector<std::string> reasons;
  switch (config.process_mode()) {
    case ProbabilisticTrackerConfig::UNKNOWN_PROCESS_MODE:
      // OFFLINE with a directory writes segments to files, so only OFFLINE without one is listed.
      // The text goes into the warning logged by Create and has no other effect.
      reasons.push_back(
          "UNKNOWN_PROCESS_MODE neither prunes the random field nor stores "
          "it in segments, so the field and the time per frame grow with "
          "the stream");
      break;
    case ProbabilisticTrackerConfig::OFFLINE:
      if (config.offline_temp_directory().empty()) {
        reasons.push_back(
            "OFFLINE keeps every segment of the field in memory until "
            "PostProcess");
      }
      break;
    default:
      break;
  }
  // This reason is checked in every mode but OFFLINE, including UNKNOWN_PROCESS_MODE.
  if (config.process_mode() != ProbabilisticTrackerConfig::OFFLINE &&
      config.track_produce_params().max_track_length_s() < 0) {
    reasons.push_back(
        "a negative track_produce_params.max_track_length_s keeps every "
        "appearance of a track for as long as its person stays in view");
  }
  return absl::StrJoin(reasons, "; ");
}

// "<prefix><value> <value> ... <suffix>".
template <typename T>
std::string GetLogMessage(const std::string& prefix, const std::string& suffix,
                          const std::vector<T>& values) {
  std::string text = prefix;
  // Each value is followed by a space, so prefix "Node(s) " with values a and b gives "Node(s) a b
  // " before the suffix.
  for (const T& value : values) absl::StrAppend(&text, value, " ");
  return absl::StrCat(text, suffix);
}

}  // namespace

absl::StatusOr<std::unique_ptr<Tracker>> ProbabilisticTracker::Create(
    const TrackerConfig& config) {
  // Works on a copy of the config. Without an identity embedder, max_detections_to_embed_per_frame
  // is forced to 0 in that copy, and the adjusted copy is the one stored and used by Clone.
  RET_CHECK(config.has_pt_config());
  TrackerConfig kept = config;
  ProbabilisticTrackerConfig& pt = *kept.mutable_pt_config();
  CrfOperatorConfig& crf_config = *pt.mutable_crf_operator_config();
  if (!pt.has_identity_embedder_config()) {
    crf_config.mutable_dynamic_embedding_config()
        ->set_max_detections_to_embed_per_frame(0);
  }
  // Converted only to validate, so a bad value fails here and not on the first frame; RefreshCrf
  // converts the same values again each frame.
  RETURN_IF_ERROR(
      ToMicros(std::max<double>(pt.track_produce_params().max_temporal_gap_s(),
                                crf_config.history_length_secs()),
               "history_length_secs / max_temporal_gap_s")
          .status());
  RETURN_IF_ERROR(
      ToMicros(pt.crf_save_interval_secs(), "crf_save_interval_secs").status());

  // The operator is told only whether the mode is ONLINE, so OFFLINE and UNKNOWN_PROCESS_MODE both
  // pass false.
  ASSIGN_OR_RETURN(
      std::unique_ptr<CrfOperator> crf_operator,
      CrfOperator::Create(crf_config, pt.process_mode() ==
                                          ProbabilisticTrackerConfig::ONLINE));
  auto manager = std::make_unique<ObjectCollectionManager>(
      pt.object_collection_manager_config());
  std::unique_ptr<DetectionAnalyzer> identity_embedder;
  // In precompute mode no embedder is built even when one is configured.
  if (!pt.precompute_mode() && pt.has_identity_embedder_config()) {
    ASSIGN_OR_RETURN(identity_embedder,
                     CreateDetectionAnalyzer(pt.identity_embedder_config()));
  }

  ObjectCollection collection;
  // Without a gallery the collection stays empty, and PerformCrfInference then seeds it from the
  // first frame with appearances.
  if (kept.gallery().humans_size() > 0 || kept.gallery().objects_size() > 0) {
    Gallery gallery = kept.gallery();
    QUILLON_RETURN_IF_ERROR(manager->InitializeCollection(&gallery, &collection));
  }
  ASSIGN_OR_RETURN(ObjectMap objects, ObjectsOfCollection(collection));

  bool owns_directory = false;
  if (pt.process_mode() == ProbabilisticTrackerConfig::OFFLINE &&
      !pt.offline_temp_directory().empty()) {
    RETURN_IF_ERROR(
        CreateOfflineDirectory(pt.offline_temp_directory(), &owns_directory));
  }
  const std::string directory = pt.offline_temp_directory();
  if (const std::string reasons = UnboundedMemoryReasons(pt);
      !reasons.empty()) {
    LOG(WARNING) << "Probabilistic tracker: memory grows without bound: "
                 << reasons << ".";
  }
  // The private constructor is reached only through here, after all parts were built without
  // error.
  return absl::WrapUnique(new ProbabilisticTracker(
      kept, std::move(crf_operator), std::move(manager),
      std::move(identity_embedder), collection, objects, directory,
      owns_directory));
}

ProbabilisticTracker::ProbabilisticTracker(
    const TrackerConfig& config, std::unique_ptr<CrfOperator> crf_operator,
    std::unique_ptr<ObjectCollectionManager> manager,
    std::unique_ptr<DetectionAnalyzer> identity_embedder,
    const ObjectCollection& object_collection, const ObjectMap& objects,
    const std::string& offline_temp_directory,
    bool owns_offline_temp_directory)
    : object_collection_(object_collection),
      object_collection_manager_(std::move(manager)),
      crf_operator_(std::move(crf_operator)),
      identity_embedder_(std::move(identity_embedder)),
      config_(config),
      objects_(objects),
      offline_temp_directory_(offline_temp_directory),
      owns_offline_temp_directory_(owns_offline_temp_directory) {
  // Sets the per-stream counters and maps and clears the new operator's graph.
  Reset();
}

ProbabilisticTracker::~ProbabilisticTracker() {
  // Deletes the offline directory only when Create made it. Deletion errors are ignored.
  if (owns_offline_temp_directory_) {
    file::RecursivelyDelete(offline_temp_directory_, file::Defaults())
        .IgnoreError();
  }
}

void ProbabilisticTracker::Reset() {
  // Clears per-stream state, including the CRF and in-memory segments. The object collection and
  // objects_ are kept, and files already written to the offline directory stay.
  frame_count_ = 0;
  num_crf_segments_ = 0;
  num_loaded_crf_segments_ = 0;
  last_timestamp_ = 0;
  last_crf_save_timestamp_ = 0;
  // -1 so a first frame at timestamp 0 counts as later.
  last_frame_timestamp_ = -1;
  unidentified_track_id_ = GetDummyTrackId();
  active_tracks_.clear();
  closed_tracks_.clear();
  crf_segments_.clear();
  crf_operator_->ClearGraph();
  // The next stream's clock may start before the entries' last updates;
  // matching would then see negative gaps.
  object_collection_manager_->ResetLastUpdatedTimestamp(&object_collection_)
      .IgnoreError();
}

absl::StatusOr<std::unique_ptr<Tracker>> ProbabilisticTracker::Clone() const {
  // Builds a fresh tracker from the stored, already adjusted config, with no stream state,
  // collection changes or objects carried over. If the offline directory exists already, the clone
  // will not delete it.
  return Create(config_);
}

bool ProbabilisticTracker::CrfHasNodes() const {
  return crf_operator_->NumNodes() > 0;
}

absl::StatusOr<std::vector<Appearance>> ProbabilisticTracker::Update(
    korvel::Timestamp timestamp, const std::vector<Detection>& detections) {
  // The frame-less overload is allowed only in precompute mode and passes an empty frame.
  RET_CHECK(config_.pt_config().precompute_mode());
  return Update(timestamp, korvel::ImageFrame(), detections);
}

absl::StatusOr<std::vector<Appearance>> ProbabilisticTracker::Update(
    korvel::Timestamp timestamp, const korvel::ImageFrame& frame,
    const std::vector<Detection>& detections) {
  // An empty frame is accepted only in precompute mode.
  RET_CHECK(!frame.IsEmpty() || config_.pt_config().precompute_mode());
  const int64_t t = timestamp.Value();
  if (!IsOrdinaryTimestamp(t)) {
    return absl::InvalidArgumentError(
        absl::StrCat("Frame timestamp ", timestamp.DebugString(),
                     " is not an ordinary non-negative value"));
  }
  for (const Detection& detection : detections) {
    // Every detection must carry exactly the frame's timestamp.
    if (detection.timestamp() != t) {
      return absl::InvalidArgumentError(
          absl::StrCat("Detection timestamp ", detection.timestamp(),
                       " differs from the frame timestamp ", t));
    }
  }
  if (!frame.IsEmpty() && pt_config().has_identity_embedder_config()) {
    // Embeddings for frames with pixels would need an embedder that
    // analyses detections; detection analyzers here offer no analysis.
    return absl::FailedPreconditionError(
        "Identity embeddings cannot be computed from pixel data here; with "
        "identity_embedder_config, send frames without pixel data in "
        "precompute mode");
  }
  // Strictly increasing, so a repeated timestamp fails. The timestamp is recorded before
  // processing, so a frame that failed cannot be sent again at the same timestamp.
  if (t <= last_frame_timestamp_) {
    return absl::InvalidArgumentError(
        absl::StrCat("Frame timestamp ", t, " is not after the last frame's, ",
                     last_frame_timestamp_));
  }
  last_frame_timestamp_ = t;
  absl::StatusOr<std::vector<Appearance>> output = UpdateFrame(t, detections);
  // Later frames must not link to the half-processed nodes of a failed one.
  if (!output.ok()) crf_operator_->EraseTimestamp(t).IgnoreError();
  return output;
}

absl::StatusOr<std::vector<Appearance>> ProbabilisticTracker::UpdateFrame(
    int64_t t, const std::vector<Detection>& detections) {
  VLOG(1) << "Quillon Logs: Frame " << frame_count_ << ", Timestamp: " << t;
  // The steps run in a fixed order. The CRF is refreshed, possibly cleared or cut into a segment,
  // before new nodes join. Inference runs before the duplicate and stranger checks, and each
  // collection change reruns inference inside those handlers. Bookkeeping, track ids and outputs
  // come only after all that.
  const bool online = !Offline();
  std::vector<Appearance> appearances;
  if (!detections.empty()) {
    VLOG(1) << "Quillon Logs:  Converting detections to appearances...";
    // Faces are grouped with their persons on a copy before DetectionsToAppearances turns the
    // detections into appearances.
    std::vector<Detection> grouped = detections;
    RETURN_IF_ERROR(GroupFacesWithPersons(&grouped));
    appearances = DetectionsToAppearances(grouped);
    LeaveOutOtherKinds(
        pt_config().object_collection_manager_config().object_class(),
        &appearances);
  }
  // A frame left with no appearance, whether none were detected or all were left out, still grows
  // the CRF at this timestamp and returns an empty output. RefreshCrf is skipped, so
  // last_timestamp_ keeps the last frame that had appearances.
  if (appearances.empty()) {
    RETURN_IF_ERROR(HandleEmptyAppearances(t, online));
    ++frame_count_;
    return std::vector<Appearance>();
  }
  RETURN_IF_ERROR(RefreshCrf(t, online));
  RETURN_IF_ERROR(PerformCrfInference(t, &appearances));
  // Duplicates are only checked when an identity embedder is configured.
  if (pt_config().has_identity_embedder_config()) {
    QUILLON_RETURN_IF_ERROR(HandleDuplicateObjects(t));
  }
  QUILLON_RETURN_IF_ERROR(HandleUnidentifiedObjects(t));
  VLOG(1) << "Quillon Logs:  Marking untrustworthy detections...";
  QUILLON_RETURN_IF_ERROR(
      crf_operator_->MarkUntrustworthyNodes(t, object_collection_));
  VLOG(1) << "Quillon Logs:  Computing the speeds of the detections...";
  QUILLON_RETURN_IF_ERROR(crf_operator_->ComputeSpeeds(
      t, pt_config().track_produce_params().max_temporal_gap_s()));
  VLOG(1) << "Quillon Logs:  Updating object collection exemplars...";
  QUILLON_RETURN_IF_ERROR(UpdateObjectCollectionExemplars(t));
  std::vector<Appearance> output;
  RETURN_IF_ERROR(UpdateCrfAndGenerateOutputs(t, &output));
  // Offline, tracks and objects are built later by PostProcess.
  if (online) {
    RETURN_IF_ERROR(UpdateTracksAndObjectsOnline(t, output));
  }
  LogCounts();
  ++frame_count_;
  return output;
}

absl::Status ProbabilisticTracker::HandleEmptyAppearances(int64_t timestamp,
                                                          bool online) {
  VLOG(1) << "Quillon Logs: No valid face or person detected in the frame.";
  QUILLON_RETURN_IF_ERROR(
      crf_operator_->GrowCrfStructure({}, timestamp, object_collection_));
  VLOG(1) << "Quillon Logs:    Computing unary and pairwise potentials...";
  RETURN_IF_ERROR(crf_operator_->UpdateUnaryPotentials(
      timestamp, object_collection_,
      pt_config().has_identity_embedder_config()));
  RETURN_IF_ERROR(crf_operator_->UpdatePairwisePotentials(
      timestamp, object_collection_, /*recompute_scores=*/true));
  if (online) {
    PadEmptyAppearancesToTracks(timestamp, &active_tracks_);
    RETURN_IF_ERROR(CloseTracksOnline(timestamp));
  }
  LogCounts();
  return absl::OkStatus();
}

absl::Status ProbabilisticTracker::RefreshCrf(int64_t timestamp, bool online) {
  // The threshold is the larger of max_temporal_gap_s and history_length_secs, in microseconds.
  // For example, a 2 s gap and 5 s of history give 5000000, so a frame 6 s after the last frame
  // with appearances counts as after a gap. An empty graph is never cleared or saved.
  ASSIGN_OR_RETURN(
      const int64_t threshold,
      ToMicros(std::max<double>(
                   pt_config().track_produce_params().max_temporal_gap_s(),
                   pt_config().crf_operator_config().history_length_secs()),
               "history_length_secs / max_temporal_gap_s"));
  const bool after_gap = timestamp - last_timestamp_ >= threshold;
  if (online) {
    // Online, a gap drops the whole graph.
    if (after_gap && CrfHasNodes()) crf_operator_->ClearGraph();
  } else {
    ASSIGN_OR_RETURN(const int64_t interval,
                     ToMicros(pt_config().crf_save_interval_secs(),
                              "crf_save_interval_secs"));
    // Offline, either a gap or an elapsed save interval closes the current segment: backward pass,
    // save, then clear.
    if ((after_gap || timestamp - last_crf_save_timestamp_ >= interval) &&
        CrfHasNodes()) {
      QUILLON_RETURN_IF_ERROR(ProcessSaveClearCrfSegment(timestamp));
    }
  }
  last_timestamp_ = timestamp;
  return absl::OkStatus();
}

absl::Status ProbabilisticTracker::PerformCrfInference(
    int64_t timestamp, std::vector<Appearance>* appearances) {
  // An empty collection, meaning no gallery and nothing discovered yet, is seeded from this frame.
  // Appearances are grouped within the frame, each group becomes an instance, and the manager
  // decides which instances create entries. Nodes of appearances behind created instances are
  // tagged with their entry; the others are tagged with the unknown index.
  if (object_collection_.entries_size() == 0) {
    VLOG(1) << "Quillon Logs:  Associate intra-frame appearances...";
    // The pointers stay valid because *appearances is not changed until after grouping.
    std::vector<const Appearance*> pointers;
    for (const Appearance& appearance : *appearances) {
      pointers.push_back(&appearance);
    }
    ASSIGN_OR_RETURN(const std::vector<int> groups,
                     crf_operator_->AssociateAppearancesIntraFrame(pointers));
    VLOG(1) << "Quillon Logs:  Initialize object collection...";
    std::vector<ObjectInstance> instances;
    std::map<int, std::vector<int>> appearance_indices;
    QUILLON_RETURN_IF_ERROR(AppearancesToObjectInstances(
        *appearances, groups, &instances, &appearance_indices));
    std::vector<int> created_indices;
    QUILLON_RETURN_IF_ERROR(object_collection_manager_->UpdateCollection(
        timestamp, &instances, &object_collection_, &created_indices));
    VLOG(1) << "Quillon Logs:  Growing the CRF structure...";
    std::vector<int> created_entry_ids(appearances->size(), GetUnknownIndex());
    QUILLON_RETURN_IF_ERROR(GetCreatedEntryIds(
        instances, created_indices, appearance_indices, &created_entry_ids));
    QUILLON_RETURN_IF_ERROR(crf_operator_->GrowCrfStructure(
        *appearances, created_entry_ids, timestamp, object_collection_));
  } else {
    VLOG(1) << "Quillon Logs:  Growing the CRF structure...";
    // With entries present, new nodes are only added here; inference below matches them to
    // entries.
    QUILLON_RETURN_IF_ERROR(crf_operator_->GrowCrfStructure(
        *appearances, timestamp, object_collection_));
  }
  QUILLON_RETURN_IF_ERROR(
      PerformIdentityInference(timestamp, /*recompute_association_scores=*/
                               true));
  return absl::OkStatus();
}

absl::Status ProbabilisticTracker::PerformIdentityInference(
    int64_t timestamp, bool recompute_association_scores) {
  VLOG(1) << "Quillon Logs:  Performing identity inference...";
  VLOG(1) << "Quillon Logs:    Updating unary and pairwise potentials...";
  // Potentials are updated before forward propagation, and the post-propagation step runs after
  // it. recompute_association_scores false reuses the pairwise association scores, as after
  // duplicate handling.
  QUILLON_RETURN_IF_ERROR(crf_operator_->UpdateUnaryPotentials(
      timestamp, object_collection_,
      pt_config().has_identity_embedder_config()));
  QUILLON_RETURN_IF_ERROR(crf_operator_->UpdatePairwisePotentials(
      timestamp, object_collection_, recompute_association_scores));
  VLOG(1) << "Quillon Logs:    Performing forward belief propagation... ";
  QUILLON_RETURN_IF_ERROR(crf_operator_->ForwardBeliefPropagation(timestamp));
  QUILLON_RETURN_IF_ERROR(crf_operator_->PostBeliefPropagationOperations(
      timestamp, object_collection_));
  return absl::OkStatus();
}

absl::Status ProbabilisticTracker::UpdateCrfAndGenerateOutputs(
    int64_t timestamp, std::vector<Appearance>* output) {
  // Runs the post-propagation step again, now after the exemplar update. Then come bookkeeping,
  // object ids for every frame still in the graph, track ids (advancing max_track_id_), and this
  // frame's appearances.
  QUILLON_RETURN_IF_ERROR(crf_operator_->PostBeliefPropagationOperations(
      timestamp, object_collection_));
  VLOG(1) << "Quillon Logs:  Updating object collection bookkeeping...";
  QUILLON_RETURN_IF_ERROR(crf_operator_->UpdateObjectCollectionBookkeeping(
      timestamp, true, {}, &object_collection_));
  VLOG(1) << "Quillon Logs:  Incorporating object collection information "
             "into the nodes of all previous frames...";
  QUILLON_RETURN_IF_ERROR(crf_operator_->UpdateObjectIds(object_collection_));
  VLOG(1) << "Quillon Logs:  Assigning track ids to the detections...";
  QUILLON_RETURN_IF_ERROR(
      crf_operator_->AssignTrackIds(timestamp, &max_track_id_));
  VLOG(1) << "Quillon Logs:  Generating the appearances for output...";
  QUILLON_RETURN_IF_ERROR(crf_operator_->CrfToAppearances(timestamp, output));
  return absl::OkStatus();
}

absl::Status ProbabilisticTracker::UpdateTracksAndObjectsOnline(
    int64_t timestamp, const std::vector<Appearance>& appearances) {
  VLOG(1) << "Quillon Logs:  Updating maps of objects and tracks...";
  // Objects are updated before tracks, and tracks before closing, so closed tracks and the
  // forgetting step see this frame's objects.
  QUILLON_RETURN_IF_ERROR(crf_operator_->UpdateObjectsOnline(
      timestamp, object_collection_, &objects_));
  QUILLON_RETURN_IF_ERROR(
      UpdateTracksWithSingleFrame(timestamp, appearances, &active_tracks_));
  VLOG(1) << "Quillon Logs:  Checking and moving closed tracks...";
  return CloseTracksOnline(timestamp);
}

absl::Status ProbabilisticTracker::CloseTracksOnline(int64_t timestamp) {
  QUILLON_RETURN_IF_ERROR(CloseTracks(
      timestamp, pt_config().track_produce_params().max_temporal_gap_s()));
  // Runs after closing, so tracks that were merged or closed carry their track's object id.
  RewriteAppearanceObjectIds(&closed_tracks_);
  ForgetObjectsWithoutEntries();
  return absl::OkStatus();
}

void ProbabilisticTracker::ForgetObjectsWithoutEntries() {
  // An object stays while a collection entry or any active or closed track names it. The views
  // point into entries and tracks that live through the erase. GetCompletedTracks empties
  // closed_tracks_, so objects named only by handed-out tracks go at the next closing.
  absl::flat_hash_set<absl::string_view> kept;
  for (const ObjectCollection::Entry& entry : object_collection_.entries()) {
    kept.insert(entry.object_instance().object_id());
  }
  for (const TrackMap* tracks : {&active_tracks_, &closed_tracks_}) {
    for (const auto& [id, track] : *tracks) {
      kept.insert(track.associated_object_id());
    }
  }
  std::erase_if(objects_, [&kept](const auto& object) {
    return !kept.contains(object.first);
  });
}

absl::Status ProbabilisticTracker::HandleDuplicateObjects(int64_t timestamp) {
  VLOG(1) << "Quillon Logs:  Checking for duplicate object instances...";
  std::vector<std::string> duplicates;
  // Nodes found to duplicate an existing object are offered to the manager as new entries. Those
  // it accepts are marked with their new entries; the rest go back to the operator as rejected. If
  // either list is non-empty, inference reruns without recomputing association scores.
  QUILLON_RETURN_IF_ERROR(crf_operator_->DetectDuplicateObjects(
      timestamp, object_collection_, &duplicates));
  if (duplicates.empty()) return absl::OkStatus();
  VLOG(1) << "Quillon Logs: "
          << GetLogMessage("Node(s) ", "are duplicate object instances.",
                           duplicates);
  QUILLON_RETURN_IF_ERROR(crf_operator_->UpdateObjectCollectionBookkeeping(
      timestamp, false, duplicates, &object_collection_));
  VLOG(1) << "Quillon Logs:  Creating new object collection entries for "
             "duplicate object instances...";
  std::vector<std::string> created_nodes;
  std::vector<int> created_entry_ids;
  std::vector<int> replaced_entry_ids;
  QUILLON_RETURN_IF_ERROR(CreateObjectEntryWithSpecifiedNodes(
      timestamp, /*is_duplicate_object=*/true, duplicates, &created_nodes,
      &created_entry_ids, &replaced_entry_ids));
  bool changed = false;
  if (!created_nodes.empty()) {
    VLOG(1) << "Quillon Logs: "
            << GetLogMessage("Node(s) ",
                             "have been used to create duplicate collection "
                             "entries ",
                             created_nodes)
            << GetLogMessage("", "", created_entry_ids);
    QUILLON_RETURN_IF_ERROR(
        crf_operator_->MarkNodesCreatingEntry(created_nodes, created_entry_ids));
    changed = true;
  }
  std::vector<std::string> rejected;
  for (const std::string& id : duplicates) {
    // A duplicate is rejected when no created node carries its id.
    if (std::find(created_nodes.begin(), created_nodes.end(), id) ==
        created_nodes.end()) {
      rejected.push_back(id);
    }
  }
  if (!rejected.empty()) {
    changed = true;
    VLOG(1) << "Quillon Logs: "
            << GetLogMessage("Node(s) ",
                             "are not able to update the object collection.",
                             rejected);
    QUILLON_RETURN_IF_ERROR(crf_operator_->ProcessRejectedDuplicates(rejected));
  }
  if (changed) {
    QUILLON_RETURN_IF_ERROR(PerformIdentityInference(
        timestamp, /*recompute_association_scores=*/false));
  }
  return absl::OkStatus();
}

absl::Status ProbabilisticTracker::HandleUnidentifiedObjects(int64_t timestamp) {
  VLOG(1) << "Quillon Logs:  Checking for unidentified detections that might "
             "create/replace entries in the object collection...";
  QUILLON_RETURN_IF_ERROR(crf_operator_->UpdateObjectCollectionBookkeeping(
      timestamp, false, {}, &object_collection_));
  const ObjectCollectionManagerConfig& manager_config =
      pt_config().object_collection_manager_config();
  // The manager's cap is clamped to int, so a cap of 2^40 becomes INT_MAX. SelectUnidentifiedNodes
  // may raise it when allowed. It is written back even when no stranger is found.
  int cap = static_cast<int>(
      std::min<int64_t>(object_collection_manager_->discovered_entry_cap(),
                        std::numeric_limits<int>::max()));
  std::vector<std::string> strangers;
  std::vector<std::string> embed_node_ids;
  QUILLON_RETURN_IF_ERROR(crf_operator_->SelectUnidentifiedNodes(
      timestamp, object_collection_, manager_config.allow_entry_replace(),
      manager_config.allow_raise_discovered_entry_cap(), &cap, &strangers,
      &embed_node_ids));
  object_collection_manager_->set_discovered_entry_cap(cap);
  if (strangers.empty()) return absl::OkStatus();
  VLOG(1) << "Quillon Logs: "
          << GetLogMessage("Node(s) ",
                           "are strangers that will create/replace entries in "
                           "the object collection.",
                           strangers);
  std::vector<std::string> created_nodes;
  std::vector<int> created_entry_ids;
  std::vector<int> replaced_entry_ids;
  QUILLON_RETURN_IF_ERROR(CreateObjectEntryWithSpecifiedNodes(
      timestamp, /*is_duplicate_object=*/false, strangers, &created_nodes,
      &created_entry_ids, &replaced_entry_ids));
  // Strangers the manager turned down leave the CRF untouched, and inference is not rerun.
  if (created_nodes.empty()) return absl::OkStatus();
  VLOG(1) << "Quillon Logs: "
          << GetLogMessage("Node(s) ",
                           "have been used to create new collection entries ",
                           created_nodes)
          << GetLogMessage("", "", created_entry_ids);
  QUILLON_RETURN_IF_ERROR(
      crf_operator_->MarkNodesCreatingEntry(created_nodes, created_entry_ids));
  QUILLON_RETURN_IF_ERROR(PerformIdentityInference(
      timestamp, /*recompute_association_scores=*/true));
  return absl::OkStatus();
}

absl::Status ProbabilisticTracker::UpdateObjectCollectionExemplars(
    int64_t timestamp) {
  std::vector<std::string> eligible;
  std::vector<EntryInfo> entry_info;
  std::vector<std::string> embed_node_ids;
  // These nodes carry EntryInfo naming existing entries, so the manager must create no entry from
  // them, which the final check enforces.
  QUILLON_RETURN_IF_ERROR(crf_operator_->SelectNodesForExemplarUpdate(
      timestamp, object_collection_, &eligible, &entry_info, &embed_node_ids));
  if (eligible.empty()) return absl::OkStatus();
  VLOG(1) << "Quillon Logs: "
          << GetLogMessage("Node(s) ",
                           "are eligible to update existing collection "
                           "entries.",
                           eligible);
  std::vector<Appearance> appearances;
  std::vector<int> group_ids;
  QUILLON_RETURN_IF_ERROR(
      crf_operator_->GetAppearances(eligible, &appearances, &group_ids));
  std::vector<ObjectInstance> instances;
  std::map<int, std::vector<int>> appearance_indices;
  QUILLON_RETURN_IF_ERROR(AppearancesToObjectInstances(
      appearances, entry_info, group_ids, &instances, &appearance_indices));
  std::vector<int> object_indices_for_creation;
  QUILLON_RETURN_IF_ERROR(object_collection_manager_->UpdateCollection(
      timestamp, &instances, &object_collection_,
      &object_indices_for_creation));
  RET_CHECK(object_indices_for_creation.empty());
  return absl::OkStatus();
}

absl::Status ProbabilisticTracker::CreateObjectEntryWithSpecifiedNodes(
    int64_t timestamp, bool is_duplicate_object,
    const std::vector<std::string>& node_ids,
    std::vector<std::string>* node_ids_for_creation,
    std::vector<int>* created_entry_ids,
    std::vector<int>* replaced_entry_ids) {
  // Each node becomes one instance with undetermined entry and object ids, flagged with
  // is_duplicate_object. The outputs are parallel: node k of node_ids_for_creation created entry
  // created_entry_ids[k], and an instance with several nodes repeats its entry id.
  node_ids_for_creation->clear();
  created_entry_ids->clear();
  std::vector<Appearance> appearances;
  std::vector<int> group_ids;
  QUILLON_RETURN_IF_ERROR(
      crf_operator_->GetAppearances(node_ids, &appearances, &group_ids));
  // One appearance per node id is required, so entry_info[i] lines up with node_ids[i].
  RET_CHECK_EQ(appearances.size(), node_ids.size());
  std::vector<EntryInfo> entry_info(appearances.size());
  for (size_t i = 0; i < entry_info.size(); ++i) {
    entry_info[i].entry_id = GetUndeterminedIndex();
    entry_info[i].object_id = GetUndeterminedId();
    entry_info[i].is_duplicate_object = is_duplicate_object;
    entry_info[i].node_id = node_ids[i];
  }
  std::vector<ObjectInstance> instances;
  std::map<int, std::vector<int>> appearance_indices;
  QUILLON_RETURN_IF_ERROR(AppearancesToObjectInstances(
      appearances, entry_info, group_ids, &instances, &appearance_indices));
  std::vector<int> created_indices;
  QUILLON_RETURN_IF_ERROR(object_collection_manager_->UpdateCollection(
      timestamp, timestamp, &instances, &object_collection_,
      replaced_entry_ids, &created_indices));
  ASSIGN_OR_RETURN(std::vector<CreatedInstance> created,
                   GetCreatedInstances(instances, created_indices));
  for (CreatedInstance& instance : created) {
    const int created_entry_id = instance.entry_id;
    RET_CHECK(created_entry_id >= 0);
    // Each created entry must already be in the collection.
    RET_CHECK(created_entry_id < object_collection_.entries_size());
    for (std::string& node : instance.node_ids) {
      node_ids_for_creation->push_back(std::move(node));
      created_entry_ids->push_back(created_entry_id);
    }
  }
  return absl::OkStatus();
}

void ProbabilisticTracker::LogCounts() const {
  VLOG(1) << "Quillon Logs: Num of entries: "
          << object_collection_.entries_size()
          << ", Num of objects in memory: " << objects_.size()
          << ", Num of non-closed tracks: " << active_tracks_.size()
          << ", Num of closed tracks: " << closed_tracks_.size()
          << ", Num CRF segments: " << crf_segments_.size();
}

absl::StatusOr<std::map<int, Track>>
ProbabilisticTracker::GetCompletedTracks() {
  // Hands over the closed tracks and leaves the map empty, so each call returns only what closed
  // since the previous call. A track closed again after being handed out comes back as a new entry
  // holding only its later stretch.
  return std::exchange(closed_tracks_, {});
}

absl::StatusOr<std::map<int, Human>> ProbabilisticTracker::GetHumans() {
  std::map<int, Human> humans;
  for (const auto& [id, object] : objects_) {
    Human human;
    QUILLON_RETURN_IF_ERROR(ConvertObjectToHuman(object, &human));
    // Two objects mapping to one human id fail with INTERNAL.
    if (!humans.try_emplace(human.human_id(), human).second) {
      return CheckFailure(
          KV_LOC, "zelt::InsertIfNotPresent(&humans, human.human_id(), human)");
    }
  }
  // Online, the operator then deletes old objects from objects_. The humans returned still include
  // them, since they were converted first.
  if (!Offline()) {
    QUILLON_RETURN_IF_ERROR(
        crf_operator_->DeleteOldObjects(object_collection_, &objects_));
  }
  return humans;
}

absl::Status ProbabilisticTracker::ProcessShotBoundary(
    korvel::Timestamp timestamp) {
  // At a shot change, offline closes and saves the current segment while online drops the graph.
  // Either way, the collection's last-updated timestamps are reset.
  if (CrfHasNodes()) {
    if (Offline()) {
      QUILLON_RETURN_IF_ERROR(ProcessSaveClearCrfSegment(timestamp.Value()));
    } else {
      crf_operator_->ClearGraph();
    }
  }
  QUILLON_RETURN_IF_ERROR(
      object_collection_manager_->ResetLastUpdatedTimestamp(
          &object_collection_));
  return absl::OkStatus();
}

absl::StatusOr<bool> ProbabilisticTracker::PostProcess() {
  // Online, every active track is closed at once and the call returns true. Offline, each call
  // does one step and returns true once every segment has been processed, so it is called until
  // true.
  if (!Offline()) {
    VLOG(1) << "Quillon Logs:  Closing all remaining active tracks...";
    QUILLON_RETURN_IF_ERROR(CloseTracks(kEndOfTime, -1));
    RewriteAppearanceObjectIds(&closed_tracks_);
    return true;
  }
  // num_loaded_crf_segments_ is 0 only before the first load, so the pending segment is saved
  // once.
  if (num_loaded_crf_segments_ == 0 && CrfHasNodes()) {
    VLOG(1) << "Quillon Logs:  Processing and saving the last CRF segment...";
    QUILLON_RETURN_IF_ERROR(
        ProcessSaveClearCrfSegment(crf_operator_->Graph().LatestTimestamp()));
  }
  // Nothing saved, or every segment settled already.
  if (num_loaded_crf_segments_ == num_crf_segments_) return true;
  // Before segment 0, objects, the graph and both track id counters are reset, so offline tracks
  // and objects are rebuilt only from the saved segments.
  if (num_loaded_crf_segments_ == 0) {
    objects_.clear();
    crf_operator_->ClearGraph();
    max_track_id_ = 0;
    unidentified_track_id_ = GetDummyTrackId();
  }
  // Segments load in the order they were saved: 0, 1, and so on.
  const int64_t index = num_loaded_crf_segments_++;
  QUILLON_RETURN_IF_ERROR(LoadProcessClearCrfSegment(index));
  return num_loaded_crf_segments_ == num_crf_segments_;
}

absl::Status ProbabilisticTracker::ProcessSaveClearCrfSegment(
    int64_t timestamp) {
  VLOG(1) << "Quillon Logs:  Performing backward reasoning...";
  // The backward pass finishes the segment before it leaves the operator.
  QUILLON_RETURN_IF_ERROR(crf_operator_->BackwardBeliefPropagation());
  VLOG(1) << "Quillon Logs:  Extract barebone CRF graph...";
  if (!offline_temp_directory_.empty()) {
    VLOG(1) << "Quillon Logs:  Saving the barebone CRF to file...";
    // With a directory, segment n goes to file crf_<n> under it; otherwise it moves into
    // crf_segments_ under key n. Either way the operator's graph ends empty and n advances.
    QUILLON_RETURN_IF_ERROR(crf_operator_->WriteGraphToDisk(
        file::JoinPath(offline_temp_directory_,
                       absl::StrCat("crf_", num_crf_segments_))));
    crf_operator_->ClearGraph();
  } else {
    VLOG(1) << "Quillon Logs:  Keeping the barebone CRF in memory...";
    CrfGraph segment;
    QUILLON_RETURN_IF_ERROR(crf_operator_->ExtractAndClearGraph(&segment));
    crf_segments_.emplace(num_crf_segments_, std::move(segment));
  }
  last_crf_save_timestamp_ = timestamp;
  ++num_crf_segments_;
  return absl::OkStatus();
}

absl::Status ProbabilisticTracker::LoadProcessClearCrfSegment(
    int64_t crf_index) {
  if (!offline_temp_directory_.empty()) {
    VLOG(1) << "Quillon Logs:  Loading CRF " << crf_index << " from file...";
    // An unreadable file, or no in-memory segments at all, ends the step with OK and nothing
    // built.
    if (!crf_operator_
             ->ReadGraphFromDisk(file::JoinPath(
                 offline_temp_directory_, absl::StrCat("crf_", crf_index)))
             .ok()) {
      VLOG(1) << "Quillon Logs:  No detection is found in the video.";
      return absl::OkStatus();
    }
  } else {
    if (crf_segments_.empty()) {
      VLOG(1) << "Quillon Logs:  No detection is found in the video.";
      return absl::OkStatus();
    }
    // Exactly one stored segment must have this index.
    RET_CHECK(crf_segments_.count(crf_index) == 1);
    auto segment = crf_segments_.find(crf_index);
    QUILLON_RETURN_IF_ERROR(crf_operator_->MoveGraphToCrf(&segment->second));
    crf_segments_.erase(segment);
  }
  VLOG(1) << "Quillon Logs:    Updating object_ids using the final object "
             "collection...";
  // Object ids, then associated nodes, then object ids again, so the second pass sees the updated
  // associations. Track ids are then renumbered from max_track_id_.
  QUILLON_RETURN_IF_ERROR(crf_operator_->UpdateObjectIds(object_collection_));
  VLOG(1) << "Quillon Logs:    Updating associated nodes... ";
  QUILLON_RETURN_IF_ERROR(
      crf_operator_->UpdateAssociatedNodes(object_collection_));
  VLOG(1) << "Quillon Logs:    Updating object_ids again...";
  QUILLON_RETURN_IF_ERROR(crf_operator_->UpdateObjectIds(object_collection_));
  VLOG(1) << "Quillon Logs:    Updating track_ids given all the updated "
             "information...";
  QUILLON_RETURN_IF_ERROR(crf_operator_->UpdateTrackIds(&max_track_id_));
  VLOG(1) << "Quillon Logs:    Constructing final objects and tracks maps...";
  // Objects are seeded from the final collection only for segment 0; ConstructTracks adds track
  // links for every segment.
  if (crf_index == 0) {
    QUILLON_RETURN_IF_ERROR(crf_operator_->InitializeObjectsFromCollectionOffline(
        object_collection_, &objects_));
  }
  QUILLON_RETURN_IF_ERROR(ConstructTracks());
  VLOG(1) << "Quillon Logs:    Clearing the CRF segment from memory...";
  crf_operator_->ClearGraph();
  return absl::OkStatus();
}

absl::Status ProbabilisticTracker::CloseTracks(int64_t timestamp,
                                               double max_temporal_gap_s) {
  TrackMap closed;
  RETURN_IF_ERROR(MoveClosedTracks(
      timestamp, max_temporal_gap_s,
      pt_config().track_produce_params().max_track_length_s(),
      pt_config().remove_unidentified_objects(), max_track_id_,
      &unidentified_track_id_, &active_tracks_, &closed));
  // An id not yet waiting is inserted. An id already in closed_tracks_ gets the new stretch
  // appended. For example, track 5 closed twice before a hand-out becomes one entry whose end time
  // is the later stretch's.
  for (auto& [id, track] : closed) {
    auto [waiting, inserted] = closed_tracks_.try_emplace(id, std::move(track));
    if (!inserted) AppendTrack(std::move(track), &waiting->second);
  }
  return absl::OkStatus();
}

absl::Status ProbabilisticTracker::ConstructTracks() {
  // Replays the segment's appearances frame by frame through the online track builder, closing
  // tracks as gaps pass, then closes the rest. Newly closed tracks are linked to objects by object
  // id, creating a record when none exists; that record is marked HUMAN if its first appearance is
  // human. Each object's last_seen_timestamp then becomes the latest end time among its tracks
  // still held.
  active_tracks_.clear();
  // Closed before this segment. Not "ids up to the largest closed id": an
  // unidentified track numbered from the top would hide every later track.
  std::set<int> closed_before;
  for (const auto& [id, track] : closed_tracks_) closed_before.insert(id);
  std::map<int64_t, std::vector<Appearance>> appearances_by_timestamp;
  QUILLON_RETURN_IF_ERROR(
      crf_operator_->CrfToAppearances(&appearances_by_timestamp));
  const double max_gap = pt_config().track_produce_params().max_temporal_gap_s();
  for (const auto& [timestamp, appearances] : appearances_by_timestamp) {
    QUILLON_RETURN_IF_ERROR(
        UpdateTracksWithSingleFrame(timestamp, appearances, &active_tracks_));
    QUILLON_RETURN_IF_ERROR(CloseTracks(timestamp, max_gap));
  }
  QUILLON_RETURN_IF_ERROR(CloseTracks(kEndOfTime, -1));

  for (const auto& [id, track] : closed_tracks_) {
    RET_CHECK_EQ(track.track_id(), id);
    // A track that existed before this segment is skipped even when this segment appended to it,
    // so its id is not added twice.
    if (closed_before.count(id) > 0) continue;
    const std::string& object_id = track.associated_object_id();
    // Tracks with an empty or unknown object id are linked to no object.
    if (object_id.empty() || object_id == GetUnknownId()) continue;
    Object& object = objects_[object_id];
    if (object.has_object_id()) {
      RET_CHECK_EQ(object.object_id(), object_id);
    } else {
      object.set_object_id(object_id);
      if (track.appearances_size() > 0 &&
          IsHumanAppearance(track.appearances(0))) {
        object.set_object_class(Object::HUMAN);
      }
    }
    object.add_associated_track_ids(id);
  }

  for (auto& [id, object] : objects_) {
    RET_CHECK_EQ(object.object_id(), id);
    // -1 marks that none of the object's tracks is held, and in that case the previous value is
    // kept.
    int64_t last_seen = -1;
    for (const int track_id : object.associated_track_ids()) {
      RET_CHECK_NE(track_id, GetDummyTrackId());
      auto track = closed_tracks_.find(track_id);
      if (track == closed_tracks_.end()) continue;
      RET_CHECK(track->second.has_end_time());
      last_seen = std::max(last_seen, track->second.end_time());
    }
    if (last_seen != -1) object.set_last_seen_timestamp(last_seen);
  }
  return absl::OkStatus();
}

}  // namespace quillon
