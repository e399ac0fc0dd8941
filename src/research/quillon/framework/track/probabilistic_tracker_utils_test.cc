/*
 * Tests the track bookkeeping of the probabilistic tracker through its free functions, each on
 * maps the test builds in place. Detections are told apart by tracklet id and timestamp, and
 * appearances and tracks are built by small helpers so expectations can be written as id and
 * timestamp lists. The track tests chain the functions the way a tracker loop would: update with a
 * frame, pad the tracks not seen, then close tracks. Failure cases compare a full dump of every
 * map before and after a call, to show a failed check leaves no partial change.
 */
#include "research/quillon/framework/track/probabilistic_tracker_utils.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "research/quillon/framework/identify/common_parameters.h"
#include "research/quillon/framework/track/testing/detection_builders.h"

namespace quillon {
namespace {

// One second in microseconds, the unit of every timestamp here; the gap and length limits given to
// MoveClosedTracks are in seconds and are compared against spans in these units.
constexpr int64_t kSecond = 1000000;
// The largest int32, used both as the unidentified track's id and as the starting value of the
// renumbering counter, so the first closed unidentified track keeps this id and the next one gets
// kDummy - 1.
constexpr int kDummy = 2147483647;

// ---------------------------------------------------------------------------
// DetectionsToAppearances

// A detection told apart by its tracklet id, with a group when `group` >= 0
// (-2: a membership without a group number).
Detection Member(int index, int group, bool hallucinated = false) {
  Detection detection;
  // Timestamp 1000 + index lets a test check that an appearance takes the timestamp of its first
  // detection.
  detection.set_timestamp(1000 + index);
  detection.set_tracklet_id(index);
  // Group -1 adds no membership at all, while -2 adds a membership whose detection_id_group is
  // unset; the cases expect the latter to pair with an explicit group 0.
  if (group >= 0) {
    detection.add_group_memberships()->set_detection_id_group(group);
  } else if (group == -2) {
    detection.add_group_memberships();
  }
  if (hallucinated) {
    detection.mutable_provenance()->set_detection_source_type(
        Detection::Provenance::HALLUCINATED_FROM_PERSON_POSE);
  }
  return detection;
}

TEST(DetectionsToAppearancesTest, GroupsPairsInOrderOfFirstDetection) {
  struct Case {
    const char* name;
    std::vector<Detection> detections;
    // Tracklet ids per appearance, and its anchor (-1: none).
    std::vector<std::vector<int>> want;
    std::vector<int> anchors;
  };
  // In "interleaved groups" detections 0 and 2 share group 1 and detections 1 and 3 share group 2,
  // so the appearances come out as {0, 2} then {1, 3}, ordered by their first detection. With
  // three members of one group the first two pair and the third is left alone, since an appearance
  // holds at most two detections.
  const Case cases[] = {
      {"face and person of one group", {Member(0, 7), Member(1, 7)},
       {{0, 1}}, {0}},
      {"no memberships", {Member(0, -1), Member(1, -1)}, {{0}, {1}}, {0, 0}},
      {"membership -1 is no group",
       {Member(0, -1), Member(1, -1), Member(2, 3)},
       {{0}, {1}, {2}}, {0, 0, 0}},
      {"membership without a number is group 0",
       {Member(0, -2), Member(1, 0)}, {{0, 1}}, {0}},
      {"interleaved groups", {Member(0, 1), Member(1, 2), Member(2, 1),
                              Member(3, 2)},
       {{0, 2}, {1, 3}}, {0, 0}},
      {"a third member starts its own appearance",
       {Member(0, 5), Member(1, 5), Member(2, 5)}, {{0, 1}, {2}}, {0, 0}},
      {"four members make two pairs",
       {Member(0, 5), Member(1, 5), Member(2, 5), Member(3, 5)},
       {{0, 1}, {2, 3}}, {0, 0}},
      {"hallucinated first: anchor on the second",
       {Member(0, 4, true), Member(1, 4)}, {{0, 1}}, {1}},
      {"hallucinated second: anchor stays first",
       {Member(0, 4), Member(1, 4, true)}, {{0, 1}}, {0}},
      {"both hallucinated: no anchor",
       {Member(0, 4, true), Member(1, 4, true)}, {{0, 1}}, {-1}},
      {"lone hallucinated: no anchor", {Member(0, -1, true)}, {{0}}, {-1}},
      {"no detections", {}, {}, {}},
  };
  for (const Case& c : cases) {
    const std::vector<Appearance> got = DetectionsToAppearances(c.detections);
    // ASSERT on the count first, since the loop below indexes `want` and `anchors` by the
    // appearance index.
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (size_t a = 0; a < got.size(); ++a) {
      std::vector<int> ids;
      for (const Detection& d : got[a].detections()) {
        ids.push_back(d.tracklet_id());
      }
      EXPECT_EQ(ids, c.want[a]) << c.name << " appearance " << a;
      // The appearance's timestamp must equal its first detection's, which Member set to 1000 plus
      // that detection's tracklet id.
      EXPECT_EQ(got[a].timestamp(), 1000 + c.want[a][0]) << c.name;
      // The anchor is an index into the appearance's own detections, so "hallucinated first"
      // expects 1; an unset anchor is read as -1 to match the table.
      EXPECT_EQ(got[a].has_anchor_detection_index() ?
                    got[a].anchor_detection_index() : -1,
                c.anchors[a])
          << c.name << " appearance " << a;
    }
  }
}

// Compares serialized protos so that fields other than the group and tracklet id, here the class
// label and face box, must also reach the appearance unchanged.
TEST(DetectionsToAppearancesTest, CopiesDetectionsWhole) {
  Detection face = Member(0, 9);
  face.set_class_label("FACE");
  face.mutable_face_detection()->mutable_bounding_box()->set_x_max(40);
  const std::vector<Appearance> got =
      DetectionsToAppearances({face, Member(1, 9)});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].detections(0).SerializeAsString(),
            face.SerializeAsString());
}

