/*
 * Associates one frame's detections with active tracks for the whole-person tracker. Associate
 * first sets apart poseless persons that sit beside posed ones. It converts the remaining
 * detections to whole_person image metadata for one device, and the attachment associator, pose-
 * or overlap-based and chosen once at construction, groups faces with persons. AppearanceOf turns
 * each group into an appearance, may derive a face from the keypoints, and applies the
 * low-confidence drop rules. ComputeExistingTrackAssociations scores every track against every
 * appearance, pairs them by maximum linear assignment and gives one result per track and per
 * appearance. Hand detections are then attached to person wrists.
 */
#include "research/quillon/framework/track/whole_person_associator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>

#include "absl/container/btree_map.h"
#include "absl/container/flat_hash_map.h"
#include "absl/types/span.h"
#include "albumen/vision/face/util/face_from_person_pose.h"
#include "base/logging.h"
#include "research/quillon/framework/track/hand_association.h"
#include "research/quillon/framework/module_factory.h"
#include "research/quillon/framework/util/quillon_error.h"
#include "util/operations_research/algorithms/hungarian.h"
#include "util/task/status_builder.h"
#include "util/task/status_macros.h"
#include "vision/face/tessary/whole_person/association_config.pb.h"
#include "vision/face/tessary/whole_person/detection_conversions.h"
#include "vision/face/tessary/whole_person/person_face_overlap_associator.h"
#include "vision/face/tessary/whole_person/pose_face_associator.h"

