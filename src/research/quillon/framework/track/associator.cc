/*
 * Scores how well a detection continues a track or an earlier detection, and holds small helpers
 * that associators share. A spatial score starts from the track form, which finds the track's last
 * detection of the same kind and puts a person's predicted box and landmarks in its place when it
 * has predicted landmarks. The pair form then checks the time gap, the device and the kinds before
 * it picks a face-in-person share, a time-decayed overlap or a box motion model. Identity scores
 * compare signatures with the track's exemplars, or a vintrel descriptor with the track's last
 * one. LatestDetections records where a track's latest detections lie, built from the whole track
 * by Of or kept up by Appended, and FrameDetections hands a frame's detections out by copy or by
 * move.
 */
#include "research/quillon/framework/track/associator.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <utility>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "research/quillon/framework/track/person_pose_overlap.h"
#include "research/quillon/framework/util/exemplar_utils.h"
#include "research/quillon/util/region_utils.h"
#include "util/task/status_builder.h"
#include "util/task/status_macros.h"

namespace quillon {
namespace {

// Detection timestamps are in microseconds; dividing their difference by this gives seconds.
constexpr double kMicrosPerSecond = 1e6;

// The gap is absolute, so argument order does not matter: 0 and 500000 give 0.5.
double SecondsApart(int64_t a, int64_t b) {
  return static_cast<double>(std::llabs(b - a)) / kMicrosPerSecond;
}

// The share of the face box that lies inside the person box.
double CompareIntersectionWithBox(const Rect& face, const Rect& person) {
  const double face_area = RegionUtils::GetRectArea(face);
  // A face box of zero area scores 0 instead of dividing by zero.
  if (face_area == 0) return 0;
  return RegionUtils::GetIntersectingArea(face, person) / face_area;
}

// Normalised displacement and size change of two boxes, each compared with
// its limits; 1 for equal boxes, falling with both.
absl::StatusOr<double> CompareSingleCameraBoxMotion(
    int64_t time_a, int64_t time_b, const Rect& a, const Rect& b,
    const MotionModelConfig& config) {
  const double dt = SecondsApart(time_a, time_b);
  // dt divides both speed checks below, so boxes at the same time are refused instead of being
  // treated as infinitely fast.
  if (dt == 0) {
    return absl::OutOfRangeError(
        "Cannot compare boxes because of high timestamp difference.");
  }
  // Widths are taken as absolute values, and the smaller width is the unit for both translation
  // and size change, so the score does not depend on image scale.
  const int width_a = std::abs(a.x_max() - a.x_min());
  const int width_b = std::abs(b.x_max() - b.x_min());
  const int min_width = std::min(width_a, width_b);
  if (min_width == 0) {
    // Normalising by a zero width gives no usable distance.
    return absl::FailedPreconditionError("Cannot compare boxes of zero width.");
  }
  // Centre displacement is measured in units of the smaller width: boxes (0,0,100,100) and
  // (50,0,150,100) have centres 50 apart and width 100, so translation is 0.5.
  const double dx = (a.x_min() + a.x_max()) * 0.5 - (b.x_min() + b.x_max()) * 0.5;
  const double dy = (a.y_min() + a.y_max()) * 0.5 - (b.y_min() + b.y_max()) * 0.5;
  const double translation = std::sqrt(dx * dx + dy * dy) / min_width;
  // The box is refused if the displacement per second or the displacement itself passes the motion
  // model's limits; translation 0.5 over 0.1 s is a rate of 5.
  if (translation / dt > config.max_xy_speed() ||
      translation > config.upper_bound_translation()) {
    return absl::FailedPreconditionError(
        "Translation too high for the given timestamp difference.");
  }
  // Areas are multiplied in 64 bits so large pixel boxes do not overflow int.
  const int64_t area_a = static_cast<int64_t>(a.x_max() - a.x_min()) *
                         (a.y_max() - a.y_min());
  const int64_t area_b = static_cast<int64_t>(b.x_max() - b.x_min()) *
                         (b.y_max() - b.y_min());
  // Size change is the change in the square root of the area, again per smaller width: a 100-wide
  // box growing to 200 by 200 gives roots 100 and 200, so 1.0.
  const double size_change =
      std::abs(std::sqrt(static_cast<double>(area_a)) -
               std::sqrt(static_cast<double>(area_b))) /
      min_width;
  if (size_change / dt > config.max_size_change_speed() ||
      size_change > config.upper_bound_size_change()) {
    return absl::FailedPreconditionError(
        "Size change too high for the given timestamp difference.");
  }
  // Size change counts a tenth as much as translation. The worked boxes above give exp(-(0 + 0.5))
  // = exp(-0.5), and identical boxes give 1.
  return 1.0 / std::exp(0.1 * size_change + translation);
}

absl::Status NoDetectionError(const Track& track,
                              Detection::DetectionCase detection_case) {
  // NOT_FOUND, logged at verbose level 1, with the kind printed as its enum number, e.g. "No 3
  // detections found in track 7" for faces, as the test expects.
  return util::StatusBuilder(absl::StatusCode::kNotFound, KV_LOC).VLog(1)
         << "No " << static_cast<int>(detection_case)
         << " detections found in track " << track.track_id();
}

}  // namespace

void FrameDetections::Put(const Detection& detection, Detection* to) const {
  // In a read-only view the caller's vector must stay intact, so the detection is copied.
  if (owned_ == nullptr) {
    *to = detection;
    return;
  }
  // The detection must be an element of the owned vector, which all() also refers to. Its position
  // is found by pointer arithmetic and checked only in debug builds, and the element is then moved
  // out of, so reading it again through all() sees a moved-from detection.
  const ptrdiff_t index = &detection - owned_->data();
  DCHECK(index >= 0 && static_cast<size_t>(index) < owned_->size())
      << "a detection not of this frame";
  *to = std::move((*owned_)[index]);
}

absl::Status Associator::ComputeAssociationsAtHand(
    korvel::Timestamp timestamp, const FrameDetections& detections,
    const std::map<int, Track>& tracks, const std::map<int, LatestDetections>&,
    std::vector<AssociatorResult>* results) const {
  // The default ignores `latest` and never moves anything; it passes the same vector and map on by
  // reference, so no detection or track is copied.
  return ComputeAssociations(timestamp, detections.all(), tracks, results);
}

LatestDetections LatestDetections::Of(const Track& track) {
  LatestDetections latest;
  // Every appearance is noted in order, so the result matches calling Appended after each append.
  for (int i = 0; i < track.appearances_size(); ++i) {
    latest.Note(track, i);
  }
  return latest;
}

void LatestDetections::Appended(const Track& track) {
  // Only the newest appearance is taken in; the track must already hold at least one appearance,
  // or the index would be -1.
  Note(track, track.appearances_size() - 1);
}

void LatestDetections::Note(const Track& track, int index) {
  const auto& detections = track.appearances(index).detections();
  // Placeholder appearances change neither the indices nor the time-order flag.
  if (detections.empty()) return;
  // Walking back, this appearance's detections come first to last, then the
  // previous appearance's from its first.
  for (int i = 1; i < detections.size(); ++i) {
    // The flag is sticky: once a pair rises in time it stays false. A face at 5 followed by a
    // person at 6 within one appearance clears it; 5 then 4 keeps it.
    in_time_order = in_time_order &&
                    detections[i].timestamp() <= detections[i - 1].timestamp();
  }
  // The first detection of the previous appearance with detections must be no later than this
  // appearance's last; a face at 2 followed by a later appearance with a person at 1 clears the
  // flag.
  if (with_detections >= 0) {
    in_time_order =
        in_time_order &&
        track.appearances(with_detections).detections(0).timestamp() <=
            detections[detections.size() - 1].timestamp();
  }
  // with_face and with_person end at the newest appearance holding that kind, because each later
  // call overwrites them.
  with_detections = index;
  for (const Detection& detection : detections) {
    if (detection.has_face_detection()) with_face = index;
    if (detection.has_person_detection()) with_person = index;
  }
}

const Detection* Associator::LastDetection(
    const Track& track, Detection::DetectionCase detection_case) {
  // Appearances are scanned from newest to oldest and each one from its first detection, so
  // appearances with faces at 1, then at 2 and 3, give the face at 2.
  for (int i = track.appearances_size() - 1; i >= 0; --i) {
    for (const Detection& detection : track.appearances(i).detections()) {
      // The result points into the track's own storage and is valid only while the track is
      // neither changed nor destroyed.
      if (detection.detection_case() == detection_case) return &detection;
    }
  }
  return nullptr;
}

absl::StatusOr<Detection> Associator::FindLastDetection(
    const Track& track, Detection::DetectionCase detection_case) const {
  const Detection* last = LastDetection(track, detection_case);
  // The found detection is copied, so the result does not depend on the track staying unchanged.
  if (last != nullptr) return *last;
  return NoDetectionError(track, detection_case);
}

double Associator::ComputeHeadPoseWeight(const FaceDetection& a,
                                         const FaceDetection& b) const {
  const HeadPoseConfig& head_pose = config_.head_pose_config();
  // If head pose is off, or either pan angle is missing, the weight is neutral.
  if (!head_pose.use_head_pose() || !a.has_pan_angle() || !b.has_pan_angle()) {
    return 1.0;
  }
  // The weight falls along a logistic curve in the pan difference: close to 1 for small
  // differences, exactly 1 - scale/2 at the tolerance angle, and approaching 1 - scale for large
  // differences.
  const double difference = std::fabs(a.pan_angle() - b.pan_angle());
  return 1.0 - head_pose.head_pan_difference_scale() /
                   (1.0 + std::exp(-head_pose.head_pan_difference_slope() *
                                   (difference -
                                    head_pose.head_pan_tolerance_angle_degrees())));
}

absl::StatusOr<double> Associator::ComputeSpatialAssociationScore(
    const Track& track, const Detection& detection) const {
  switch (detection.detection_case()) {
    case Detection::kFaceDetection:
    case Detection::kGeneralDetection:
    case Detection::kAnimalDetection:
    case Detection::kPersonDetection: {
      // The detection is compared only with the track's last detection of its own kind; a new face
      // is never scored against a person in the track here.
      const Detection* last = LastDetection(track, detection.detection_case());
      if (last == nullptr) {
        return NoDetectionError(track, detection.detection_case());
      }
      return ComputeSpatialAssociationScoreAfter(*last, detection);
    }
    case Detection::kGestureDetection:
    case Detection::kBodyPartDetection:
      return absl::InvalidArgumentError(
          "Cannot compute spatial association score for gesture or body part "
          "detections.");
    // An unset case falls through to the error after the switch.
    case Detection::DETECTION_NOT_SET:
      break;
  }
  return absl::InvalidArgumentError(
      "Cannot find last detection for unknown detection types.");
}

absl::StatusOr<double> Associator::ComputeSpatialAssociationScoreAfter(
    const Detection& last, const Detection& detection) const {
  // Scored in place; only a predicted person needs a changed copy.
  if (!last.has_person_detection() ||
      last.person_detection().predicted_landmarks_size() == 0) {
    return ComputeSpatialAssociationScore(last, detection);
  }
  // A copy is taken so that `last`, which may point into the track, stays unchanged.
  Detection earlier = last;
  PersonDetection* person = earlier.mutable_person_detection();
  *person->mutable_landmarks() = person->predicted_landmarks();
  *person->mutable_bounding_box() = person->predicted_bounding_box();
  return ComputeSpatialAssociationScore(earlier, detection);
}

absl::StatusOr<double> Associator::ComputeSpatialAssociationScore(
    const Detection& earlier, const Detection& later) const {
  const double dt = SecondsApart(earlier.timestamp(), later.timestamp());
  // Only a gap strictly above the limit is refused: exactly one second apart under a one-second
  // limit still scores exp(-1).
  if (config_.max_time_interval_for_association() < dt) {
    return absl::OutOfRangeError(
        "Cannot compute spatial association score for detections far apart.");
  }
  if (earlier.associated_device_id() != later.associated_device_id()) {
    return absl::InvalidArgumentError(
        "Cannot compare spatial association across multiple devices.");
  }
  // For mixed kinds, a face and a person in either order score the face box's share inside the
  // person box, with no time decay and whatever the spatial type. Every other mix is refused.
  if (earlier.detection_case() != later.detection_case()) {
    if (earlier.has_face_detection() && later.has_person_detection()) {
      return CompareIntersectionWithBox(
          earlier.face_detection().bounding_box(),
          later.person_detection().bounding_box());
    }
    if (earlier.has_person_detection() && later.has_face_detection()) {
      return CompareIntersectionWithBox(
          later.face_detection().bounding_box(),
          earlier.person_detection().bounding_box());
    }
    return absl::InvalidArgumentError(
        "Cannot compare spatial association between unknown detection types.");
  }
  // Every type other than UNKNOWN and OVERLAP_WITH_TIME_DECAY goes to the motion model.
  switch (config_.spatial_association_type()) {
    case AssociatorConfig::UNKNOWN:
      return absl::InvalidArgumentError("Unknown spatial association type.");
    case AssociatorConfig::OVERLAP_WITH_TIME_DECAY:
      return ComputeOverlapScore(earlier, later, dt);
    default:
      return ComputeMotionScore(earlier, later);
  }
}

absl::StatusOr<double> Associator::ComputeOverlapScore(
    const Detection& earlier, const Detection& later, double dt) const {
  // Overlap decays with the gap in seconds: half a second multiplies it by exp(-0.5), about 0.61.
  const double decay = std::exp(-dt);
  switch (later.detection_case()) {
    case Detection::kGeneralDetection:
      return decay * RegionUtils::GetIntersectionOverUnion(
                         earlier.general_detection().bounding_box(),
                         later.general_detection().bounding_box());
    case Detection::kFaceDetection:
      // Faces are also weighted by head pose, so identical boxes with differently turned faces
      // score lower.
      return decay *
             ComputeHeadPoseWeight(earlier.face_detection(),
                                   later.face_detection()) *
             RegionUtils::GetIntersectionOverUnion(
                 earlier.face_detection().bounding_box(),
                 later.face_detection().bounding_box());
    case Detection::kPersonDetection: {
      const WholePersonConfig& settings = config_.whole_person_config();
      const PersonDetection& a = earlier.person_detection();
      const PersonDetection& b = later.person_detection();
      // A part that is not enabled keeps score 1 and weight 0, so it drops out of the weighted
      // mean below.
      double box_score = 1.0;
      double box_weight = 0.0;
      if (settings.use_person_box_overlap_for_association()) {
        box_score = RegionUtils::GetIntersectionOverUnion(a.bounding_box(),
                                                          b.bounding_box());
        box_weight =
            settings.person_association_weights().bounding_box_overlap_weight();
      }
      double pose_score = 1.0;
      double pose_weight = 0.0;
      if (settings.use_pose_for_person_association()) {
        const auto& params = settings.person_pose_association_params();
        pose_score = ComputePersonPoseOverlap(a, b, params.keypoint_confidence(),
                                              params.pixel_accuracy_tolerance());
        pose_weight = settings.person_association_weights()
                          .pose_landmark_similarity_weight();
      }
      // This is a weighted mean of the enabled parts: box 0.5 with weight 1 and pose 0.8 with
      // weight 3 give (0.5 + 2.4) / 4 = 0.725 before decay. When the weights sum to zero, the
      // RET_CHECK returns INTERNAL instead of dividing by zero.
      const double total_weight = box_weight + pose_weight;
      RET_CHECK(total_weight > 0.0);
      return decay * (box_weight * box_score + pose_weight * pose_score) /
             total_weight;
    }
    default:
      return absl::InvalidArgumentError(
          "Cannot compare spatial association for unknown detection types.");
  }
}

absl::StatusOr<double> Associator::ComputeMotionScore(
    const Detection& earlier, const Detection& later) const {
  // Each kind uses its own motion model limits, and faces are then weighted by head pose. The
  // model reads the timestamps itself, so detections at the same time are refused here.
  switch (later.detection_case()) {
    case Detection::kGeneralDetection:
      return CompareSingleCameraBoxMotion(
          earlier.timestamp(), later.timestamp(),
          earlier.general_detection().bounding_box(),
          later.general_detection().bounding_box(),
          config_.general_motion_model());
    case Detection::kPersonDetection:
      return CompareSingleCameraBoxMotion(
          earlier.timestamp(), later.timestamp(),
          earlier.person_detection().bounding_box(),
          later.person_detection().bounding_box(),
          config_.person_motion_model());
    case Detection::kFaceDetection: {
      ASSIGN_OR_RETURN(const double score,
                       CompareSingleCameraBoxMotion(
                           earlier.timestamp(), later.timestamp(),
                           earlier.face_detection().bounding_box(),
                           later.face_detection().bounding_box(),
                           config_.face_motion_model()));
      return score * ComputeHeadPoseWeight(earlier.face_detection(),
                                           later.face_detection());
    }
    default:
      return absl::InvalidArgumentError(
          "Cannot compute spatial association score for unknown detection "
          "type.");
  }
}

absl::StatusOr<double> Associator::ComputeIdentityAssociationScore(
    const Track& track, const Detection& detection) const {
  // A signature on the detection's person or face comes before a vintrel descriptor.
  if ((detection.has_person_detection() &&
       detection.person_detection().has_signature()) ||
      (detection.has_face_detection() &&
       detection.face_detection().has_signature())) {
    return CompareDetectionToExemplars(detection, track.exemplars(),
                                       config_.exemplar_comparison_params());
  }
  if (detection.has_vintrel()) {
    // The descriptor is compared with a copy of the track's last detection of the same kind; a
    // track without one passes on that NOT_FOUND error.
    ASSIGN_OR_RETURN(Detection earlier,
                     FindLastDetection(track, detection.detection_case()));
    return ComputeVintrelSimilarity(earlier.vintrel(), detection.vintrel());
  }
  return absl::InvalidArgumentError("Detection does not contain an embedding.");
}

}  // namespace quillon