// ---------------------------------------------------------------------------
// Tracks

// A frame's appearance of `track_id` with `object_id`.
Appearance Seen(int64_t timestamp, int track_id, const std::string& object_id,
                int human_id = -1) {
  Appearance appearance;
  appearance.set_timestamp(timestamp);
  appearance.set_associated_track_id(track_id);
  appearance.set_associated_object_id(object_id);
  if (human_id >= 0) appearance.set_associated_human_id(human_id);
  // One detection per real appearance, so a placeholder added by padding is told apart by having
  // zero detections.
  appearance.add_detections()->set_timestamp(timestamp);
  return appearance;
}

// A track of `track_id` seen from `start` to `end` (microseconds).
Track TrackSpanning(int track_id, int64_t start, int64_t end,
                    const std::string& object_id = "1") {
  Track track;
  track.set_track_id(track_id);
  track.set_start_time(start);
  track.set_end_time(end);
  track.set_associated_object_id(object_id);
  *track.add_appearances() = Seen(start, track_id, object_id);
  // A track whose start and end coincide gets only one appearance, as a single-frame track would.
  if (end != start) *track.add_appearances() = Seen(end, track_id, object_id);
  return track;
}

std::vector<int64_t> Timestamps(const Track& track) {
  std::vector<int64_t> out;
  for (const Appearance& a : track.appearances()) out.push_back(a.timestamp());
  return out;
}

std::string Dump(const TrackMap& tracks) {
  std::string out;
  for (const auto& [id, track] : tracks) {
    // Printing key and track together lets the failure tests compare whole maps as strings and
    // show them when a check fails, including a key that differs from its track id.
    out += std::to_string(id) + ":" + track.ShortDebugString() + "\n";
  }
  return out;
}

// ---------------------------------------------------------------------------
// GroupFacesWithPersons

// The groups of the detections after GroupFacesWithPersons (-1: none).
std::vector<int> GroupsAfterPairing(std::vector<Detection> detections) {
  // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value;
  // only the first membership's group is read, and -1 means none.
  EXPECT_TRUE(GroupFacesWithPersons(&detections).ok());
  std::vector<int> groups;
  for (const Detection& d : detections) {
    groups.push_back(d.group_memberships_size() == 0
                         ? -1
                         : d.group_memberships(0).detection_id_group());
  }
  return groups;
}