namespace quillon {
namespace {

namespace whole_person = ::vision_face_tessary::whole_person;

// A face is only derived from a person with at least this many keypoints.
constexpr int kMinPosedLandmarks = 5;

// The registration runs at static initialisation, so CreateModule can find the name as soon as
// this file is linked in.
const auto kRegistration = RegisterModule<Associator>(
    "WholePersonAssociator",
    "research/quillon/framework/track/whole_person_associator.h",
    &WholePersonAssociator::Create);

// Persons without keypoints in images (devices) that have posed persons, by
// ascending detection index.
std::vector<int> PoselessPersonsBesidePosedOnes(
    const std::vector<Detection>& detections) {
  // First pass: collect the devices that have any posed person. Second pass: pick the poseless
  // persons in those devices. If device 3 holds a posed person and a poseless one at index 2, the
  // result is [2]; a device with only poseless persons gives nothing.
  std::set<int> posed_devices;
  for (const Detection& detection : detections) {
    if (detection.has_person_detection() &&
        detection.person_detection().landmarks_size() > 0) {
      posed_devices.insert(detection.associated_device_id());
    }
  }
  std::vector<int> indices;
  for (int i = 0; i < static_cast<int>(detections.size()); ++i) {
    const Detection& detection = detections[i];
    if (detection.has_person_detection() &&
        detection.person_detection().landmarks_size() == 0 &&
        posed_devices.contains(detection.associated_device_id())) {
      indices.push_back(i);
    }
  }
  return indices;
}

absl::StatusOr<const Detection*> DetectionAt(
    const std::vector<Detection>& detections, int64_t index) {
  // Box ids come from the metadata as int64, so they are range-checked before indexing instead of
  // being trusted.
  if (index < 0 || index >= static_cast<int64_t>(detections.size())) {
    return util::StatusBuilder(absl::StatusCode::kOutOfRange, KV_LOC)
               .LogError()
           << "Index " << index << " beyond allowable range from 0 to "
           << static_cast<int64_t>(detections.size()) - 1 << " for detections.";
  }
  return &detections[index];
}

// The detections of a group's face and person, null where it has none.
absl::Status GroupDetections(const whole_person::PersonFaceAssociator::Group& group,
                             const whole_person::ImageMetadata& image,
                             const std::vector<Detection>& detections,
                             const Detection** face, const Detection** person) {
  *face = nullptr;
  *person = nullptr;
  // A side that is unattached or has no box id yields null, so a part with no source detection
  // contributes nothing.
  if (group.face != whole_person::PersonFaceAssociator::kNoAttachment &&
      image.original_faces(group.face).has_box_id()) {
    ASSIGN_OR_RETURN(*face, DetectionAt(detections,
                                        image.original_faces(group.face).box_id()));
  }
  if (group.person != whole_person::PersonFaceAssociator::kNoAttachment &&
      image.original_persons(group.person).has_box_id()) {
    ASSIGN_OR_RETURN(*person,
                     DetectionAt(detections,
                                 image.original_persons(group.person).box_id()));
  }
  return absl::OkStatus();
}

std::unique_ptr<const whole_person::PersonFaceAssociator> MakeAttachment(
    const WholePersonConfig& settings) {
  whole_person::AssociationConfig config;
  // Both attachment kinds pair faces and persons with the Hungarian link mode; the setting only
  // decides whether pose is used.
  config.set_association_mode(whole_person::LINK_HUNGARIAN);
  if (settings.use_pose_in_face_person_attachment()) {
    return std::make_unique<whole_person::PoseFaceAssociator>(config);
  }
  return std::make_unique<whole_person::PersonFaceOverlapAssociator>(config);
}

// Fills `derived` with a face derived from the keypoints of `posed`. False,
// with `derived_ok` false, when no face can be derived; false, with
// `derived_ok` true, when the face is too small or turned too far. The box
// is checked first, so that a face too small is never made.
bool DeriveFace(const Detection& posed, double person_confidence,
                const FaceHallucinationConfig& config,
                korvel::Timestamp timestamp, Detection* derived,
                bool* derived_ok) {
  // A failed fit is the only case that reports derived_ok false.
  const absl::StatusOr<PoseFace> fit = PoseFace::Fit(posed.person_detection());
  *derived_ok = fit.ok();
  if (!*derived_ok) return false;
  const Rect& box = fit->box();
  // Size is measured as max minus min and checked before MakeFace, so no face is built for a box
  // that is too small.
  if (!(config.minimum_face_height_pixels() <= box.y_max() - box.y_min() &&
        config.minimum_face_width_pixels() <= box.x_max() - box.x_min())) {
    return false;
  }
  FaceDetection face;
  fit->MakeFace(&face);
  // The derived face takes the person's confidence, so the person threshold used in AppearanceOf
  // also bounds it.
  face.set_detection_confidence(static_cast<float>(person_confidence));
  // The limits are strict: an angle exactly at a limit rejects the face.
  if (!(std::fabs(face.pan_angle()) < config.maximum_pan_degrees_limit() &&
        std::fabs(face.tilt_angle()) < config.maximum_tilt_degrees_limit() &&
        std::fabs(face.roll_angle()) < config.maximum_roll_degrees_limit())) {
    return false;
  }
  // The timestamp comes from the frame, while the device and image size are copied from the
  // person. The provenance marks the detection as derived from pose.
  derived->set_timestamp(timestamp.Value());
  derived->set_associated_device_id(posed.associated_device_id());
  derived->mutable_image_params()->set_image_height(
      posed.image_params().image_height());
  derived->mutable_image_params()->set_image_width(
      posed.image_params().image_width());
  derived->mutable_provenance()->set_detection_source_type(
      Detection::Provenance::HALLUCINATED_FROM_PERSON_POSE);
  *derived->mutable_face_detection() = std::move(face);
  return true;
}

double SecondsBefore(int64_t earlier, int64_t later) {
  // Microsecond difference converted to seconds: 3,900,000 before 5,000,000 gives 1.1. The result
  // is negative if `earlier` is later.
  return static_cast<double>(later - earlier) / 1e6;
}

// The earliest timestamp of the appearances' detections; none when they
// have no detections.
std::optional<int64_t> EarliestDetectionTime(
    absl::Span<const Appearance> appearances) {
  std::optional<int64_t> earliest;
  for (const Appearance& appearance : appearances) {
    for (const Detection& detection : appearance.detections()) {
      // value_or makes the first detection seen its own starting minimum.
      earliest = std::min(earliest.value_or(detection.timestamp()),
                          detection.timestamp());
    }
  }
  return earliest;
}

// Puts `detection` in, unless it is `low` and such detections are dropped:
// then only when its partner is confident, marked `screened`.
void AddUnlessDropped(const FrameDetections& frame, const Detection& detection,
                      bool low, bool drop, bool partner_confident,
                      Detection::Provenance::DetectionSourceType screened,
                      Appearance* appearance) {
  // Take a low face with dropping on: a confident person keeps it, marked SCREENED_WITH_PERSON,
  // and with no confident person it is skipped. A detection that is not low is always added
  // unmarked.
  const bool dropped = low && drop;
  if (dropped && !partner_confident) return;
  Detection* added = appearance->add_detections();
  frame.Put(detection, added);
  if (dropped) added->mutable_provenance()->set_detection_source_type(screened);
}

// The first detection of `kind` in appearance `index` of `track`; null for
// index -1.
const Detection* FirstOfKind(const Track& track, int index,
                             Detection::DetectionCase kind) {
  // An index of -1 means the track has no appearance of that kind.
  if (index < 0) return nullptr;
  for (const Detection& detection : track.appearances(index).detections()) {
    if (detection.detection_case() == kind) return &detection;
  }
  return nullptr;
}

}  // namespace

absl::StatusOr<std::unique_ptr<Associator>> WholePersonAssociator::Create(
    const AssociatorConfig& config) {
  // Only zero or one device is accepted; Associate picks that device's image.
  RET_CHECK(config.device_ids_size() <= 1)
      << "WholePersonAssociator expects to be configured for a single device";
  return std::make_unique<WholePersonAssociator>(config);
}

WholePersonAssociator::WholePersonAssociator(const AssociatorConfig& config)
    : Associator(config),
      attachment_(MakeAttachment(config.whole_person_config())) {}

absl::Status WholePersonAssociator::ComputeAssociations(
    korvel::Timestamp timestamp, const std::vector<Detection>& detections,
    const std::map<int, Track>& tracks,
    std::vector<AssociatorResult>* results) const {
  // Latest detections are recomputed from each track on every call, unlike the at-hand entry
  // point, which receives them.
  std::vector<TrackAtHand> at_hand;
  at_hand.reserve(tracks.size());
  for (const auto& [id, track] : tracks) {
    at_hand.push_back({id, &track, LatestDetections::Of(track)});
  }
  return Associate(timestamp, FrameDetections(detections), at_hand, results);
}

absl::Status WholePersonAssociator::ComputeAssociationsAtHand(
    korvel::Timestamp timestamp, const FrameDetections& frame,
    const std::map<int, Track>& active_tracks,
    const std::map<int, LatestDetections>& latest,
    std::vector<AssociatorResult>* results) const {
  // Both maps are sorted by id, so equal sizes plus the per-step id check prove they hold the same
  // ids in the same order.
  RET_CHECK(latest.size() == active_tracks.size());
  std::vector<TrackAtHand> tracks;
  tracks.reserve(active_tracks.size());
  auto latest_it = latest.begin();
  for (const auto& [id, track] : active_tracks) {
    RET_CHECK(latest_it->first == id) << "No latest detections of track " << id;
    tracks.push_back({id, &track, latest_it->second});
    ++latest_it;
  }
  return Associate(timestamp, frame, tracks, results);
}

absl::Status WholePersonAssociator::Associate(
    korvel::Timestamp timestamp, const FrameDetections& frame,
    absl::Span<const TrackAtHand> tracks,
    std::vector<AssociatorResult>* results) const {
  CHECK(results != nullptr);
  // Results always start empty, so callers cannot accumulate across calls.
  results->clear();
  const std::vector<Detection>& detections = frame.all();
  // An empty frame makes every track unmatched and produces no appearances, without consulting the
  // configuration.
  if (detections.empty()) {
    for (const TrackAtHand& track : tracks) {
      results->emplace_back().mutable_unmatched_track()->set_track_id(track.id);
    }
    return absl::OkStatus();
  }
  for (const Detection& detection : detections) {
    // Every detection must carry exactly the frame's timestamp; one mismatch fails the whole
    // frame.
    RET_CHECK(detection.timestamp() == timestamp.Value());
  }
  const WholePersonConfig& settings = config().whole_person_config();

  std::vector<int> set_apart;
  if (settings.do_not_track_nms_poseless_persons()) {
    set_apart = PoselessPersonsBesidePosedOnes(detections);
  }
  // Each set-apart person becomes its own unmatched appearance that may not join a track. It is
  // also passed as set_apart below, so it stays out of the image metadata and cannot be grouped
  // again.
  for (int index : set_apart) {
    UnmatchedAppearance* unmatched =
        results->emplace_back().mutable_unmatched_appearance();
    unmatched->mutable_appearance()->set_timestamp(timestamp.Value());
    ASSIGN_OR_RETURN(const Detection* person, DetectionAt(detections, index),
                     _.SetPrepend() << QuillonErrorPrefix(KV_LOC));
    frame.Put(*person, unmatched->mutable_appearance()->add_detections());
    unmatched->set_allow_track_membership(false);
  }

  absl::btree_map<int, whole_person::ImageMetadata> images;
  QUILLON_RETURN_IF_ERROR(DetectionsToImageMetadata(
      detections, set_apart, &images, attachment_->ReadParts()));
  whole_person::ImageMetadata image;
  // With one configured device, that device's image is used, or an empty image if it had no
  // detections. Otherwise the lowest device id wins, because btree_map iterates in ascending
  // order.
  if (config().device_ids_size() == 1) {
    const auto it = images.find(config().device_ids(0));
    if (it != images.end()) image = std::move(it->second);
  } else if (!images.empty()) {
    image = std::move(images.begin()->second);
  }

  // The groups of the image's persons with parts, read from its faces and
  // persons in place rather than from copies.
  absl::StatusOr<std::vector<whole_person::PersonFaceAssociator::Group>>
      groups = attachment_->Attach(image);
  QUILLON_RETURN_IF_ERROR(groups.status());
  // Every track and every appearance gives one result.
  results->reserve(results->size() + tracks.size() + groups->size());

  std::vector<Appearance> appearances;
  appearances.reserve(groups->size());
  for (const whole_person::PersonFaceAssociator::Group& group : *groups) {
    const Detection* face;
    const Detection* person;
    QUILLON_RETURN_IF_ERROR(
        GroupDetections(group, image, detections, &face, &person));
    // Each detection is in one group at most: it is put once.
    Appearance appearance = AppearanceOf(timestamp, frame, face, person);
    // Emptied by the low-confidence rules.
    if (appearance.detections().empty()) continue;
    appearances.push_back(std::move(appearance));
  }

  // The appearances are moved in; their order becomes the column order of the score matrix.
  QUILLON_RETURN_IF_ERROR(
      ComputeExistingTrackAssociations(std::move(appearances), tracks, results));
  // Hands are attached after tracks and appearances are settled, so they see the final results.
  QUILLON_RETURN_IF_ERROR(AssociateHandsWithPersonWrist(
      detections, settings.hand_association_config(), results));
  return absl::OkStatus();
}

Appearance WholePersonAssociator::AppearanceOf(korvel::Timestamp timestamp,
                                               const FrameDetections& frame,
                                               const Detection* face,
                                               const Detection* person) const {
  const WholePersonConfig& settings = config().whole_person_config();
  Appearance appearance;
  appearance.set_timestamp(timestamp.Value());
  // A missing side counts as confidence 0.
  const double face_confidence =
      face == nullptr ? 0 : face->face_detection().detection_confidence();
  const double person_confidence =
      person == nullptr ? 0 : person->person_detection().detection_confidence();

  const FaceHallucinationConfig& hallucination = settings.hallucination_config();
  Detection derived;
  bool has_derived = false;
  // A face is derived only when derivation is enabled, there is no real face, a person is present
  // with at least 5 keypoints, and the person's confidence reaches the threshold.
  if (hallucination.add_hallucinated_faces() && face == nullptr &&
      person != nullptr &&
      person->person_detection().landmarks_size() >= kMinPosedLandmarks &&
      person_confidence >= hallucination.person_confidence_threshold()) {
    bool derived_ok = false;
    has_derived = DeriveFace(*person, person_confidence, hallucination,
                             timestamp, &derived, &derived_ok);
    // An appearance whose face cannot be derived is left as it is.
    if (!derived_ok) {
      // This return comes before the drop rules, so the person is kept even when its confidence is
      // low.
      frame.Put(*person, appearance.add_detections());
      return appearance;
    }
  }

  // A derived face does not count as a partner here.
  const DropLowConfidenceDetectionsConfig& drop = settings.drop_detections_config();
  // Take a face at 0.4 with a 0.5 threshold and a confident person: the face is low, its partner
  // is confident, so both go in and the face is marked screened.
  const bool face_low =
      face != nullptr && face_confidence < drop.face_confidence_threshold();
  const bool person_low = person != nullptr &&
                          person_confidence < drop.person_confidence_threshold();
  if (face != nullptr) {
    AddUnlessDropped(frame, *face, face_low,
                     drop.drop_singular_face_detections(),
                     person != nullptr && !person_low,
                     Detection::Provenance::SCREENED_WITH_PERSON, &appearance);
  }
  if (person != nullptr) {
    AddUnlessDropped(frame, *person, person_low,
                     drop.drop_singular_person_detections(),
                     face != nullptr && !face_low,
                     Detection::Provenance::SCREENED_WITH_FACE, &appearance);
  }
  // The derived face always goes last, after any real face or person.
  if (has_derived) *appearance.add_detections() = std::move(derived);
  return appearance;
}

double WholePersonAssociator::ComputeAssociationScore(
    const Track& track, const Appearance& appearance) const {
  // This single-pair path rebuilds the latest detections on every call;
  // ComputeExistingTrackAssociations instead looks them up once per track.
  const TrackAtHand at_hand = {track.track_id(), &track,
                               LatestDetections::Of(track)};
  return ComputeAssociationScore(
      track, LastFaceAndPersonOf(at_hand, EarliestDetectionTime({appearance})),
      appearance);
}

WholePersonAssociator::LastFaceAndPerson
WholePersonAssociator::LastFaceAndPersonOf(const TrackAtHand& track,
                                           std::optional<int64_t> earliest) const {
  LastFaceAndPerson last = {nullptr, nullptr};
  if (!earliest.has_value()) return last;  // nothing to score
  const double interval = config().max_time_interval_for_association();
  // Scored against a detection at `earliest` or later, a detection this old
  // is too old, and so is every one further back.
  const auto too_old = [&](const Detection& detection) {
    // With a 1.0 s interval and `earliest` at 5,000,000 us, a detection at 3,900,000 (1.1 s
    // before) is too old, but one at 4,000,000 (exactly 1.0 s) is not. Detections at or after
    // `earliest` are never too old.
    return detection.timestamp() < *earliest &&
           interval < SecondsBefore(detection.timestamp(), *earliest);
  };
  const LatestDetections& latest = track.latest;
  // This fast path relies on the precomputed indices of the latest appearances with a face and
  // with a person.
  if (latest.in_time_order) {
    // The walk below would find the first face and the first person of the
    // latest appearances with them, unless it met a detection too old
    // first, which in time order only happens when they are too old.
    last.face = FirstOfKind(*track.track, latest.with_face,
                            Detection::kFaceDetection);
    if (last.face != nullptr && too_old(*last.face)) last.face = nullptr;
    last.person = FirstOfKind(*track.track, latest.with_person,
                              Detection::kPersonDetection);
    if (last.person != nullptr && too_old(*last.person)) last.person = nullptr;
    return last;
  }
  // The placeholders after the latest appearance with detections hold
  // nothing to find: the walk starts there.
  for (int i = latest.with_detections;
       i >= 0 && (last.face == nullptr || last.person == nullptr); --i) {
    for (const Detection& detection : track.track->appearances(i).detections()) {
      if (too_old(detection)) return last;
      // Each detection counts for one kind only; once a face is found, later faces are skipped.
      if (last.face == nullptr && detection.has_face_detection()) {
        last.face = &detection;
      } else if (last.person == nullptr && detection.has_person_detection()) {
        last.person = &detection;
      }
    }
  }
  return last;
}

double WholePersonAssociator::ComputeAssociationScore(
    const Track& track, const LastFaceAndPerson& last,
    const Appearance& appearance) const {
  // An empty appearance scores 0, so it can only be matched if the minimum score is 0 or less.
  if (appearance.detections().empty()) return 0;
  double factor = 1;
  double face_score = 0;
  double person_score = 0;
  // A track without a detection of the kind has no spatial score for it.
  for (const Detection& detection : appearance.detections()) {
    if (detection.has_person_detection()) {
      if (last.person == nullptr) continue;
      absl::StatusOr<double> score =
          ComputeSpatialAssociationScoreAfter(*last.person, detection);
      // A failed spatial score leaves the previous value; a later detection of the same kind
      // overwrites the earlier score.
      if (score.ok()) person_score = *score;
    } else if (detection.has_face_detection()) {
      if (last.face != nullptr) {
        absl::StatusOr<double> score =
            ComputeSpatialAssociationScoreAfter(*last.face, detection);
        if (score.ok()) face_score = *score;
      }
      // A face without signature or descriptor has no identity score.
      if (!detection.face_detection().has_signature() &&
          !detection.has_vintrel()) {
        continue;
      }
      absl::StatusOr<double> identity =
          ComputeIdentityAssociationScore(track, detection);
      if (identity.ok()) {
        // A high identity match doubles the sum and a low one scales it to 0.6; in between the
        // factor stays 1. With a face score of 0.7, a person score of 0.5 and a high match, the
        // score is 2.4. The last face with an identity result sets the factor.
        if (*identity >= config().facenet_score_match_high_threshold()) {
          factor = 2.0;
        } else if (*identity < config().facenet_score_match_low_threshold()) {
          factor = 0.6;
        }
      }
    }
  }
  return factor * (face_score + person_score);
}

absl::Status WholePersonAssociator::ComputeExistingTrackAssociations(
    std::vector<Appearance> appearances, absl::Span<const TrackAtHand> tracks,
    std::vector<AssociatorResult>* results) const {
  // Nothing to pair and nothing to report.
  if (tracks.empty() && appearances.empty()) return absl::OkStatus();
  std::vector<const Track*> rows;
  rows.reserve(tracks.size());
  std::vector<std::vector<double>> scores;
  scores.reserve(tracks.size());
  const std::optional<int64_t> earliest = EarliestDetectionTime(appearances);
  for (const TrackAtHand& track : tracks) {
    rows.push_back(track.track);
    std::vector<double>& row = scores.emplace_back();
    row.reserve(appearances.size());
    // Looked up once per track, not once per appearance.
    const LastFaceAndPerson last = LastFaceAndPersonOf(track, earliest);
    for (const Appearance& appearance : appearances) {
      row.push_back(ComputeAssociationScore(*track.track, last, appearance));
    }
  }
  absl::flat_hash_map<int, int> row_to_col;
  absl::flat_hash_map<int, int> col_to_row;
  // With no tracks the solver is skipped, and every appearance falls through to unmatched below.
  if (!rows.empty()) {
    // A refused (non-finite) matrix pairs nothing: all stay unmatched.
    operations_research::MaximizeLinearAssignment(scores, &row_to_col,
                                                  &col_to_row)
        .IgnoreError();
  }
  const double minimum = config().whole_person_config().minimum_association_score();
  std::vector<bool> track_settled(rows.size(), false);
  std::vector<bool> appearance_settled(appearances.size(), false);
  for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
    const auto it = row_to_col.find(row);
    // Writing the test as !(score >= minimum) also rejects NaN scores. A pair below the minimum
    // leaves both its track and its appearance unsettled.
    if (it == row_to_col.end() || !(scores[row][it->second] >= minimum)) {
      continue;
    }
    const int col = it->second;
    const int track_id = rows[row]->track_id();
    // An empty appearance is still reported as an unmatched track, so the track gets exactly one
    // result.
    if (!appearances[col].detections().empty()) {
      TrackAppearanceAssociation* association =
          results->emplace_back().mutable_association();
      association->set_track_id(track_id);
      *association->mutable_appearance() = std::move(appearances[col]);
    } else {
      results->emplace_back().mutable_unmatched_track()->set_track_id(track_id);
      LOG(WARNING) << "Quillon logs: An Appearance added to track: " << track_id
                   << " has no detections.";
    }
    track_settled[row] = true;
    appearance_settled[col] = true;
  }
  // Unmatched tracks follow the matches in track order, then the leftover appearances follow in
  // column order.
  for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
    if (!track_settled[row]) {
      results->emplace_back().mutable_unmatched_track()->set_track_id(
          rows[row]->track_id());
    }
  }
  for (int col = 0; col < static_cast<int>(appearances.size()); ++col) {
    if (!appearance_settled[col]) {
      *results->emplace_back()
           .mutable_unmatched_appearance()
           ->mutable_appearance() = std::move(appearances[col]);
    }
  }
  return absl::OkStatus();
}

}  // namespace quillon
