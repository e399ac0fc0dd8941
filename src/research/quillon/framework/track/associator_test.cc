/*
 * Tests the base associator's shared pieces through two small subclasses: one whose grouping does
 * nothing, so the scores can be called directly, and one that records what the default at-hand
 * entry point passes on. Helpers place a face or a person at a microsecond timestamp with a box,
 * and the tests assemble appearances and tracks from them. Most tests are tables of cases that
 * name themselves in failure messages. Each case gives the expected status code and, where it
 * succeeds, a score worked out from the scoring formulas.
 */
#include "research/quillon/framework/track/associator.h"

#include <cmath>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "research/quillon/framework/track/testing/detection_builders.h"

namespace quillon {
namespace {

using ::quillon::testing::Box;
using ::quillon::testing::FaceAt;
using ::quillon::testing::PersonAt;

// One second in microseconds, the unit the associator converts to seconds.
constexpr int64_t kSecond = 1000000;

// The base's shared scores, with no grouping of its own.
class ScoringAssociator : public Associator {
 public:
  using Associator::Associator;
  // It groups nothing and leaves the results untouched; it only makes the abstract base
  // constructible.
  absl::Status ComputeAssociations(korvel::Timestamp, const std::vector<Detection>&,
                                   const std::map<int, Track>&,
                                   std::vector<AssociatorResult>*) const override {
    return absl::OkStatus();
  }
};

// Notes where the detections and tracks it is handed are.
class RecordingAssociator : public Associator {
 public:
  RecordingAssociator() : Associator(AssociatorConfig()) {}
  absl::Status ComputeAssociations(korvel::Timestamp,
                                   const std::vector<Detection>& detections,
                                   const std::map<int, Track>& tracks,
                                   std::vector<AssociatorResult>*) const override {
    // The handed addresses are kept so a test can compare them with the caller's own objects; the
    // fields are mutable because the override is const.
    seen_detections = &detections;
    seen_tracks = &tracks;
    return absl::OkStatus();
  }
  mutable const std::vector<Detection>* seen_detections = nullptr;
  mutable const std::map<int, Track>* seen_tracks = nullptr;
};

Appearance At(int64_t time, const std::vector<Detection>& detections) {
  Appearance appearance;
  appearance.set_timestamp(time);
  for (const Detection& d : detections) *appearance.add_detections() = d;
  return appearance;
}
// The detection gets the same timestamp as the appearance, and LatestDetections checks time order
// on the detection timestamps.
Appearance WithFace(int64_t time) {
  return At(time, {FaceAt(time, Box(0, 0, 9, 9))});
}
Appearance WithPerson(int64_t time) {
  return At(time, {PersonAt(time, Box(0, 0, 9, 19))});
}
// An appearance without detections, which LatestDetections passes over.
Appearance Placeholder(int64_t time) { return At(time, {}); }

TEST(AssociatorTest, LatestDetectionsOfATrack) {
  struct Case {
    const char* name;
    std::vector<Appearance> appearances;
    // The expected fields are listed in order: with_detections, with_face, with_person,
    // in_time_order.
    LatestDetections want;
  };
  const Detection face = FaceAt(5, Box(0, 0, 9, 9));
  // In "placeholders do not count for the order", only the face at 1 and the person at 1 are
  // compared, and 1 <= 1 keeps the order; the placeholder times 9 and 0 are never read. With a
  // face at 2 and then a person at 1, the order is lost.
  const Case cases[] = {
      {"empty", {}, {-1, -1, -1, true}},
      {"placeholders only",
       {Placeholder(0), Placeholder(1)},
       {-1, -1, -1, true}},
      {"trailing placeholders",
       {WithFace(0), WithPerson(1), Placeholder(2), Placeholder(3)},
       {1, 0, 1, true}},
      {"the latest of several",
       {WithFace(0), WithPerson(1), WithFace(2), WithPerson(3), Placeholder(4)},
       {3, 2, 3, true}},
      {"placeholders do not count for the order",
       {Placeholder(9), WithFace(1), Placeholder(0), WithPerson(1)},
       {3, 1, 3, true}},
      {"an earlier appearance later in time",
       {WithFace(2), WithPerson(1)}, {1, 0, 1, false}},
      {"an appearance's detections falling in time",
       {At(5, {face, PersonAt(4, Box(0, 0, 9, 19))})}, {0, 0, 0, true}},
      {"an appearance's detections rising in time",
       {At(5, {face, PersonAt(6, Box(0, 0, 9, 19))})}, {0, 0, 0, false}},
  };
  for (const Case& c : cases) {
    Track track;
    LatestDetections appended;
    // Appended runs after each append, so the incremental path sees every prefix of the track.
    for (const Appearance& a : c.appearances) {
      *track.add_appearances() = a;
      appended.Appended(track);
    }
    // The whole-track result and the incremental one must both match the same expectation.
    for (const LatestDetections& got :
         {LatestDetections::Of(track), appended}) {
      EXPECT_EQ(got.with_detections, c.want.with_detections) << c.name;
      EXPECT_EQ(got.with_face, c.want.with_face) << c.name;
      EXPECT_EQ(got.with_person, c.want.with_person) << c.name;
      EXPECT_EQ(got.in_time_order, c.want.in_time_order) << c.name;
    }
  }
}

TEST(AssociatorTest, FrameDetectionsAreCopiedUnlessHandedOver) {
  const Detection face = FaceAt(0, Box(0, 0, 9, 9));
  const Detection person = PersonAt(0, Box(0, 0, 9, 19));
  // Each pass rebuilds `detections`, so the read-only pass and the handed-over pass start from
  // equal vectors.
  for (const bool handed_over : {false, true}) {
    std::vector<Detection> detections = {face, person};
    // std::move only casts, so when handed over the frame still views the local vector, which
    // lives for the rest of the loop body.
    const FrameDetections frame =
        handed_over ? FrameDetections(std::move(detections))
                    : FrameDetections(detections);
    Detection put;
    // Element 1 is put, and element 0 must stay untouched in both modes.
    frame.Put(frame.all()[1], &put);
    EXPECT_EQ(put.ShortDebugString(), person.ShortDebugString());
    EXPECT_EQ(frame.all()[0].ShortDebugString(), face.ShortDebugString());
    // Handed over, the detection put is moved out of.
    EXPECT_EQ(frame.all()[1].has_person_detection(), !handed_over);
  }
}

TEST(AssociatorTest, TracksAtHandReachTheMapFormUncopied) {
  std::map<int, Track> tracks;
  tracks[4].set_track_id(4);
  *tracks[4].add_appearances() = WithFace(0);
  const std::map<int, LatestDetections> latest = {
      {4, LatestDetections::Of(tracks[4])}};
  std::vector<Detection> detections = {FaceAt(0, Box(0, 0, 9, 9))};
  // The address is taken before the move; because std::move only casts, the associator must see
  // this very vector.
  const std::vector<Detection>* handed = &detections;
  RecordingAssociator associator;
  std::vector<AssociatorResult> results;
  ASSERT_TRUE(associator
                  .ComputeAssociationsAtHand(
                      korvel::Timestamp(0), FrameDetections(std::move(detections)),
                      tracks, latest, &results)
                  .ok());
  // Pointer equality shows that the default passed on the caller's map and vector without copying.
  EXPECT_EQ(associator.seen_tracks, &tracks);
  EXPECT_EQ(associator.seen_detections, handed);
}

// Overlap scoring with a time limit in seconds, one second unless given.
AssociatorConfig Overlap(double max_interval = 1.0) {
  AssociatorConfig config;
  config.set_spatial_association_type(AssociatorConfig::OVERLAP_WITH_TIME_DECAY);
  config.set_max_time_interval_for_association(max_interval);
  return config;
}

TEST(AssociatorTest, SpatialScoreOfTwoDetections) {
  const Rect face = Box(100, 100, 199, 199);
  // The same face on device 3, so its device differs from the earlier face's.
  Detection other_device = FaceAt(0, face);
  other_device.set_associated_device_id(3);
  // A detection of the gesture kind with nothing else set; only its kind matters here.
  Detection gesture;
  gesture.mutable_gesture_detection();
  struct Case {
    const char* name;
    AssociatorConfig config;
    Detection earlier;
    Detection later;
    absl::StatusCode code;
    double want;
  };
  // The half-overlapping persons are 100 wide and share 50 columns: the intersection is half of
  // each box and the union one and a half boxes, so IoU is 1/3 with no decay at time 0. One
  // microsecond beyond the one-second limit is refused, while exactly one second passes.
  const Case cases[] = {
      {"same time", Overlap(), FaceAt(0, face), FaceAt(0, face),
       absl::StatusCode::kOk, 1.0},
      {"half a second decays", Overlap(), FaceAt(0, face),
       FaceAt(kSecond / 2, face), absl::StatusCode::kOk, std::exp(-0.5)},
      {"exactly the limit apart", Overlap(), FaceAt(0, face),
       FaceAt(kSecond, face), absl::StatusCode::kOk, std::exp(-1.0)},
      {"one microsecond beyond", Overlap(), FaceAt(0, face),
       FaceAt(kSecond + 1, face), absl::StatusCode::kOutOfRange, 0},
      {"default limit", AssociatorConfig(), FaceAt(0, face),
       FaceAt(kSecond / 2, face), absl::StatusCode::kOutOfRange, 0},
      {"devices differ", Overlap(), FaceAt(0, face), other_device,
       absl::StatusCode::kInvalidArgument, 0},
      {"half overlapping persons", Overlap(),
       PersonAt(0, Box(0, 0, 99, 99)), PersonAt(0, Box(50, 0, 149, 99)),
       absl::StatusCode::kOk, 1.0 / 3},
      // Face against person: the face's share inside the person box, with
      // no decay and whatever the spatial type.
      {"face half inside a person", AssociatorConfig(),
       FaceAt(0, Box(0, 0, 99, 99)), PersonAt(kSecond / 10, Box(50, 0, 300, 400)),
       absl::StatusCode::kOk, 0.5},
      {"person then face", Overlap(), PersonAt(0, Box(50, 0, 300, 400)),
       FaceAt(0, Box(0, 0, 99, 99)), absl::StatusCode::kOk, 0.5},
      {"face and gesture", Overlap(), FaceAt(0, face), gesture,
       absl::StatusCode::kInvalidArgument, 0},
  };
  for (const Case& c : cases) {
    // A new associator is built per case because each case carries its own config.
    ScoringAssociator associator(c.config);
    absl::StatusOr<double> score =
        associator.ComputeSpatialAssociationScore(c.earlier, c.later);
    EXPECT_EQ(score.status().code(), c.code) << c.name << " " << score.status();
    // The score is compared only when the status is OK.
    if (score.ok()) EXPECT_NEAR(*score, c.want, 1e-6) << c.name;
  }
}

TEST(AssociatorTest, MotionScore) {
  AssociatorConfig config;  // MOTION_MODEL, limit 0.2 s
  ScoringAssociator associator(config);
  // Every case compares its detection with a face in this box at time 0.
  const Rect box = Box(0, 0, 100, 100);
  struct Case {
    const char* name;
    Detection later;
    absl::StatusCode code;
    double want;
  };
  // Centres 50 apart in 0.1 s give translation 0.5 and no size change, so exp(-0.5). Centres 150
  // apart give translation 1.5, which the default limits refuse. Growing to 200 wide in 0.05 s
  // gives size change 1.0, a rate of 20 per second, also refused. The same time fails on the zero
  // gap.
  const Case cases[] = {
      {"same time", FaceAt(0, box), absl::StatusCode::kOutOfRange, 0},
      {"centres 50 apart in 0.1 s", FaceAt(kSecond / 10, Box(50, 0, 150, 100)),
       absl::StatusCode::kOk, std::exp(-0.5)},
      {"centres 150 apart", FaceAt(kSecond / 10, Box(150, 0, 250, 100)),
       absl::StatusCode::kFailedPrecondition, 0},
      {"size doubles in 0.05 s", FaceAt(kSecond / 20, Box(-50, -50, 150, 150)),
       absl::StatusCode::kFailedPrecondition, 0},
  };
  for (const Case& c : cases) {
    absl::StatusOr<double> score =
        associator.ComputeSpatialAssociationScore(FaceAt(0, box), c.later);
    EXPECT_EQ(score.status().code(), c.code) << c.name << " " << score.status();
    if (score.ok()) EXPECT_NEAR(*score, c.want, 1e-6) << c.name;
  }
}

TEST(AssociatorTest, HeadPoseWeight) {
  AssociatorConfig config;
  config.mutable_head_pose_config()->set_use_head_pose(true);
  ScoringAssociator associator(config);
  // Only the pan angle is set; the other face fields stay empty.
  const auto face = [](float pan) {
    FaceDetection f;
    f.set_pan_angle(pan);
    return f;
  };
  // Equal pans still fall slightly below 1, since the logistic term never reaches zero, and the
  // weight drops as the pans move apart.
  EXPECT_NEAR(associator.ComputeHeadPoseWeight(face(10), face(10)), 0.9989,
              1e-4);
  EXPECT_NEAR(associator.ComputeHeadPoseWeight(face(0), face(45)), 0.55, 1e-9);
  EXPECT_NEAR(associator.ComputeHeadPoseWeight(face(-90), face(90)), 0.1, 1e-6);
  // A face without a pan angle, or a config with head pose off, gives exactly 1.
  EXPECT_EQ(associator.ComputeHeadPoseWeight(face(0), FaceDetection()), 1);
  EXPECT_EQ(ScoringAssociator(AssociatorConfig())
                .ComputeHeadPoseWeight(face(0), face(90)),
            1);
}

// Every appearance goes into track 7 with no timestamp of its own; only the detections carry
// timestamps.
Track TrackOf(std::initializer_list<std::vector<Detection>> appearances) {
  Track track;
  track.set_track_id(7);
  for (const auto& detections : appearances) {
    Appearance* appearance = track.add_appearances();
    for (const Detection& d : detections) *appearance->add_detections() = d;
  }
  return track;
}

TEST(AssociatorTest, FindLastDetectionTakesTheLatestAppearanceFirstDetection) {
  ScoringAssociator associator(Overlap());
  // The latest appearance with a face holds faces at 2 and 3, and its first one, at 2, is
  // returned; the later person and empty appearances are passed over.
  const Track track = TrackOf({{FaceAt(1, Box(0, 0, 9, 9))},
                               {FaceAt(2, Box(0, 0, 9, 9)),
                                FaceAt(3, Box(0, 0, 9, 9))},
                               {PersonAt(4, Box(0, 0, 9, 9))},
                               {}});
  EXPECT_EQ(associator.FindLastDetection(track, Detection::kFaceDetection)
                ->timestamp(),
            2);
  // A track of empty appearances gives NOT_FOUND, with the face kind printed as the number 3.
  const absl::StatusOr<Detection> none =
      associator.FindLastDetection(TrackOf({{}, {}}), Detection::kFaceDetection);
  EXPECT_EQ(none.status().code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(none.status().message(), "No 3 detections found in track 7");
}

TEST(AssociatorTest, PredictedPersonWithoutPredictedBoxScoresZero) {
  ScoringAssociator associator(Overlap());
  const Rect box = Box(10, 10, 109, 109);
  // The last person gets predicted landmarks copied from its own landmarks, but no predicted box.
  Detection last = PersonAt(0, box, 0.9, /*posed=*/true);
  *last.mutable_person_detection()->mutable_predicted_landmarks() =
      last.person_detection().landmarks();
  // The track form puts the empty predicted box in place of the real box, so the overlap with the
  // new person is 0.
  EXPECT_DOUBLE_EQ(*associator.ComputeSpatialAssociationScore(
                       TrackOf({{last}}), PersonAt(0, box)),
                   0);
  // Without predicted landmarks the last person's own box is used, and identical boxes at the same
  // time score 1.
  EXPECT_DOUBLE_EQ(*associator.ComputeSpatialAssociationScore(
                       TrackOf({{PersonAt(0, box)}}), PersonAt(0, box)),
                   1);
}

TEST(AssociatorTest, PersonScoreNeedsAWeight) {
  AssociatorConfig config = Overlap();
  // With box overlap off and the default config adding no pose weight, the total weight is zero.
  config.mutable_whole_person_config()->set_use_person_box_overlap_for_association(
      false);
  ScoringAssociator associator(config);
  const absl::StatusOr<double> score = associator.ComputeSpatialAssociationScore(
      PersonAt(0, Box(0, 0, 9, 9)), PersonAt(0, Box(0, 0, 9, 9)));
  // RET_CHECK reports INTERNAL, with the failed condition in the message.
  EXPECT_EQ(score.status().code(), absl::StatusCode::kInternal);
  EXPECT_THAT(score.status().message(), ::testing::HasSubstr("total_weight > 0.0"));
}

TEST(AssociatorTest, IdentityScoreNeedsAnEmbedding) {
  ScoringAssociator associator(Overlap());
  // The new face carries neither a signature nor a vintrel descriptor, so no identity comparison
  // is possible.
  const absl::StatusOr<double> score = associator.ComputeIdentityAssociationScore(
      TrackOf({{FaceAt(0, Box(0, 0, 9, 9))}}), FaceAt(1, Box(0, 0, 9, 9)));
  EXPECT_EQ(score.status().message(), "Detection does not contain an embedding.");
}

}  // namespace
}  // namespace quillon