TEST(GroupFacesWithPersonsTest, PairsFacesHighInsidePersons) {
  using testing::Box;
  using testing::FaceAt;
  using testing::PersonAt;
  const Rect left = Box(100, 100, 299, 599);
  const Rect right = Box(500, 100, 699, 599);
  const Rect left_face = Box(170, 110, 229, 169);
  // The cases expect left_face to pair only with left and right_face only with right.
  const Rect right_face = Box(570, 110, 629, 169);
  struct Case {
    const char* name;
    std::vector<Detection> detections;
    std::vector<int> want;
  };
  Detection grouped = FaceAt(1, left_face);
  grouped.add_group_memberships()->set_detection_id_group(7);
  // In "persons first and crossed" groups follow the order of the faces: left_face, the first
  // face, gets 0 and shares it with left at index 1, and right_face gets 1, shared with right at
  // index 0, giving {1, 0, 0, 1}. With one face and two persons the unmatched person keeps no
  // group. One existing group anywhere leaves every detection as it was, even a face that would
  // pair.
  const Case cases[] = {
      {"face in its person's head", {FaceAt(1, left_face), PersonAt(1, left)},
       {0, 0}},
      {"two people, persons first and crossed",
       {PersonAt(1, right), PersonAt(1, left), FaceAt(1, left_face),
        FaceAt(1, right_face)},
       {1, 0, 0, 1}},
      {"face outside every person",
       {FaceAt(1, Box(400, 110, 459, 169)), PersonAt(1, left)}, {-1, -1}},
      {"face mostly beside the person", {FaceAt(1, Box(280, 110, 339, 169)),
                                         PersonAt(1, left)}, {-1, -1}},
      {"one face for two persons",
       {PersonAt(1, left), PersonAt(1, right), FaceAt(1, right_face)},
       {-1, 0, 0}},
      {"a frame already grouped is left alone",
       {grouped, PersonAt(1, left), FaceAt(1, right_face), PersonAt(1, right)},
       {7, -1, -1, -1}},
      {"no detections", {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GroupsAfterPairing(c.detections), c.want) << c.name;
  }
}

// Paired, a face and its person make one appearance.
TEST(GroupFacesWithPersonsTest, PairMakesOneAppearance) {
  std::vector<Detection> detections = {
      testing::PersonAt(5, testing::Box(100, 100, 299, 599)),
      testing::FaceAt(5, testing::Box(170, 110, 229, 169))};
  // The person is listed first, so the appearance keeps input order, person then face, rather than
  // putting the face first.
  ASSERT_TRUE(GroupFacesWithPersons(&detections).ok());
  const std::vector<Appearance> appearances =
      DetectionsToAppearances(detections);
  ASSERT_EQ(appearances.size(), 1u);
  EXPECT_TRUE(appearances[0].detections(0).has_person_detection());
  EXPECT_TRUE(appearances[0].detections(1).has_face_detection());
}

TEST(MoveClosedTracksTest, ClosingRules) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* name;
    int64_t start, end, now;
    double gap, length;
    bool closed;
  };
  // The gap is compared strictly: a track last seen exactly 2 s ago stays and one microsecond more
  // closes it. Likewise a span of exactly 5 s stays under a 5 s limit, and a single frame has span
  // 0, which is not over a limit of 0. The last two cases expect closing even where the difference
  // of the timestamps lies outside the int64 range.
  const Case cases[] = {
      {"seen exactly the gap ago", 0, kSecond, 3 * kSecond, 2, -1, false},
      {"seen just over the gap ago", 0, kSecond, 3 * kSecond + 1, 2, -1, true},
      {"seen now", 0, kSecond, kSecond, 2, -1, false},
      {"negative gap closes a track seen now", 0, kSecond, kSecond, -1, -1,
       true},
      {"length over the limit, seen now", 0, 5 * kSecond + 1,
       5 * kSecond + 1, 2, 5, true},
      {"length at the limit", 0, 5 * kSecond, 5 * kSecond, 2, 5, false},
      {"unlimited length", 0, 600 * kSecond, 600 * kSecond, 2, -1, false},
      {"zero length limit, one frame", kSecond, kSecond, kSecond, 2, 0, false},
      {"end of stream", 0, kSecond, kMax, -1, -1, true},
      {"far-apart times do not wrap", -kMax, -kMax + 10, kMax, 2, -1, true},
      {"far-apart span does not wrap", -kMax, kMax - 10, kMax - 10, 2, 1,
       true},
  };
  for (const Case& c : cases) {
    TrackMap active = {{4, TrackSpanning(4, c.start, c.end)}};
    TrackMap closed;
    // No unidentified track is present, so the counter must come back unchanged; max_track_id 4
    // keeps it above the identified ids.
    int unidentified = kDummy;
    ASSERT_TRUE(MoveClosedTracks(c.now, c.gap, c.length, false, 4,
                                 &unidentified, &active, &closed)
                    .ok())
        << c.name;
    EXPECT_EQ(closed.count(4), c.closed ? 1u : 0u) << c.name;
    EXPECT_EQ(active.count(4), c.closed ? 0u : 1u) << c.name;
    EXPECT_EQ(unidentified, kDummy) << c.name;
  }
}

