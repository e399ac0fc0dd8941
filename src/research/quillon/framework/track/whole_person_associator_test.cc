/*
 * Tests of WholePersonAssociator, each building detections and tracks with the testing builders
 * and checking the results through short strings made by Read or Sources. They cover the order of
 * results, how faces and persons are grouped, poseless persons set apart, the low-confidence
 * rules, derived faces, scoring against tracks across the association interval, the key check of
 * ComputeAssociationsAtHand, refusal of several devices and hands joining a person. No state is
 * shared: every test builds its own associator from ShippedAssociatorConfig or from an edited copy
 * of it.
 */
#include "research/quillon/framework/track/whole_person_associator.h"

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "albumen/vision/face/util/face_from_person_pose.h"
#include "research/quillon/framework/track/testing/detection_builders.h"

namespace quillon {
namespace {

using ::quillon::testing::Box;
using ::quillon::testing::FaceAt;
using ::quillon::testing::PersonAt;
using ::quillon::testing::ShippedAssociatorConfig;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Time unit of the expected scores: for identical boxes a gap of g gives exp(-g / kSecond), so
// kSecond / 2 gives exp(-0.5), and kSecond is the longest gap that still scores.
constexpr int64_t kSecond = 1000000;

// A compact reading of results: "A<track>:<kinds>", "T<track>" or
// "U<kinds>" ("u" when kept out of tracks); kinds f face, p person, h hand.
std::vector<std::string> Read(const std::vector<AssociatorResult>& results) {
  // One letter per detection, in the appearance's order, so "fp" is face then person; any
  // detection that is neither face nor person reads as "h".
  const auto kinds = [](const Appearance& a) {
    std::string s;
    for (const Detection& d : a.detections()) {
      s += d.has_face_detection() ? "f" : d.has_person_detection() ? "p" : "h";
    }
    return s;
  };
  std::vector<std::string> out;
  // A result that is neither an association nor an unmatched track is read as an unmatched
  // appearance.
  for (const AssociatorResult& r : results) {
    if (r.has_association()) {
      out.push_back("A" + std::to_string(r.association().track_id()) + ":" +
                    kinds(r.association().appearance()));
    } else if (r.has_unmatched_track()) {
      out.push_back("T" + std::to_string(r.unmatched_track().track_id()));
    } else {
      // Lower-case "u" marks an appearance whose allow_track_membership is false, as the set-apart
      // poseless persons are.
      out.push_back(
          (r.unmatched_appearance().allow_track_membership() ? "U" : "u") +
          kinds(r.unmatched_appearance().appearance()));
    }
  }
  return out;
}

// A fresh associator per call, so nothing carries between calls; a failed status fails the test,
// but the reading of whatever was written is still returned.
std::vector<std::string> Associate(const AssociatorConfig& config, int64_t time,
                             const std::vector<Detection>& detections,
                             const std::map<int, Track>& tracks = {}) {
  WholePersonAssociator associator(config);
  std::vector<AssociatorResult> results;
  const absl::Status status = associator.ComputeAssociations(
      korvel::Timestamp(time), detections, tracks, &results);
  EXPECT_TRUE(status.ok()) << status;
  return Read(results);
}

// All detections go into a single appearance with no timestamp set, so the track's latest face and
// person are those detections.
Track TrackWith(int id, const std::vector<Detection>& detections) {
  Track track;
  track.set_track_id(id);
  Appearance* appearance = track.add_appearances();
  for (const Detection& d : detections) *appearance->add_detections() = d;
  return track;
}

// kFace lies inside the top of kPerson, so the shipped attachment pairs them, as
// GroupsFacesWithPersons expects.
const Rect kPerson = Box(100, 100, 299, 599);
const Rect kFace = Box(170, 110, 229, 169);

// With no detections every track is reported unmatched, in ascending id order.
TEST(WholePersonAssociatorTest, NoDetectionsLeaveEveryTrackUnmatched) {
  std::map<int, Track> tracks;
  for (int id : {2, 5, 9}) tracks[id] = TrackWith(id, {FaceAt(0, kFace)});
  EXPECT_THAT(Associate(ShippedAssociatorConfig(), 0, {}, tracks), ElementsAre("T2", "T5", "T9"));
}

// A detection stamped 9 in a frame at 10 gives kInternal, and `results`, which starts with one
// entry, must come back empty, so output is cleared on failure.
TEST(WholePersonAssociatorTest, DetectionsMustBeOfTheFrame) {
  WholePersonAssociator associator(ShippedAssociatorConfig());
  std::vector<AssociatorResult> results(1);
  const absl::Status status = associator.ComputeAssociations(
      korvel::Timestamp(10), {FaceAt(9, kFace)}, {}, &results);
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  EXPECT_THAT(results, IsEmpty());
}

// Faces come first in detection order (the lone face, then kFace with kPerson), then the faceless
// person, although that person is the first detection.
TEST(WholePersonAssociatorTest, GroupsFacesWithPersons) {
  const Rect other_person = Box(600, 100, 799, 599);
  const Rect lone_face = Box(1000, 100, 1059, 159);
  EXPECT_THAT(Associate(ShippedAssociatorConfig(), 0,
                  {PersonAt(0, other_person), FaceAt(0, lone_face),
                   PersonAt(0, kPerson), FaceAt(0, kFace)}),
              ElementsAre("Uf", "Ufp", "Up"));
}

TEST(WholePersonAssociatorTest, AppearancesHoldTheDetectionsOfTheirGroup) {
  // Faces and persons interleaved, so that an index into the faces or the
  // persons taken for a detection index picks the wrong record.
  const std::vector<Detection> detections = {
      PersonAt(0, Box(600, 100, 799, 599)), FaceAt(0, Box(1000, 100, 1059, 159)),
      PersonAt(0, kPerson), FaceAt(0, kFace)};
  // The attachment with and without pose must both copy the right records.
  for (const bool pose : {false, true}) {
    AssociatorConfig config = ShippedAssociatorConfig();
    config.mutable_whole_person_config()->set_use_pose_in_face_person_attachment(
        pose);
    WholePersonAssociator associator(config);
    std::vector<AssociatorResult> results;
    ASSERT_TRUE(associator
                    .ComputeAssociations(korvel::Timestamp(0), detections, {},
                                         &results)
                    .ok());
    // Faces in detection order, each with its person, then the lone person.
    const std::vector<std::vector<int>> want = {{1}, {3, 2}, {0}};
    ASSERT_EQ(results.size(), want.size()) << pose;
    for (size_t a = 0; a < want.size(); ++a) {
      const Appearance& appearance =
          results[a].unmatched_appearance().appearance();
      ASSERT_EQ(appearance.detections_size(), want[a].size()) << pose << a;
      for (size_t d = 0; d < want[a].size(); ++d) {
        // Serialized bytes are compared, so every field of each detection must come through
        // unchanged.
        EXPECT_EQ(appearance.detections(d).SerializeAsString(),
                  detections[want[a][d]].SerializeAsString())
            << "pose " << pose << ", appearance " << a << ", detection " << d;
      }
    }
  }
}

// Beside one posed person, the poseless one is set apart ("up") and reported first; the posed one
// gets a derived face after it ("Upf").
TEST(WholePersonAssociatorTest, PoselessPersonsBesidePosedOnesAreSetApart) {
  EXPECT_THAT(Associate(ShippedAssociatorConfig(), 0,
                  {PersonAt(0, kPerson, 0.9, /*posed=*/true),
                   PersonAt(0, Box(600, 100, 799, 599))}),
              ElementsAre("up", "Upf"));
  // Without posed persons, poseless ones are grouped normally.
  EXPECT_THAT(Associate(ShippedAssociatorConfig(), 0,
                  {PersonAt(0, kPerson), PersonAt(0, Box(600, 100, 799, 599))}),
              ElementsAre("Up", "Up"));
}

// The table pins the face cutoff between 0.4 (weak) and 0.5 (kept), and expects a weak detection
// to stay only with a confident partner; a weak pair is dropped whole.
TEST(WholePersonAssociatorTest, LowConfidenceDetections) {
  struct Case {
    const char* name;
    std::vector<Detection> detections;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"lone weak face", {FaceAt(0, kFace, 0.4)}, {}},
      {"face of 0.5 is not weak", {FaceAt(0, kFace, 0.5)}, {"Uf"}},
      {"weak face with a confident person",
       {FaceAt(0, kFace, 0.4), PersonAt(0, kPerson, 0.7)}, {"Ufp"}},
      {"weak face with a weak person",
       {FaceAt(0, kFace, 0.4), PersonAt(0, kPerson, 0.3)}, {}},
      {"weak person alone", {PersonAt(0, kPerson, 0.3)}, {}},
      {"weak person with a confident face",
       {FaceAt(0, kFace, 0.8), PersonAt(0, kPerson, 0.3)}, {"Ufp"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Associate(ShippedAssociatorConfig(), 0, c.detections), c.want) << c.name;
  }
  WholePersonAssociator associator(ShippedAssociatorConfig());
  std::vector<AssociatorResult> results;
  ASSERT_TRUE(associator
                  .ComputeAssociations(korvel::Timestamp(0),
                                       {FaceAt(0, kFace, 0.4),
                                        PersonAt(0, kPerson, 0.7)},
                                       {}, &results)
                  .ok());
  // The weak face kept beside a confident person comes back marked SCREENED_WITH_PERSON.
  EXPECT_EQ(results[0].unmatched_appearance().appearance().detections(0)
                .provenance().detection_source_type(),
            Detection::Provenance::SCREENED_WITH_PERSON);
}

// Each appearance's detections as kind and provenance source, e.g. "f7 p0".
std::vector<std::string> Sources(const std::vector<AssociatorResult>& results) {
  // Only unmatched appearances are read, and any detection that is not a face prints as "p"; the
  // number is the provenance source enum value as an integer.
  std::vector<std::string> out;
  for (const AssociatorResult& r : results) {
    std::string s;
    for (const Detection& d : r.unmatched_appearance().appearance().detections()) {
      if (!s.empty()) s += " ";
      s += d.has_face_detection() ? "f" : "p";
      s += std::to_string(d.provenance().detection_source_type());
    }
    out.push_back(s);
  }
  return out;
}

TEST(WholePersonAssociatorTest, LowConfidenceRulesBesideDerivedFaces) {
  // A posed person whose head keypoints are missing: no face can be derived.
  Detection headless = PersonAt(0, kPerson, 0.3, /*posed=*/true);
  // Removing the first five landmarks leaves FaceFromPersonPose nothing to build a face from.
  headless.mutable_person_detection()->mutable_landmarks()->DeleteSubrange(0, 5);
  struct Case {
    const char* name;
    double hallucination_threshold;
    std::vector<Detection> detections;
    std::vector<std::string> want;
  };
  // The hallucination threshold is lowered to 0.2 in the last two cases, so the 0.3 person is
  // strong enough for derivation while it is still weak for the low-confidence rules.
  const Case cases[] = {
      {"weak person marked, its face kept as it is", 0.5,
       {FaceAt(0, kFace, 0.8), PersonAt(0, kPerson, 0.3)}, {"f0 p8"}},
      {"weak face marked, its person kept as it is", 0.5,
       {FaceAt(0, kFace, 0.4), PersonAt(0, kPerson, 0.7)}, {"f7 p0"}},
      // A derived face is no partner: the weak person goes, the face stays.
      {"derived face of a weak person", 0.2,
       {PersonAt(0, kPerson, 0.3, /*posed=*/true)}, {"f6"}},
      {"underivable face leaves the weak person as it is", 0.2, {headless},
       {"p0"}},
  };
  // Each case edits its own copy of the shipped configuration.
  for (const Case& c : cases) {
    AssociatorConfig config = ShippedAssociatorConfig();
    config.mutable_whole_person_config()
        ->mutable_hallucination_config()
        ->set_person_confidence_threshold(c.hallucination_threshold);
    WholePersonAssociator associator(config);
    std::vector<AssociatorResult> results;
    ASSERT_TRUE(associator
                    .ComputeAssociations(korvel::Timestamp(0), c.detections,
                                         {}, &results)
                    .ok())
        << c.name;
    EXPECT_EQ(Sources(results), c.want) << c.name;
  }
}

TEST(WholePersonAssociatorTest, PosedPersonWithoutFaceGetsADerivedFace) {
  WholePersonAssociator associator(ShippedAssociatorConfig());
  std::vector<AssociatorResult> results;
  ASSERT_TRUE(associator
                  .ComputeAssociations(korvel::Timestamp(0),
                                       {PersonAt(0, kPerson, 0.6, true)}, {},
                                       &results)
                  .ok());
  // The derived face is appended after its person, and the expected confidence 0.6 equals the
  // person's.
  ASSERT_THAT(Read(results), ElementsAre("Upf"));
  const Detection& face =
      results[0].unmatched_appearance().appearance().detections(1);
  EXPECT_FLOAT_EQ(face.face_detection().detection_confidence(), 0.6f);
  EXPECT_EQ(face.provenance().detection_source_type(),
            Detection::Provenance::HALLUCINATED_FROM_PERSON_POSE);
  EXPECT_EQ(face.image_params().image_height(), 720);
  // The derived face lies in the head of the person box.
  const Rect& box = face.face_detection().bounding_box();
  EXPECT_GT(box.x_min(), kPerson.x_min());
  EXPECT_LT(box.x_max(), kPerson.x_max());
  // The face's bottom edge must lie within 150 pixels of the person box's top, i.e. in the upper
  // part of the 500-pixel-high box.
  EXPECT_LT(box.y_max(), kPerson.y_min() + 150);

  // Too weak a person gets no face (and is then dropped).
  EXPECT_THAT(Associate(ShippedAssociatorConfig(), 0,
                        {PersonAt(0, kPerson, 0.45, true)}),
              IsEmpty());
  // Nor does one with fewer than five keypoints.
  Detection four = PersonAt(0, kPerson, 0.9, true);
  // DeleteSubrange(4, 13) leaves four landmarks; the confident person stays but gets no face.
  four.mutable_person_detection()->mutable_landmarks()->DeleteSubrange(4, 13);
  EXPECT_THAT(Associate(ShippedAssociatorConfig(), 0, {four}),
              ElementsAre("Up"));
}

// Across the minimum face size, a posed person gets a derived face exactly
// when the whole derived face passes the size and angle limits. A derived
// face is about 1.16 times as high as wide, so a height limit of 30 binds
// before a width limit of 20.
TEST(WholePersonAssociatorTest, DerivedFacesAreKeptByTheirFullFaceBox) {
  // Two limit pairs; per the comment above, in the second the height limit binds first.
  struct Limits { int height; int width; };
  for (const Limits& l : {Limits{20, 20}, Limits{30, 20}}) {
    AssociatorConfig config = ShippedAssociatorConfig();
    FaceHallucinationConfig& limits =
        *config.mutable_whole_person_config()->mutable_hallucination_config();
    limits.set_minimum_face_height_pixels(l.height);
    limits.set_minimum_face_width_pixels(l.width);
    int kept = 0, dropped = 0, at_limit = 0;
    // 41 widths by 71 heights, 2911 boxes, all derived faces with the same pose, so only size
    // decides between kept and dropped.
    for (int width = 50; width <= 130; width += 2) {
      for (int height = 40; height <= 250; height += 3) {
        const Detection person = PersonAt(
            0, Box(100, 100, 100 + width, 100 + height), 0.9, /*posed=*/true);
        FaceDetection face;
        // The expected outcome comes from calling FaceFromPersonPose directly and applying the
        // configured limits, so the test follows the derivation rather than fixed numbers.
        ASSERT_TRUE(FaceFromPersonPose(person.person_detection(), &face).ok());
        const Rect& box = face.bounding_box();
        const int face_height = box.y_max() - box.y_min();
        const int face_width = box.x_max() - box.x_min();
        // Sizes are compared inclusively (>=) and angles strictly (<).
        const bool wanted =
            face_height >= l.height && face_width >= l.width &&
            std::fabs(face.pan_angle()) < limits.maximum_pan_degrees_limit() &&
            std::fabs(face.tilt_angle()) < limits.maximum_tilt_degrees_limit() &&
            std::fabs(face.roll_angle()) < limits.maximum_roll_degrees_limit();
        (wanted ? kept : dropped)++;
        // Counts kept faces with a side exactly at the limit, which proves the size check is
        // inclusive.
        at_limit += wanted && (face_height == l.height || face_width == l.width);
        EXPECT_THAT(Associate(config, 0, {person}),
                    ElementsAre(wanted ? "Upf" : "Up"))
            << width << " x " << height;
      }
    }
    // The sweep crosses the limits and keeps faces exactly at them.
    EXPECT_GT(kept, 0);
    // Both outcomes must occur, or the sweep would not cross the limits.
    EXPECT_GT(dropped, 0);
    EXPECT_GT(at_limit, 0) << l.height;
  }
}

// The threshold is set first to the exact score, which must still associate, then to the next
// double above it, which must leave the track and the person unmatched.
TEST(WholePersonAssociatorTest, MinimumAssociationScoreIsInclusive) {
  const std::map<int, Track> tracks = {
      {1, TrackWith(1, {PersonAt(0, Box(0, 0, 99, 99))})}};
  // The box is shifted 40 pixels along a 100-pixel box and seen kSecond / 3 later, so the score is
  // positive but below a full match.
  const Detection person = PersonAt(kSecond / 3, Box(40, 0, 139, 99));
  Appearance appearance;
  *appearance.add_detections() = person;
  AssociatorConfig config = ShippedAssociatorConfig();
  const double score =
      WholePersonAssociator(config).ComputeAssociationScore(tracks.at(1),
                                                            appearance);
  // Guards that the partial overlap scores above 0.2 before that score is used as the threshold.
  ASSERT_GT(score, 0.2);
  config.mutable_whole_person_config()->set_minimum_association_score(score);
  EXPECT_THAT(Associate(config, kSecond / 3, {person}, tracks), ElementsAre("A1:p"));
  config.mutable_whole_person_config()->set_minimum_association_score(
      std::nextafter(score, 1.0));
  EXPECT_THAT(Associate(config, kSecond / 3, {person}, tracks),
              ElementsAre("T1", "Up"));
}

// Same boxes half a second later: face and person each score exp(-0.5), summing to 2 * exp(-0.5)
// with a factor of 1.
TEST(WholePersonAssociatorTest, ScoreOfAFaceTrackIsTheSumOfSpatialScores) {
  WholePersonAssociator associator(ShippedAssociatorConfig());
  const Track track =
      TrackWith(1, {FaceAt(0, kFace), PersonAt(0, kPerson)});
  Appearance appearance;
  *appearance.add_detections() = FaceAt(kSecond / 2, kFace);
  *appearance.add_detections() = PersonAt(kSecond / 2, kPerson);
  EXPECT_NEAR(associator.ComputeAssociationScore(track, appearance),
              2 * std::exp(-0.5), 1e-9);
  // A face older than the association interval adds nothing.
  *appearance.mutable_detections(0) = FaceAt(2 * kSecond, kFace);
  *appearance.mutable_detections(1) = PersonAt(kSecond / 2, kPerson);
  EXPECT_NEAR(associator.ComputeAssociationScore(track, appearance),
              std::exp(-0.5), 1e-9);
  // An appearance without detections scores 0.
  EXPECT_EQ(associator.ComputeAssociationScore(track, Appearance()), 0);
}

// A track whose appearances are out of time order is walked back from its last appearance.
TEST(WholePersonAssociatorTest, TrackOutOfTimeOrderIsWalkedBack) {
  WholePersonAssociator associator(ShippedAssociatorConfig());
  Appearance appearance;
  *appearance.add_detections() = FaceAt(10 * kSecond, kFace);
  // Walking back, the person of long ago comes before the recent face and
  // ends the walk: nothing is scored.
  Track handed_in = TrackWith(1, {FaceAt(10 * kSecond - kSecond / 2, kFace)});
  *handed_in.add_appearances()->add_detections() = PersonAt(0, kPerson);
  // The last appearance's person at 0 is 10 s older than the scored face, so the walk stops there
  // and the face at 9.5 s is never reached.
  EXPECT_EQ(associator.ComputeAssociationScore(handed_in, appearance), 0);
  // In time order the face is found.
  Track in_order = TrackWith(1, {PersonAt(0, kPerson)});
  *in_order.add_appearances()->add_detections() =
      FaceAt(10 * kSecond - kSecond / 2, kFace);
  // With the face last, it is found: a gap of 0.5 s gives exp(-0.5).
  EXPECT_NEAR(associator.ComputeAssociationScore(in_order, appearance),
              std::exp(-0.5), 1e-9);
}

// The scored appearance is at kSecond / 2, so the latest face at 0 gives exp(-0.5) and the latest
// person at kSecond / 4 gives exp(-0.25).
TEST(WholePersonAssociatorTest, ScoresAgainstTheLatestFaceAndPersonOfTheTrack) {
  WholePersonAssociator associator(ShippedAssociatorConfig());
  Track track = TrackWith(1, {FaceAt(0, kFace), PersonAt(0, kPerson)});
  // The face was last seen an appearance earlier than the person.
  *track.add_appearances()->add_detections() = PersonAt(kSecond / 4, kPerson);
  Appearance appearance;
  *appearance.add_detections() = FaceAt(kSecond / 2, kFace);
  *appearance.add_detections() = PersonAt(kSecond / 2, kPerson);
  EXPECT_NEAR(associator.ComputeAssociationScore(track, appearance),
              std::exp(-0.5) + std::exp(-0.25), 1e-9);
  // A track that never had a face scores the person alone.
  const Track faceless = TrackWith(2, {PersonAt(kSecond / 4, kPerson)});
  EXPECT_NEAR(associator.ComputeAssociationScore(faceless, appearance),
              std::exp(-0.25), 1e-9);
}

// A face seen `face_age` before the scored frame, then persons alone every
// 1/30 s up to 0.2 s before it, then frames without detections.
TEST(WholePersonAssociatorTest, LatestFaceCountsUpToTheAssociationInterval) {
  // The scored frame is at 100 s, so no timestamp goes below zero even for the oldest face (40 s).
  WholePersonAssociator associator(ShippedAssociatorConfig());
  const int64_t now = 100 * kSecond;
  const int64_t last_person = now - kSecond / 5;
  struct Case {
    int64_t face_age;
    double face_score;
  };
  // A face age of exactly kSecond still scores exp(-1), one tick more scores 0, and 60 s scores 0.
  for (const Case& c : {Case{kSecond / 2, std::exp(-0.5)},
                        Case{kSecond, std::exp(-1.0)}, Case{kSecond + 1, 0.0},
                        Case{60 * kSecond, 0.0}}) {
    Track track;
    track.set_track_id(1);
    // Each appearance gets its own timestamp, unlike TrackWith's.
    const auto add = [&track](int64_t time) {
      Appearance* appearance = track.add_appearances();
      appearance->set_timestamp(time);
      return appearance;
    };
    const int64_t face_time = now - c.face_age;
    Appearance* first = add(face_time);
    *first->add_detections() = FaceAt(face_time, kFace);
    *first->add_detections() = PersonAt(face_time, kPerson);
    // The persons alone between the face and last_person mean the face must be found several
    // appearances back.
    for (int64_t t = face_time + kSecond / 30; t < last_person;
         t += kSecond / 30) {
      *add(t)->add_detections() = PersonAt(t, kPerson);
    }
    *add(last_person)->add_detections() = PersonAt(last_person, kPerson);
    // Timestamped appearances without detections fill the last 0.2 s, so the latest appearance
    // holds nothing to score.
    for (int64_t t = last_person + kSecond / 30; t < now; t += kSecond / 30) {
      add(t);
    }
    Appearance appearance;
    *appearance.add_detections() = FaceAt(now, kFace);
    *appearance.add_detections() = PersonAt(now, kPerson);
    // The person term is always exp(-0.2), for the 0.2 s gap to last_person.
    EXPECT_NEAR(associator.ComputeAssociationScore(track, appearance),
                c.face_score + std::exp(-0.2), 1e-9)
        << c.face_age;
  }
}

// The same LatestDetections value sits under every key, since only the key set decides success.
TEST(WholePersonAssociatorTest, LatestDetectionsMustHaveTheKeysOfTheTracks) {
  std::map<int, Track> tracks;
  tracks[1] = TrackWith(1, {FaceAt(0, kFace)});
  tracks[2] = TrackWith(2, {FaceAt(0, kFace)});
  const LatestDetections of = LatestDetections::Of(tracks[1]);
  struct Case {
    const char* name;
    std::map<int, LatestDetections> latest;
    bool ok;
  };
  // Only identical key sets succeed; a missing, different or extra key fails.
  const Case cases[] = {
      {"same keys", {{1, of}, {2, of}}, true},
      {"one missing", {{1, of}}, false},
      {"another key", {{1, of}, {3, of}}, false},
      {"one more", {{1, of}, {2, of}, {3, of}}, false},
  };
  const WholePersonAssociator associator(ShippedAssociatorConfig());
  for (const Case& c : cases) {
    std::vector<AssociatorResult> results;
    const std::vector<Detection> detections = {FaceAt(kSecond / 10, kFace)};
    const absl::Status status = associator.ComputeAssociationsAtHand(
        korvel::Timestamp(kSecond / 10), FrameDetections(detections), tracks,
        c.latest, &results);
    EXPECT_EQ(status.ok(), c.ok) << c.name << ": " << status;
  }
}

// Two device ids make Create fail with the single-device message.
TEST(WholePersonAssociatorTest, MoreThanOneDeviceIsRefused) {
  AssociatorConfig config;
  config.add_device_ids(1);
  config.add_device_ids(2);
  const auto associator = WholePersonAssociator::Create(config);
  EXPECT_THAT(std::string(associator.status().message()),
              HasSubstr("WholePersonAssociator expects to be configured for a "
                        "single device"));
}

TEST(WholePersonAssociatorTest, HandsJoinTheirPerson) {
  Detection person = PersonAt(0, kPerson, 0.9, /*posed=*/true);
  Detection hand;
  hand.set_timestamp(0);
  hand.mutable_body_part_detection()->set_body_part_type(AMBIGUOUS_HAND);
  // The person's left wrist is at 72% of the box width, half its height.
  *hand.mutable_body_part_detection()->mutable_bounding_box() =
      Box(230, 330, 260, 360);
  // The hand's center (245, 345) is close to the wrist at about 72% of the 199-pixel width (x ≈
  // 243) and half the height (y ≈ 350), so it joins that person after the derived face: "Upfh".
  EXPECT_THAT(Associate(ShippedAssociatorConfig(), 0, {person, hand}), ElementsAre("Upfh"));
}

}  // namespace
}  // namespace quillon
