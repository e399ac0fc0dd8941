// The associator of the shipped pipeline. Once per frame it turns the
// frame's detections into appearances (a person with the face that belongs
// to it, a lone face or a lone person) and decides which appearance
// continues which active track. On the way it sets apart persons without a
// pose when the image has posed persons, derives a face for a posed person
// that has none, removes or marks low-confidence detections without a
// confident partner, and hands each detected hand to the nearest wrist.
// Keeps no state between calls.
#ifndef RESEARCH_QUILLON_FRAMEWORK_TRACK_WHOLE_PERSON_ASSOCIATOR_H_
#define RESEARCH_QUILLON_FRAMEWORK_TRACK_WHOLE_PERSON_ASSOCIATOR_H_

#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "research/quillon/framework/track/associator.h"
#include "vision/face/tessary/whole_person/person_face_associator.h"

namespace quillon {

class WholePersonAssociator : public Associator {
 public:
  // Fails for a configuration with more than one device id.
  static absl::StatusOr<std::unique_ptr<Associator>> Create(
      const AssociatorConfig& config);

  explicit WholePersonAssociator(const AssociatorConfig& config);

  // Results come in this order: the set-apart poseless persons (by
  // detection index), the associations (by track id), the unmatched tracks
  // (by track id), the unmatched appearances (faces in detection order, each
  // with its person, then the persons without a face).
  absl::Status ComputeAssociations(
      korvel::Timestamp timestamp, const std::vector<Detection>& detections,
      const std::map<int, Track>& tracks,
      std::vector<AssociatorResult>* results) const override;
  // The same, putting the detections into the appearances (moved when
  // handed over), reading the tracks in place and each from its latest
  // appearance with detections. Fails when `latest` has not the keys of
  // `tracks`.
  absl::Status ComputeAssociationsAtHand(
      korvel::Timestamp timestamp, const FrameDetections& detections,
      const std::map<int, Track>& tracks,
      const std::map<int, LatestDetections>& latest,
      std::vector<AssociatorResult>* results) const override;

  // An active track with where its latest detections are.
  struct TrackAtHand {
    int id;
    const Track* track;
    LatestDetections latest;
  };

  // Both forms above, once the tracks are at hand (by ascending id).
  absl::Status Associate(korvel::Timestamp timestamp,
                         const FrameDetections& frame,
                         absl::Span<const TrackAtHand> tracks,
                         std::vector<AssociatorResult>* results) const;

  // Matches `appearances` with `tracks` (by ascending id) by the largest
  // total score and appends the results.
  absl::Status ComputeExistingTrackAssociations(
      std::vector<Appearance> appearances, absl::Span<const TrackAtHand> tracks,
      std::vector<AssociatorResult>* results) const;

  // factor * (face spatial score + person spatial score); the factor is 2
  // for a confident identity match of the face, 0.6 for a confident
  // mismatch, else 1. 0 for an appearance without detections.
  double ComputeAssociationScore(const Track& track,
                                 const Appearance& appearance) const;

 private:
  // A track's latest face and person detections that can still be scored
  // against detections at `earliest` or later; null where there is none.
  // The walk back ends at the first detection older than the association
  // interval, so a long track is not walked to its start. A track in time
  // order is not walked at all: its latest face and person are at hand.
  // Nothing when `earliest` is unset (nothing to score).
  struct LastFaceAndPerson {
    const Detection* face;
    const Detection* person;
  };
  LastFaceAndPerson LastFaceAndPersonOf(const TrackAtHand& track,
                                        std::optional<int64_t> earliest) const;

  // The score above with the track's last detections already found.
  double ComputeAssociationScore(const Track& track,
                                 const LastFaceAndPerson& last,
                                 const Appearance& appearance) const;

  // The appearance of one group, its face and person (of `frame`) either of
  // which may be null: the face and the person put in, a face derived for a
  // confident posed person without one, and low-confidence detections
  // without a confident partner marked, or left out.
  Appearance AppearanceOf(korvel::Timestamp timestamp,
                          const FrameDetections& frame, const Detection* face,
                          const Detection* person) const;

  // The face-to-person attachment the configuration chooses.
  const std::unique_ptr<const vision_face_tessary::whole_person::
                            PersonFaceAssociator>
      attachment_;
};

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_TRACK_WHOLE_PERSON_ASSOCIATOR_H_