TEST(MoveClosedTracksTest, ClosedTrackKeepsOnlyItsRealAppearances) {
  TrackMap active;
  TrackMap closed;
  int unidentified = kDummy;
  // Two real frames at 1 s and 2 s, then placeholders at 3 s and 4 s, give the four appearances
  // checked below.
  ASSERT_TRUE(
      UpdateTracksWithSingleFrame(kSecond, {Seen(kSecond, 1, "1")}, &active)
          .ok());
  ASSERT_TRUE(UpdateTracksWithSingleFrame(2 * kSecond,
                                          {Seen(2 * kSecond, 1, "1")}, &active)
                  .ok());
  PadEmptyAppearancesToTracks(3 * kSecond, &active);
  PadEmptyAppearancesToTracks(4 * kSecond, &active);
  ASSERT_EQ(Timestamps(active.at(1)).size(), 4u);

  // Padding leaves end_time at 2 s, so at 4 s the track was last seen exactly the 2 s gap ago and
  // stays open.
  ASSERT_TRUE(MoveClosedTracks(4 * kSecond, 2, -1, false, 1, &unidentified,
                               &active, &closed)
                  .ok());
  EXPECT_EQ(closed.size(), 0u) << "2 s after its last appearance";

  PadEmptyAppearancesToTracks(5 * kSecond, &active);
  // At 5 s the track was last seen 3 s ago, which is over the gap, so it closes and is cut back to
  // its appearances up to end_time, dropping the three placeholders.
  ASSERT_TRUE(MoveClosedTracks(5 * kSecond, 2, -1, false, 1, &unidentified,
                               &active, &closed)
                  .ok());
  EXPECT_TRUE(active.empty());
  ASSERT_EQ(closed.count(1), 1u);
  const Track& track = closed.at(1);
  EXPECT_EQ(Timestamps(track), (std::vector<int64_t>{kSecond, 2 * kSecond}));
  EXPECT_EQ(track.start_time(), kSecond);
  EXPECT_EQ(track.end_time(), 2 * kSecond);
  EXPECT_EQ(track.associated_object_id(), "1");
}

Track UnidentifiedTrack(int64_t start, int64_t end) {
  // The unknown id is the object id the tracker expects on appearances of the unidentified track.
  Track track = TrackSpanning(kDummy, start, end, GetUnknownId());
  return track;
}

