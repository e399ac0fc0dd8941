// An associator is the per-frame decision maker of the association tracker:
// given the frame's detections and the tracker's active tracks, it groups the
// detections into appearances and says which appearance continues which
// track and which are left unmatched.
//
// This base holds a copy of the configuration and the scores every
// associator shares: the spatial score between a track and a detection or
// between two detections (time-decayed overlap or a motion model), the
// head-pose weight of two faces, and the identity score of a detection
// against a track's exemplars. Every operation is const and keeps no state,
// so an associator may be used from several threads; the association
// tracker calls it under its own lock.
//
// Associators are found by name: each implementation registers its class
// name (and the same name as its alias) with the module registries.
#ifndef RESEARCH_QUILLON_FRAMEWORK_TRACK_ASSOCIATOR_H_
#define RESEARCH_QUILLON_FRAMEWORK_TRACK_ASSOCIATOR_H_

#include <map>
#include <memory>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "korvel/framework/timestamp.h"
#include "research/quillon/framework/track/association_tracker_config.pb.h"
#include "research/quillon/proto/detection.pb.h"
#include "research/quillon/proto/appearance.pb.h"

namespace quillon {

// Where a track's latest detections are, by appearance index (-1 for none):
// the latest appearance with detections (those after it are placeholders),
// with a face and with a person. `in_time_order` tells that the detections'
// timestamps never rise walking the track back from its end (appearances
// from the last, each one's detections from the first), as a tracker that
// appends each frame's appearance keeps them.
struct LatestDetections {
  int with_detections = -1;
  int with_face = -1;
  int with_person = -1;
  bool in_time_order = true;

  // Looks the whole track over.
  static LatestDetections Of(const Track& track);
  // Takes in the last appearance of `track`, just appended.
  void Appended(const Track& track);

 private:
  // Takes in appearance `index`, later than every one taken in before.
  void Note(const Track& track, int index);
};

// A frame's detections as a tracker hands them to an associator: to read
// and, when the tracker handed them over, to take apart. The vector must
// outlive this view.
class FrameDetections {
 public:
  // Detections only to read: Put copies.
  explicit FrameDetections(const std::vector<Detection>& detections)
      : detections_(detections), owned_(nullptr) {}
  // Detections handed over: Put moves out of them.
  explicit FrameDetections(std::vector<Detection>&& detections)
      : detections_(detections), owned_(&detections) {}

  const std::vector<Detection>& all() const { return detections_; }

  // Sets `to` to `detection`, one of all(), copied, or moved out of when
  // handed over: then each detection may be put once only.
  void Put(const Detection& detection, Detection* to) const;

 private:
  const std::vector<Detection>& detections_;
  std::vector<Detection>* const owned_;
};

class Associator {
 public:
  explicit Associator(const AssociatorConfig& config) : config_(config) {}
  virtual ~Associator() = default;

  // Clears `results` and fills it with the frame's decisions: every active
  // track in exactly one `association` or `unmatched_track`, every
  // appearance in exactly one `association` or `unmatched_appearance`.
  // `tracks` is ordered by ascending id.
  virtual absl::Status ComputeAssociations(
      korvel::Timestamp timestamp, const std::vector<Detection>& detections,
      const std::map<int, Track>& tracks,
      std::vector<AssociatorResult>* results) const = 0;

  // The same with detections the associator may take apart when handed
  // over, and beside the tracks where each one's latest detections are
  // (`latest` has the keys of `tracks`). By default the detections and the
  // tracks are handed to the form above as they are, copying nothing; an
  // associator that can use the rest overrides this.
  virtual absl::Status ComputeAssociationsAtHand(
      korvel::Timestamp timestamp, const FrameDetections& detections,
      const std::map<int, Track>& tracks,
      const std::map<int, LatestDetections>& latest,
      std::vector<AssociatorResult>* results) const;

  // How well `later` continues `earlier`, in [0, 1]. A face and a person
  // give the share of the face box inside the person box; two detections of
  // one kind the configured overlap or motion score. Errors for detections
  // too far apart in time, of different devices or of kinds without a score.
  virtual absl::StatusOr<double> ComputeSpatialAssociationScore(
      const Detection& earlier, const Detection& later) const;

  // The score above against the track's last detection of the same kind
  // (NOT_FOUND when it has none).
  absl::StatusOr<double> ComputeSpatialAssociationScore(
      const Track& track, const Detection& detection) const;

  // Similarity of the detection's face or person signature with the track's
  // exemplars, or of its vintrel descriptor with the track's last one.
  // INVALID_ARGUMENT when the detection carries neither.
  absl::StatusOr<double> ComputeIdentityAssociationScore(
      const Track& track, const Detection& detection) const;

  // A weight in (0, 1] that lowers the score of faces turned differently; 1
  // unless head pose is configured and both faces have a pan angle.
  double ComputeHeadPoseWeight(const FaceDetection& a,
                               const FaceDetection& b) const;

  // A copy of the track's latest detection of `detection_case` (latest
  // appearance first, first detection within it). NOT_FOUND when none.
  absl::StatusOr<Detection> FindLastDetection(
      const Track& track, Detection::DetectionCase detection_case) const;

  const AssociatorConfig& config() const { return config_; }

 protected:
  // The track's latest detection of `detection_case` (latest appearance
  // first, first detection within it), or null; points into `track`.
  static const Detection* LastDetection(
      const Track& track, Detection::DetectionCase detection_case);

  // The track form of the spatial score with the track's last detection of
  // the detection's kind already found: `last`, a person's predicted box and
  // landmarks standing in for its own when it has them.
  absl::StatusOr<double> ComputeSpatialAssociationScoreAfter(
      const Detection& last, const Detection& detection) const;

 private:
  absl::StatusOr<double> ComputeOverlapScore(const Detection& earlier,
                                             const Detection& later,
                                             double dt) const;
  absl::StatusOr<double> ComputeMotionScore(const Detection& earlier,
                                            const Detection& later) const;

  const AssociatorConfig config_;
};

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_TRACK_ASSOCIATOR_H_