TEST(MoveClosedTracksTest, UnidentifiedTracksAreRenumberedDownwardOrDropped) {
  for (const bool remove : {false, true}) {
    TrackMap active = {{3, TrackSpanning(3, 0, kSecond, "2")},
                       {kDummy, UnidentifiedTrack(0, kSecond)}};
    TrackMap closed;
    int unidentified = kDummy;
    // First round: at 10 s both tracks are over the gap, track 3 closes under its own id and the
    // unidentified track is renumbered to kDummy, moving the counter down to kDummy - 1.
    ASSERT_TRUE(MoveClosedTracks(10 * kSecond, 2, -1, remove, 3,
                                 &unidentified, &active, &closed)
                    .ok());
    // A new unidentified track is put under the dummy key and closed at 20 s, so it takes kDummy -
    // 1 and the counter ends at kDummy - 2; track 3 is by then already in `closed`.
    active[kDummy] = UnidentifiedTrack(11 * kSecond, 12 * kSecond);
    ASSERT_TRUE(MoveClosedTracks(20 * kSecond, 2, -1, remove, 3,
                                 &unidentified, &active, &closed)
                    .ok());
    EXPECT_TRUE(active.empty());
    ASSERT_EQ(closed.count(3), 1u);
    EXPECT_EQ(closed.at(3).associated_object_id(), "2");
    // When removing, neither unidentified track reaches `closed` and the counter never moves.
    if (remove) {
      EXPECT_EQ(closed.size(), 1u) << Dump(closed);
      EXPECT_EQ(unidentified, kDummy);
      continue;
    }
    ASSERT_EQ(closed.size(), 3u) << Dump(closed);
    EXPECT_EQ(unidentified, kDummy - 2);
    EXPECT_EQ(closed.at(kDummy).start_time(), 0);
    EXPECT_EQ(closed.at(kDummy - 1).start_time(), 11 * kSecond);
    // A renumbered track loses its object id on the track and on each appearance, and each
    // appearance's track id is rewritten to the new id.
    for (const int id : {kDummy, kDummy - 1}) {
      const Track& track = closed.at(id);
      EXPECT_EQ(track.track_id(), id);
      EXPECT_FALSE(track.has_associated_object_id());
      for (const Appearance& appearance : track.appearances()) {
        EXPECT_EQ(appearance.associated_track_id(), id);
        EXPECT_FALSE(appearance.has_associated_object_id());
      }
    }
  }
}

TEST(MoveClosedTracksTest, ClosedTrackReplacesOneOfTheSameId) {
  TrackMap active = {{2, TrackSpanning(2, 5 * kSecond, 6 * kSecond, "7")}};
  TrackMap closed = {{2, TrackSpanning(2, 0, kSecond, "1")}};
  int unidentified = kDummy;
  // The earlier closed track 2 with object "1" is replaced, not kept beside the new one.
  ASSERT_TRUE(MoveClosedTracks(10 * kSecond, 2, -1, false, 2, &unidentified,
                               &active, &closed)
                  .ok());
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed.at(2).associated_object_id(), "7");
}

TEST(MoveClosedTracksTest, FailedCheckChangesNothing) {
  struct Case {
    const char* name;
    TrackMap active;
    int64_t now;
    int max_track_id;
    int unidentified;
    const char* message;
  };
  Track misfiled = TrackSpanning(5, 0, kSecond);
  // Keys are visited in ascending order, so track 1, which would close at 10 s, comes before the
  // bad entry under key 6; an unchanged dump therefore shows nothing was moved before the check
  // failed. In the third case the counter equals max_track_id, which is not strictly above it.
  const Case cases[] = {
      {"key and id differ",
       {{1, TrackSpanning(1, 0, kSecond)}, {6, misfiled}},
       10 * kSecond, 6, kDummy, "track.second.track_id() == track.first"},
      {"track ends after the timestamp",
       {{1, TrackSpanning(1, 0, kSecond)}, {6, TrackSpanning(6, 0, 20 * kSecond)}},
       10 * kSecond, 6, kDummy, "timestamp >= track.second.end_time()"},
      {"unidentified ids ran into the identified ones",
       {{1, TrackSpanning(1, 0, kSecond)},
        {kDummy, UnidentifiedTrack(0, kSecond)}},
       10 * kSecond, 100, 100, "*unidentified_track_id > max_track_id"},
  };
  for (const Case& c : cases) {
    TrackMap active = c.active;
    // A closed track is placed in advance so that any write to `closed` during a failed call shows
    // up in its dump.
    TrackMap closed = {{9, TrackSpanning(9, 0, 1)}};
    const std::string active_before = Dump(active);
    const std::string closed_before = Dump(closed);
    int unidentified = c.unidentified;
    const absl::Status status =
        MoveClosedTracks(c.now, 2, -1, false, c.max_track_id, &unidentified,
                         &active, &closed);
    EXPECT_EQ(status.code(), absl::StatusCode::kInternal) << c.name;
    // Each message is matched as a substring, the text of the check that failed.
    EXPECT_NE(status.message().find(c.message), std::string::npos)
        << c.name << ": " << status.message();
    EXPECT_EQ(Dump(active), active_before) << c.name;
    EXPECT_EQ(Dump(closed), closed_before) << c.name;
    EXPECT_EQ(unidentified, c.unidentified) << c.name;
  }
}

TEST(PadEmptyAppearancesToTracksTest, PadsTracksNotSeenAtTheTimestamp) {
  Track anonymous = TrackSpanning(8, 0, kSecond);
  anonymous.clear_associated_object_id();
  TrackMap tracks = {{1, TrackSpanning(1, 0, kSecond, "3")},
                     {2, TrackSpanning(2, 0, 2 * kSecond, "4")},
                     {8, anonymous}};
  // Track 2 ends at 2 s and so gets nothing; tracks 1 and 8, each with two appearances, get a
  // third.
  PadEmptyAppearancesToTracks(2 * kSecond, &tracks);

  EXPECT_EQ(tracks.at(2).appearances_size(), 2) << "seen at the timestamp";
  for (const int id : {1, 8}) {
    const Track& track = tracks.at(id);
    ASSERT_EQ(track.appearances_size(), 3) << id;
    // The placeholder carries the track's id, its start time and its object id, and no object id
    // when the track has none.
    const Appearance& pad = track.appearances(2);
    EXPECT_EQ(pad.timestamp(), 2 * kSecond);
    EXPECT_EQ(pad.detections_size(), 0);
    EXPECT_EQ(pad.associated_track_id(), id);
    EXPECT_EQ(pad.track_start_timestamp(), 0);
    EXPECT_EQ(track.end_time(), kSecond) << "end time stays";
  }
  EXPECT_EQ(tracks.at(1).appearances(2).associated_object_id(), "3");
  EXPECT_FALSE(tracks.at(8).appearances(2).has_associated_object_id());
}

TEST(UpdateTracksWithSingleFrameTest, StartsExtendsAndPadsTracks) {
  TrackMap tracks;
  ASSERT_TRUE(UpdateTracksWithSingleFrame(
                  kSecond, {Seen(kSecond, 1, "1"), Seen(kSecond, 2, "2")},
                  &tracks)
                  .ok());
  // The second frame extends track 2, puts both unidentified appearances into one dummy-keyed
  // track, and pads track 1, which it does not mention.
  ASSERT_TRUE(UpdateTracksWithSingleFrame(2 * kSecond,
                                          {Seen(2 * kSecond, 2, "2"),
                                           Seen(2 * kSecond, kDummy, "-1"),
                                           Seen(2 * kSecond, kDummy, "-1")},
                                          &tracks)
                  .ok());
  ASSERT_EQ(tracks.size(), 3u);
  const Track& one = tracks.at(1);
  EXPECT_EQ(one.track_id(), 1);
  EXPECT_EQ(one.start_time(), kSecond);
  // Track 1's end stays at its last real appearance even though a placeholder follows it.
  EXPECT_EQ(one.end_time(), kSecond);
  EXPECT_EQ(Timestamps(one), (std::vector<int64_t>{kSecond, 2 * kSecond}));
  EXPECT_EQ(one.appearances(1).detections_size(), 0) << "placeholder";

  const Track& two = tracks.at(2);
  EXPECT_EQ(two.end_time(), 2 * kSecond);
  EXPECT_EQ(Timestamps(two), (std::vector<int64_t>{kSecond, 2 * kSecond}));
  for (const Appearance& a : two.appearances()) {
    // The appended appearance gets the track's start time, 1 s, although it was built without one.
    EXPECT_EQ(a.track_start_timestamp(), kSecond);
    EXPECT_EQ(a.detections_size(), 1);
  }

  const Track& unidentified = tracks.at(kDummy);
  EXPECT_EQ(unidentified.appearances_size(), 2) << "both join one track";
  EXPECT_EQ(unidentified.start_time(), 2 * kSecond);
  // The test relies on "-1" passing the unknown-id check that rejects "3" in the failure cases.
  EXPECT_EQ(unidentified.associated_object_id(), "-1");
}

TEST(UpdateTracksWithSingleFrameTest, ChangedIdsRewriteEarlierAppearances) {
  TrackMap tracks;
  ASSERT_TRUE(UpdateTracksWithSingleFrame(kSecond, {Seen(kSecond, 1, "1", 10)},
                                          &tracks)
                  .ok());
  // The placeholder at 2 s lies between the two real frames and is rewritten along with them.
  PadEmptyAppearancesToTracks(2 * kSecond, &tracks);
  ASSERT_TRUE(UpdateTracksWithSingleFrame(3 * kSecond,
                                          {Seen(3 * kSecond, 1, "5")}, &tracks)
                  .ok());
  // This reference stays valid across the later update, since std::map does not move its elements
  // when others are inserted.
  const Track& track = tracks.at(1);
  ASSERT_EQ(track.appearances_size(), 3);
  EXPECT_EQ(track.associated_object_id(), "5");
  for (const Appearance& a : track.appearances()) {
    EXPECT_EQ(a.associated_object_id(), "5") << a.timestamp();
  }
  // The appearance at 3 s sets no human id, so the earlier 10 is kept rather than cleared.
  EXPECT_EQ(track.associated_human_id(), 10) << "no human id keeps the old";
  EXPECT_EQ(track.appearances(0).associated_human_id(), 10);

  // Human id 11 at 4 s replaces 10 on every appearance, the placeholder included.
  ASSERT_TRUE(UpdateTracksWithSingleFrame(
                  4 * kSecond, {Seen(4 * kSecond, 1, "5", 11)}, &tracks)
                  .ok());
  EXPECT_EQ(track.associated_human_id(), 11);
  for (const Appearance& a : track.appearances()) {
    EXPECT_EQ(a.associated_human_id(), 11) << a.timestamp();
  }
}

TEST(UpdateTracksWithSingleFrameTest, FailedCheckChangesNothing) {
  Track misfiled = TrackSpanning(5, 0, kSecond);
  struct Case {
    const char* name;
    std::vector<Appearance> appearances;
    const char* message;
  };
  // In the first, second and fourth cases a valid appearance of track 1 comes before the failing
  // one, so the unchanged dump shows that no appearance was appended before the check failed. Key
  // 6 holds a track whose id is 5.
  const Case cases[] = {
      {"first appearance of another frame",
       {Seen(2 * kSecond, 1, "1"), Seen(3 * kSecond, 2, "2")},
       "timestamp == appearances[0].timestamp()"},
      {"unidentified track with an object id",
       {Seen(3 * kSecond, 1, "1"), Seen(3 * kSecond, kDummy, "3")},
       "object_id == GetUnknownId()"},
      {"unidentified track without an object id",
       {Seen(3 * kSecond, kDummy, "")}, "object_id == GetUnknownId()"},
      {"track filed under another id",
       {Seen(3 * kSecond, 1, "1"), Seen(3 * kSecond, 6, "1")},
       "track.track_id() == track_id"},
  };
  for (const Case& c : cases) {
    TrackMap tracks = {{1, TrackSpanning(1, 0, kSecond)}, {6, misfiled}};
    const std::string before = Dump(tracks);
    const absl::Status status =
        UpdateTracksWithSingleFrame(3 * kSecond, c.appearances, &tracks);
    EXPECT_EQ(status.code(), absl::StatusCode::kInternal) << c.name;
    EXPECT_NE(status.message().find(c.message), std::string::npos)
        << c.name << ": " << status.message();
    EXPECT_EQ(Dump(tracks), before) << c.name;
  }
}

TEST(UpdateTracksWithSingleFrameTest, NoAppearancesOnlyPads) {
  TrackMap tracks = {{1, TrackSpanning(1, 0, kSecond)}};
  // With no appearances the first-appearance timestamp check is not hit, and the call only pads
  // track 1 at 2 s.
  ASSERT_TRUE(UpdateTracksWithSingleFrame(2 * kSecond, {}, &tracks).ok());
  EXPECT_EQ(Timestamps(tracks.at(1)),
            (std::vector<int64_t>{0, kSecond, 2 * kSecond}));
}

}  // namespace
}  // namespace quillon
