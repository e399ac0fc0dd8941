/*
 * Exercises the association tracker at two levels. The first half drives it with
 * ScriptedAssociator, which replays canned per-frame decisions. This lets the tracker's own
 * bookkeeping be checked exactly: dormancy placeholders, archiving or deleting by length,
 * splitting, id handout, expiry, error text and reads from a second thread. The second half builds
 * the tracker from the shipped configuration with real associators and feeds synthetic person,
 * face and hand detections. It checks that ids follow people, that copied and moved detections
 * give the same results and that a failed shot boundary changes nothing, then checks Create's
 * configuration rules, factory lookup and Clone.
 */
#include "research/quillon/framework/track/association_tracker.h"

#include <atomic>
#include <deque>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "research/quillon/framework/module_factory.h"
#include "research/quillon/framework/track/testing/detection_builders.h"

namespace quillon {
namespace {

using ::quillon::testing::Box;
using ::quillon::testing::FaceAt;
using ::quillon::testing::PersonAt;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::_;

// Timestamps count microseconds, so this is one second; At wraps such a count for Update.
constexpr int64_t kSecond = 1000000;

korvel::Timestamp At(int64_t us) { return korvel::Timestamp(us); }

// Hands out the results it is given, one frame's worth per call, stamping
// appearances with the frame time.
class ScriptedAssociator : public Associator {
 public:
  // Borrows the script, which must outlive it. Each ComputeAssociations call consumes the front
  // entry, so each Update needs one entry pushed beforehand; the detections and tracks passed in
  // are ignored.
  explicit ScriptedAssociator(std::deque<std::vector<AssociatorResult>>* script)
      : Associator(AssociatorConfig()), script_(script) {}

  absl::Status ComputeAssociations(
      korvel::Timestamp timestamp, const std::vector<Detection>&,
      const std::map<int, Track>&,
      std::vector<AssociatorResult>* results) const override {
    *results = script_->front();
    script_->pop_front();
    for (AssociatorResult& r : *results) {
      // Stamping is needed because the tracker takes track start and end times and its order check
      // from appearance timestamps. An unmatched track carries no appearance, and an unmatched
      // result without one is left as it is.
      if (r.has_association()) {
        r.mutable_association()->mutable_appearance()->set_timestamp(
            timestamp.Value());
      } else if (r.unmatched_appearance().has_appearance()) {
        r.mutable_unmatched_appearance()->mutable_appearance()->set_timestamp(
            timestamp.Value());
      }
    }
    return absl::OkStatus();
  }

 private:
  std::deque<std::vector<AssociatorResult>>* script_;
};

// An unmatched appearance holding one face; with `allow` false the tracker keeps it out of tracks
// and, as a later test shows, spends no id on it.
AssociatorResult Open(bool allow = true) {
  AssociatorResult r;
  r.mutable_unmatched_appearance()->set_allow_track_membership(allow);
  *r.mutable_unmatched_appearance()->mutable_appearance()->add_detections() =
      FaceAt(0, Box(0, 0, 9, 9));
  return r;
}
// A match of one face to track `id`, which must be active or the tracker fails.
AssociatorResult Continue(int id) {
  AssociatorResult r;
  r.mutable_association()->set_track_id(id);
  *r.mutable_association()->mutable_appearance()->add_detections() =
      FaceAt(0, Box(0, 0, 9, 9));
  return r;
}
// A missed track with no appearance: the tracker adds a placeholder, or closes the track once its
// dormancy is over.
AssociatorResult Miss(int id) {
  AssociatorResult r;
  r.mutable_unmatched_track()->set_track_id(id);
  return r;
}

// The scripted tests depend on this record's times, as traced below: 1 s dormancy, 1 s minimum
// length and 300 s maximum length.
AssociationTrackerConfig ShippedTimes() {
  return testing::ShippedTrackerConfig().association_tracker_config();
}

class ScriptedTrackerTest : public ::testing::Test {
 protected:
  explicit ScriptedTrackerTest(AssociationTrackerConfig config = ShippedTimes())
      : tracker_(config, std::make_unique<ScriptedAssociator>(&script_)) {}

  // Runs one frame with `results` and returns its appearances' track ids.
  std::vector<int> Frame(int64_t time_us, std::vector<AssociatorResult> results) {
    script_.push_back(std::move(results));
    // The detection list can be empty because the scripted associator ignores it. Placeholder
    // appearances are returned too, so a miss still yields the track's id, while an appearance
    // kept out of tracks yields 0.
    absl::StatusOr<std::vector<Appearance>> out = tracker_.Update(At(time_us), {});
    EXPECT_TRUE(out.ok()) << out.status();
    std::vector<int> ids;
    if (out.ok()) {
      for (const Appearance& a : *out) ids.push_back(a.associated_track_id());
    }
    return ids;
  }

  // GetCompletedTracks hands the archived tracks over and empties the store, so a second call
  // returns nothing until more tracks complete.
  std::map<int, Track> Completed() { return *tracker_.GetCompletedTracks(); }
  std::map<int, Track> Active() { return *tracker_.GetActiveTracks(); }

  // Declared before tracker_, so it is built first and destroyed last; the tracker's associator
  // points into it for the tracker's whole life.
  std::deque<std::vector<AssociatorResult>> script_;
  AssociationTracker tracker_;
};

TEST_F(ScriptedTrackerTest, DormantTrackGetsPlaceholdersUntilTheLimit) {
  EXPECT_THAT(Frame(0, {Open()}), ElementsAre(1));
  EXPECT_THAT(Frame(1 * kSecond, {Miss(1)}), ElementsAre(1));
  EXPECT_THAT(Frame(2 * kSecond, {Continue(1)}), ElementsAre(1));
  // Exactly the dormancy after the end: still a placeholder.
  EXPECT_THAT(Frame(3 * kSecond, {Miss(1)}), ElementsAre(1));
  EXPECT_THAT(Completed(), IsEmpty());
  // One microsecond later the track is archived without its trailing
  // placeholder; the placeholder between matches stays.
  EXPECT_THAT(Frame(3 * kSecond + 1, {Miss(1)}), IsEmpty());
  const std::map<int, Track> completed = Completed();
  ASSERT_THAT(completed, ElementsAre(Pair(1, _)));
  const Track& track = completed.at(1);
  // Three appearances remain: the real ones at 0 and 2 s and the placeholder at 1 s. The
  // placeholder at 3 s and the closing frame add nothing, and the end time is that of the last
  // real appearance.
  ASSERT_EQ(track.appearances_size(), 3);
  EXPECT_EQ(track.appearances(1).detections_size(), 0);
  EXPECT_EQ(track.start_time(), 0);
  EXPECT_EQ(track.end_time(), 2 * kSecond);
  // Empty because the first read drained the store.
  EXPECT_THAT(Completed(), IsEmpty());
  EXPECT_THAT(Active(), IsEmpty());
}

TEST_F(ScriptedTrackerTest, ShortTracksAreDeletedAndTheMinimumIsArchived) {
  Frame(0, {Open(), Open()});
  Frame(kSecond / 2, {Continue(1), Continue(2)});
  Frame(kSecond, {Miss(1), Continue(2)});
  // Track 1 lasted 0.5 s, track 2 exactly 1 s.
  Frame(3 * kSecond, {Miss(1), Miss(2)});
  // At 3 s both gaps exceed the 1 s dormancy (2.5 s and 2 s), so both tracks close. Track 1 lasted
  // 0.5 s and is dropped; track 2 lasted exactly the 1 s minimum and is archived, so the minimum
  // is inclusive.
  EXPECT_THAT(Completed(), ElementsAre(Pair(2, _)));
}

TEST_F(ScriptedTrackerTest, TrackLongerThanTheMaximumIsSplit) {
  Frame(0, {Open()});
  // A length of exactly 300 s is still allowed.
  EXPECT_THAT(Frame(300 * kSecond, {Continue(1)}), ElementsAre(1));
  EXPECT_THAT(Completed(), IsEmpty());
  // One microsecond more would exceed the maximum. Track 1 is archived with its two appearances,
  // and the new appearance opens track 2, which gets exemplars at once.
  EXPECT_THAT(Frame(300 * kSecond + 1, {Continue(1)}), ElementsAre(2));
  const std::map<int, Track> completed = Completed();
  ASSERT_THAT(completed, ElementsAre(Pair(1, _)));
  EXPECT_EQ(completed.at(1).appearances_size(), 2);
  const std::map<int, Track> active = Active();
  ASSERT_THAT(active, ElementsAre(Pair(2, _)));
  EXPECT_EQ(active.at(2).start_time(), 300 * kSecond + 1);
  EXPECT_TRUE(active.at(2).has_exemplars());
}

TEST_F(ScriptedTrackerTest, AppearanceKeptOutOfTracksTakesNoId) {
  // 0 is the unset id; the next allowed appearance still gets id 1, so no id was spent.
  EXPECT_THAT(Frame(0, {Open(/*allow=*/false)}), ElementsAre(0));
  EXPECT_THAT(Frame(1, {Open()}), ElementsAre(1));
}

TEST_F(ScriptedTrackerTest, UnmatchedResultWithoutAppearanceIsSkipped) {
  AssociatorResult empty;
  empty.mutable_unmatched_appearance();
  // An unmatched result with no appearance yields neither output nor track.
  EXPECT_THAT(Frame(0, {empty}), IsEmpty());
  EXPECT_THAT(Active(), IsEmpty());
}

TEST_F(ScriptedTrackerTest, ShotBoundaryKeepsIdsResetRestartsThem) {
  Frame(0, {Open()});
  Frame(2 * kSecond, {Continue(1)});
  // At 3 s track 1 has lasted 2 s, above the minimum, so the boundary archives it. The next id is
  // 2, and only Reset restarts ids at 1.
  ASSERT_TRUE(tracker_.ProcessShotBoundary(At(3 * kSecond)).ok());
  EXPECT_THAT(Completed(), ElementsAre(Pair(1, _)));
  EXPECT_THAT(Frame(4 * kSecond, {Open()}), ElementsAre(2));
  tracker_.Reset();
  EXPECT_THAT(Frame(5 * kSecond, {Open()}), ElementsAre(1));
}

TEST_F(ScriptedTrackerTest, AssociationDevicesAndUpdateActiveTracks) {
  Frame(0, {Open()});
  AssociatorResult match = Continue(1);
  auto* detections =
      match.mutable_association()->mutable_appearance()->mutable_detections();
  detections->Mutable(0)->set_associated_device_id(4);
  *detections->Add() = detections->Get(0);
  Frame(1, {match});
  // Both detections name device 4, and the track lists it once.
  EXPECT_THAT(Active().at(1).associated_device_ids(), ElementsAre(4));

  Track outside;
  // A handed-in track without an id gets the next one, 2, written back into the argument. It is
  // active at once, so the next frame can continue it; outputs follow the order of the results.
  ASSERT_TRUE(tracker_.UpdateActiveTracks(outside).ok());
  EXPECT_EQ(outside.track_id(), 2);
  EXPECT_THAT(Frame(2, {Continue(2), Continue(1)}), ElementsAre(2, 1));
}

TEST_F(ScriptedTrackerTest, BadResultsFail) {
  Frame(0, {Open()});
  struct Case {
    const char* name;
    std::vector<AssociatorResult> results;
    absl::StatusCode code;
    const char* text;
  };
  const Case cases[] = {
      {"no case", {AssociatorResult()}, absl::StatusCode::kInternal,
       "Invalid associator result"},
      {"unknown track", {Continue(9)}, absl::StatusCode::kInternal,
       "Cannot find active track 9."},
      {"same frame twice", {Continue(1), Continue(1)},
       absl::StatusCode::kInternal, "Cannot add appearances out-of-order"},
  };
  // Times rise case by case, so no case meets the order check through an earlier case's frame;
  // only the doubled match within one frame reuses a timestamp.
  int64_t time = 1;
  for (const Case& c : cases) {
    script_.push_back(c.results);
    absl::StatusOr<std::vector<Appearance>> out = tracker_.Update(At(time++), {});
    EXPECT_EQ(out.status().code(), c.code) << c.name;
    EXPECT_THAT(std::string(out.status().message()), HasSubstr(c.text)) << c.name;
  }
}

TEST_F(ScriptedTrackerTest, StepErrorsCarryThePrefix) {
  // No track is active, so continuing track 9 fails; the message begins with the source file of
  // the failing step.
  script_.push_back({Continue(9)});
  const absl::Status status = tracker_.Update(At(0), {}).status();
  EXPECT_THAT(std::string(status.message()),
              ::testing::StartsWith(
                  "QuillonError: research/quillon/framework/track/"
                  "association_tracker.cc:"));
}

class ExpiringTrackerTest : public ScriptedTrackerTest {
 protected:
  static AssociationTrackerConfig Config() {
    AssociationTrackerConfig config = ShippedTimes();
    // 2 s is above the shipped 1 s dormancy, as Create requires of an expiry that is on.
    config.set_appearances_expiry_duration_in_track_secs(2.0);
    return config;
  }
  ExpiringTrackerTest() : ScriptedTrackerTest(Config()) {}
};

TEST_F(ExpiringTrackerTest, AppearancesOfTheExpiryAgeAreDropped) {
  Frame(0, {Open()});
  Frame(kSecond, {Continue(1)});
  Frame(2 * kSecond, {Continue(1)});
  const Track track = Active().at(1);
  // At 2 s the appearance from 0 is exactly 2 s old and goes, so the age limit is inclusive. The
  // start time stays 0 because expiry does not move it.
  ASSERT_EQ(track.appearances_size(), 2);
  EXPECT_EQ(track.appearances(0).timestamp(), kSecond);
  EXPECT_EQ(track.start_time(), 0);
}

TEST_F(ExpiringTrackerTest, KeptAppearancesKeepTheirOrder) {
  // A track handed in with its appearances out of time order.
  Track track;
  for (const int64_t time : {9 * kSecond, kSecond, 19 * kSecond / 2, 2 * kSecond}) {
    track.add_appearances()->set_timestamp(time);
  }
  track.set_start_time(kSecond);
  track.set_end_time(19 * kSecond / 2);
  // The handed-in track gets id 1 from the fresh tracker.
  ASSERT_TRUE(tracker_.UpdateActiveTracks(track).ok());
  // At 10 s with a 2 s expiry, the appearances at 1 s and 2 s are 9 s and 8 s old and go. Those at
  // 9 s and 9.5 s are kept in their handed-in order, and the new one at 10 s follows them.
  Frame(10 * kSecond, {Continue(1)});
  const Track kept = Active().at(1);
  std::vector<int64_t> times;
  for (const Appearance& a : kept.appearances()) {
    times.push_back(a.timestamp());
  }
  EXPECT_THAT(times, ElementsAre(9 * kSecond, 19 * kSecond / 2, 10 * kSecond));
}

TEST(AssociationTrackerTest, UpdateRunsBesideReadsOfCompletedTracks) {
  // Each cycle opens a track, continues it a second later (long enough to be
  // kept) and misses it past the dormancy, which completes it.
  constexpr int kCycles = 700;
  std::deque<std::vector<AssociatorResult>> script;
  std::vector<int64_t> times;
  for (int id = 1; id <= kCycles; ++id) {
    // Cycles start 4 s apart, and each miss comes 1 s plus 1 µs after the match, past the 1 s
    // dormancy. Each track therefore completes before the next opens, and ids run from 1 to 700 in
    // order, which the Continue(id) entries rely on.
    const int64_t start = int64_t{id} * 4 * kSecond;
    script.push_back({Open()});
    times.push_back(start);
    script.push_back({Continue(id)});
    times.push_back(start + kSecond);
    script.push_back({Miss(id)});
    times.push_back(start + 2 * kSecond + 1);
  }
  AssociationTracker tracker(ShippedTimes(),
                             std::make_unique<ScriptedAssociator>(&script));
  std::atomic<bool> started{false};
  std::atomic<bool> done{false};
  std::map<int, Track> collected;
  std::thread reader([&] {
    started = true;
    // One more round after the updates end drains the rest.
    for (bool last = false; !last;) {
      // `done` is sampled before the read, not after, so the round that sees it true still covers
      // what the last Update completed.
      last = done;
      absl::StatusOr<std::map<int, Track>> completed =
          tracker.GetCompletedTracks();
      ASSERT_TRUE(completed.ok()) << completed.status();
      for (auto& [id, track] : *completed) {
        // Each id must arrive in exactly one drain; a duplicate would mean a track handed over
        // twice.
        EXPECT_TRUE(collected.emplace(id, std::move(track)).second) << id;
      }
      ASSERT_TRUE(tracker.GetActiveTracks().ok());
    }
  });
  while (!started) std::this_thread::yield();
  for (const int64_t time : times) {
    const absl::Status status = tracker.Update(At(time), {}).status();
    EXPECT_TRUE(status.ok()) << status;
    if (!status.ok()) break;
  }
  done = true;
  reader.join();
  ASSERT_EQ(collected.size(), static_cast<size_t>(kCycles));
  for (const auto& [id, track] : collected) {
    EXPECT_EQ(track.track_id(), id);
    // Two appearances, because the trailing placeholder is dropped on archiving; each track spans
    // the 1 s between open and match.
    EXPECT_EQ(track.appearances_size(), 2) << id;
    EXPECT_EQ(track.end_time() - track.start_time(), kSecond) << id;
  }
  EXPECT_THAT(*tracker.GetActiveTracks(), IsEmpty());
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

// Built through Create from the shipped TrackerConfig, so the real associator and Create's checks
// are used.
std::unique_ptr<Tracker> ShippedTracker() {
  absl::StatusOr<std::unique_ptr<Tracker>> created =
      AssociationTracker::Create(testing::ShippedTrackerConfig());
  EXPECT_TRUE(created.ok()) << created.status();
  return *std::move(created);
}

// A person whose box has its top-left corner at (x, y) and the given size,
// with a face in the top of the box.
std::vector<Detection> Someone(int64_t time, int x, int y, int width,
                               int height) {
  // Example: width 200 gives face 66, a face box 66 px wide that starts 66 px in and 5 px below
  // the person's top, in the middle third of the person box.
  const int face = width / 3;
  return {PersonAt(time, Box(x, y, x + width - 1, y + height - 1)),
          FaceAt(time, Box(x + face, y + 5, x + 2 * face - 1, y + 5 + face))};
}

// The (track id, first detection's box x_min) of each output appearance.
std::vector<std::pair<int, int>> Step(Tracker& tracker, int64_t time,
                                      const std::vector<Detection>& detections) {
  absl::StatusOr<std::vector<Appearance>> out =
      tracker.Update(korvel::Timestamp(time), detections);
  EXPECT_TRUE(out.ok()) << out.status();
  std::vector<std::pair<int, int>> ids;
  for (const Appearance& a : *out) {
    // Placeholders have no detections and are skipped. The x comes from the appearance's last
    // detection: the person box if it holds a person, else the face box. The pairs are sorted so
    // the associator's output order does not matter.
    if (a.detections().empty()) continue;
    const Detection& d = a.detections(a.detections_size() - 1);
    ids.emplace_back(a.associated_track_id(),
                     d.has_person_detection()
                         ? d.person_detection().bounding_box().x_min()
                         : d.face_detection().bounding_box().x_min());
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST(AssociationTrackerScenarioTest, TwoPeopleCrossingKeepTheirIds) {
  std::unique_ptr<Tracker> tracker = ShippedTracker();
  constexpr int64_t kFrame = kSecond / 10;
  // Ten frames a second for 4 s. At i = 20 both people stand at x = 500, and the ids must still
  // follow each walker through the crossing.
  for (int i = 0; i <= 40; ++i) {
    const int near_x = 100 + 20 * i;   // walks right, in front
    const int far_x = 900 - 20 * i;    // walks left, further away
    std::vector<Detection> detections = Someone(i * kFrame, near_x, 100, 200, 500);
    for (Detection& d : Someone(i * kFrame, far_x, 200, 120, 300)) {
      detections.push_back(d);
    }
    const auto ids = Step(*tracker, i * kFrame, detections);
    ASSERT_EQ(ids.size(), 2u) << i;
    EXPECT_EQ(ids[0], std::pair(1, near_x)) << i;
    EXPECT_EQ(ids[1], std::pair(2, far_x)) << i;
  }
}

TEST(AssociationTrackerScenarioTest, ReturningWithinTheDormancyKeepsTheId) {
  struct Case {
    int64_t absence;
    int id_after;
  };
  // The person is last seen at 2 s. With a 0.5 s absence they return at 2.5 s, within the 1 s
  // dormancy, and keep id 1. With 1.5 s they return at 3.5 s, after track 1 has closed, and get id
  // 2.
  for (const Case& c : {Case{kSecond / 2, 1}, Case{3 * kSecond / 2, 2}}) {
    std::unique_ptr<Tracker> tracker = ShippedTracker();
    int64_t time = 0;
    for (; time <= 2 * kSecond; time += kSecond / 10) {
      ASSERT_EQ(Step(*tracker, time, Someone(time, 100, 100, 200, 500)),
                (std::vector<std::pair<int, int>>{{1, 100}}));
    }
    const int64_t back = time - kSecond / 10 + c.absence;
    for (; time < back; time += kSecond / 10) Step(*tracker, time, {});
    EXPECT_EQ(Step(*tracker, time, Someone(time, 100, 100, 200, 500)),
              (std::vector<std::pair<int, int>>{{c.id_after, 100}}))
        << c.absence;
  }
}

TEST(AssociationTrackerScenarioTest, ReturningAfterExpiryShiftedTheTrackKeepsTheId) {
  // Expiry drops the oldest appearances of the track in every frame; when
  // the person comes back where they were last seen, the track must still
  // be scored against that last sighting.
  TrackerConfig config = testing::ShippedTrackerConfig();
  config.mutable_association_tracker_config()
      ->set_appearances_expiry_duration_in_track_secs(2.0);
  std::unique_ptr<Tracker> tracker = *AssociationTracker::Create(config);
  constexpr int64_t kFrame = kSecond / 10;
  int64_t time = 0;
  int x = 100;
  for (; time <= 3 * kSecond; time += kFrame, x += 10) {
    ASSERT_EQ(Step(*tracker, time, Someone(time, x, 100, 200, 500)),
              (std::vector<std::pair<int, int>>{{1, x}}))
        << time;
  }
  // The loop left x one step past the last sighting at 3 s; stepping back gives 400, where the
  // person was last seen.
  x -= 10;
  // Five empty frames, 3.1 to 3.5 s, then the return at 3.6 s, 0.6 s after the last sighting. That
  // is within the dormancy, and with a 2 s expiry that sighting is still in the track.
  for (int i = 0; i < 5; ++i, time += kFrame) Step(*tracker, time, {});
  EXPECT_EQ(Step(*tracker, time, Someone(time, x, 100, 200, 500)),
            (std::vector<std::pair<int, int>>{{1, x}}));
}

TEST(AssociationTrackerScenarioTest, HandedInTrackEndingInPlaceholdersIsContinued) {
  std::unique_ptr<Tracker> tracker = ShippedTracker();
  Track track;
  Appearance* seen = track.add_appearances();
  seen->set_timestamp(0);
  for (Detection& d : Someone(0, 300, 100, 200, 500)) {
    *seen->add_detections() = std::move(d);
  }
  // Five placeholders, 0.1 to 0.5 s, follow the one real appearance; start and end stay 0, the
  // time of that real appearance.
  for (int64_t time = kSecond / 10; time <= kSecond / 2; time += kSecond / 10) {
    track.add_appearances()->set_timestamp(time);
  }
  track.set_start_time(0);
  track.set_end_time(0);
  ASSERT_TRUE(tracker->UpdateActiveTracks(track).ok());
  const int64_t time = 6 * kSecond / 10;
  // At 0.6 s the gap from the end is within the 1 s dormancy. The track is continued as id 1, the
  // id the fresh tracker gave it, though its last five appearances carry no box.
  EXPECT_EQ(Step(*tracker, time, Someone(time, 300, 100, 200, 500)),
            (std::vector<std::pair<int, int>>{{1, 300}}));
}

TEST(AssociationTrackerScenarioTest, LoneWeakFaceIsDroppedFaceWithPersonKept) {
  std::unique_ptr<Tracker> tracker = ShippedTracker();
  const Rect face = Box(170, 110, 229, 169);
  // A 0.4 face alone yields no appearance at all, not even one without a track. Beside a 0.8
  // person around it, the pair opens track 1, the first id, so the dropped face spent none.
  EXPECT_THAT(Step(*tracker, 0, {FaceAt(0, face, 0.4)}), IsEmpty());
  EXPECT_EQ(Step(*tracker, 1, {FaceAt(1, face, 0.4),
                               PersonAt(1, Box(100, 100, 299, 599), 0.8)}),
            (std::vector<std::pair<int, int>>{{1, 100}}));
}

TEST(AssociationTrackerScenarioTest, TrackOlderThanTheMaximumIsSplit) {
  std::unique_ptr<Tracker> tracker = ShippedTracker();
  // One frame per second for 301 frames. At 300 s the track is exactly the 300 s maximum and stays
  // 1; at 300.5 s it would be longer, so the frame opens track 2 and track 1 is completed.
  for (int s = 0; s <= 300; ++s) {
    ASSERT_EQ(Step(*tracker, s * kSecond, Someone(s * kSecond, 100, 100, 200, 500)),
              (std::vector<std::pair<int, int>>{{1, 100}}));
  }
  const int64_t t = 300 * kSecond + kSecond / 2;
  EXPECT_EQ(Step(*tracker, t, Someone(t, 100, 100, 200, 500)),
            (std::vector<std::pair<int, int>>{{2, 100}}));
  EXPECT_THAT(*tracker->GetCompletedTracks(), ElementsAre(Pair(1, _)));
}

TEST(AssociationTrackerScenarioTest, PosedPersonGetsAHallucinatedFace) {
  std::unique_ptr<Tracker> tracker = ShippedTracker();
  absl::StatusOr<std::vector<Appearance>> out = tracker->Update(
      korvel::Timestamp(0), {PersonAt(0, Box(100, 100, 299, 599), 0.8, true)});
  ASSERT_TRUE(out.ok());
  // The posed person alone gives one appearance whose second detection is a face derived from the
  // pose; the appearance still opens track 1.
  ASSERT_EQ(out->size(), 1u);
  ASSERT_EQ((*out)[0].detections_size(), 2);
  EXPECT_EQ((*out)[0].detections(1).provenance().detection_source_type(),
            Detection::Provenance::HALLUCINATED_FROM_PERSON_POSE);
  EXPECT_EQ((*out)[0].associated_track_id(), 1);
}

// A frame of people, each with a face and a posed person, that come and go,
// plus a posed person with no face (a face is derived), a weak lone face
// (dropped), a weak face with a person (screened), a person without pose
// (set apart) and a hand at the first person's wrist.
std::vector<Detection> MixedFrame(int64_t time, int frame) {
  std::vector<Detection> detections;
  for (int p = 0; p < 3; ++p) {
    // Each person is away for one 15-frame block in every four. Frames 15 to 29 drop person 2, 30
    // to 44 person 1 and 45 to 59 person 0, and from frame 60 the pattern repeats, so tracks end,
    // go dormant and open again.
    if ((frame / 15 + p) % 4 == 3) continue;  // away for a while
    // x shifts by up to 6 px from frame to frame around 50, 350 and 650.
    const int x = 50 + 300 * p + frame % 7;
    detections.push_back(PersonAt(time, Box(x, 100, x + 199, 599), 0.9, true));
    detections.push_back(FaceAt(time, Box(x + 70, 110, x + 129, 169)));
  }
  detections.push_back(PersonAt(time, Box(1000, 100, 1199, 599), 0.8, true));
  detections.push_back(FaceAt(time, Box(600, 650, 639, 689), 0.4));
  detections.push_back(FaceAt(time, Box(1302, 106, 1337, 141), 0.4));
  detections.push_back(PersonAt(time, Box(1260, 100, 1379, 399), 0.8, true));
  detections.push_back(PersonAt(time, Box(1500, 100, 1599, 399), 0.9));
  Detection hand;
  hand.set_timestamp(time);
  hand.mutable_body_part_detection()->set_body_part_type(AMBIGUOUS_HAND);
  *hand.mutable_body_part_detection()->mutable_bounding_box() =
      Box(180, 330, 210, 360);
  detections.push_back(hand);
  return detections;
}

std::string Text(const std::map<int, Track>& tracks) {
  std::string text;
  for (const auto& [id, track] : tracks) {
    // One line per track in id order, so maps can be compared as strings and printed on a
    // mismatch.
    text += std::to_string(id) + ": " + track.ShortDebugString() + "\n";
  }
  return text;
}

TEST(AssociationTrackerScenarioTest, OwnedDetectionsGiveWhatCopiedOnesGive) {
  TrackerConfig config = testing::ShippedTrackerConfig();
  // Short tracks, so that some are split and closed within the run.
  config.mutable_association_tracker_config()->set_max_valid_track_length_secs(
      2.5);
  std::unique_ptr<Tracker> copying = *AssociationTracker::Create(config);
  std::unique_ptr<Tracker> owning = *AssociationTracker::Create(config);
  constexpr int64_t kFrame = kSecond / 10;
  int derived = 0, screened = 0, set_apart = 0, hands = 0, completed = 0;
  for (int frame = 0; frame < 120; ++frame) {
    const int64_t time = frame * kFrame;
    const std::vector<Detection> detections = MixedFrame(time, frame);
    std::set<std::string> inputs;
    for (const Detection& d : detections) inputs.insert(d.ShortDebugString());
    absl::StatusOr<std::vector<Appearance>> copied =
        copying->Update(korvel::Timestamp(time), detections);
    // A fresh copy is moved in, so the copying tracker and the input check still see the original
    // detections.
    std::vector<Detection> handed = detections;
    absl::StatusOr<std::vector<Appearance>> owned =
        owning->Update(korvel::Timestamp(time), std::move(handed));
    ASSERT_TRUE(copied.ok()) << copied.status();
    ASSERT_TRUE(owned.ok()) << owned.status();
    ASSERT_EQ(copied->size(), owned->size()) << frame;
    for (size_t i = 0; i < copied->size(); ++i) {
      ASSERT_EQ((*copied)[i].ShortDebugString(), (*owned)[i].ShortDebugString())
          << frame;
      const Appearance& a = (*copied)[i];
      // Counts appearances kept out of tracks: no id but some detections, which excludes
      // placeholders.
      set_apart += !a.has_associated_track_id() && a.detections_size() > 0;
      for (const Detection& d : a.detections()) {
        const auto source = d.provenance().detection_source_type();
        derived += source == Detection::Provenance::HALLUCINATED_FROM_PERSON_POSE;
        screened += source == Detection::Provenance::SCREENED_WITH_PERSON;
        hands += d.has_body_part_detection();
        if (source == Detection::Provenance::HALLUCINATED_FROM_PERSON_POSE) {
          continue;
        }
        // Any other detection is one of the frame's, whole, as it came in
        // but for its mark or the side of its hand.
        Detection input = d;
        input.clear_provenance();
        if (input.has_body_part_detection()) {
          input.mutable_body_part_detection()->set_body_part_type(
              AMBIGUOUS_HAND);
        }
        // Inputs are compared as debug strings, so any other change to a detection fails here.
        EXPECT_TRUE(inputs.contains(input.ShortDebugString()))
            << frame << ": " << d.ShortDebugString();
      }
    }
    ASSERT_EQ(Text(*copying->GetActiveTracks()), Text(*owning->GetActiveTracks()))
        << frame;
    const std::map<int, Track> done = *copying->GetCompletedTracks();
    // Both trackers are drained every frame, which keeps their completed stores in step for the
    // next comparison.
    ASSERT_EQ(Text(done), Text(*owning->GetCompletedTracks())) << frame;
    completed += done.size();
  }
  // The run went through every path that moves a detection.
  EXPECT_GT(derived, 0);
  EXPECT_GT(screened, 0);
  EXPECT_GT(set_apart, 0);
  EXPECT_GT(hands, 0);
  EXPECT_GT(completed, 0);
}

TEST(AssociationTrackerScenarioTest, FailedShotBoundaryLeavesTheTrackerAsItWas) {
  std::unique_ptr<Tracker> tracker = ShippedTracker();
  auto two_people = [](int64_t time) {
    std::vector<Detection> detections = Someone(time, 100, 100, 200, 500);
    for (Detection& d : Someone(time, 600, 100, 200, 500)) {
      detections.push_back(std::move(d));
    }
    return detections;
  };
  constexpr int64_t kFrame = kSecond / 10;
  int64_t time = 0;
  // Tracking two people from 0 to 2 s makes tracks 1 and 2; the loop leaves time at 2.1 s.
  for (; time <= 2 * kSecond; time += kFrame) Step(*tracker, time, two_people(time));
  // Long enough to be archived, but with nothing to archive.
  Track hollow;
  hollow.set_start_time(0);
  hollow.set_end_time(5 * kSecond);
  // The hollow track gets id 3. Lasting 5 s, it passes the length test, yet it has no appearance
  // to archive.
  ASSERT_TRUE(tracker->UpdateActiveTracks(hollow).ok());
  const std::string before = Text(*tracker->GetActiveTracks());

  const absl::Status status = tracker->ProcessShotBoundary(korvel::Timestamp(time));
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal) << status;
  EXPECT_THAT(std::string(status.message()), HasSubstr("Track 3 has no appearance to archive."));
  // Nothing moved: tracks 1 and 2 were not archived either, so the check runs before any track is
  // stored.
  EXPECT_EQ(Text(*tracker->GetActiveTracks()), before);
  EXPECT_THAT(*tracker->GetCompletedTracks(), IsEmpty());
  // Tracking goes on where it was.
  EXPECT_EQ(Step(*tracker, time, two_people(time)),
            (std::vector<std::pair<int, int>>{{1, 100}, {2, 600}}));
}

TEST(AssociationTrackerTest, CreateChecksTheConfiguration) {
  // Builds a record that passes Create: whole-person associator, 1 s dormancy and a 1 s
  // association interval equal to the dormancy. `edit` then changes one thing.
  const auto tracker_config = [](auto edit) {
    TrackerConfig config;
    AssociationTrackerConfig* tracker =
        config.mutable_association_tracker_config();
    tracker->set_associator_type(
        AssociationTrackerConfig::WHOLE_PERSON_ASSOCIATOR);
    tracker->set_max_track_dormancy_length_secs(1.0);
    tracker->mutable_associator_config()->set_max_time_interval_for_association(
        1.0);
    edit(tracker);
    return config;
  };
  struct Case {
    const char* name;
    TrackerConfig config;
    const char* error;  // empty: accepted
  };
  const Case cases[] = {
      {"no tracker record", TrackerConfig(),
       "config.has_association_tracker_config()"},
      {"default associator",
       tracker_config([](AssociationTrackerConfig* c) { c->clear_associator_type(); }),
       "Cannot find associator with alias: SingleCameraFaceAssociator"},
      {"graph associator",
       tracker_config([](AssociationTrackerConfig* c) {
         // Refused by name as deprecated, per GetAssociatorClassName.
         c->set_associator_type(AssociationTrackerConfig::GRAPH_ASSOCIATOR);
       }),
       "GRAPH_ASSOCIATOR is deprecated"},
      {"interval equal to the dormancy",
       tracker_config([](AssociationTrackerConfig*) {}), ""},
      {"interval longer than the dormancy",
       tracker_config([](AssociationTrackerConfig* c) {
         // 1.5 s exceeds the 1 s dormancy and is rejected; the equal case above is accepted.
         c->mutable_associator_config()->set_max_time_interval_for_association(
             1.5);
       }),
       "max_time_interval_for_association() <= "},
      {"expiry equal to the dormancy",
       tracker_config([](AssociationTrackerConfig* c) {
         // Expiry must be strictly longer than the dormancy, so an equal value is rejected.
         c->set_appearances_expiry_duration_in_track_secs(1.0);
       }),
       "Appearances expiry duration must be greater than track dormancy "
       "length."},
      {"expiry off",
       tracker_config([](AssociationTrackerConfig* c) {
         // -1 is accepted even though it is below the dormancy, since it turns expiry off.
         c->set_appearances_expiry_duration_in_track_secs(-1);
       }),
       ""},
  };
  for (const Case& c : cases) {
    const absl::StatusOr<std::unique_ptr<Tracker>> tracker =
        AssociationTracker::Create(c.config);
    // An empty expected error marks a case that must succeed.
    if (*c.error == '\0') {
      EXPECT_TRUE(tracker.ok()) << c.name << " " << tracker.status();
    } else {
      EXPECT_THAT(std::string(tracker.status().message()), HasSubstr(c.error)) << c.name;
    }
  }
}

TEST(AssociationTrackerTest, TheModuleFactoryFindsIt) {
  // The alias table maps the config's oneof case to the tracker's registered name, and
  // CreateModule picks the entry by the case the config sets.
  constexpr std::pair<int, const char*> kAliases[] = {
      {TrackerConfig::kAssociationTrackerConfig, "AssociationTracker"}};
  const ModuleFamily trackers = {"valid", "Cannot find tracker with alias: ",
                                 kAliases};
  TrackerConfig config;
  config.mutable_association_tracker_config()->set_associator_type(
      AssociationTrackerConfig::WHOLE_PERSON_ASSOCIATOR);
  // 0.5 s is below the 2 s default dormancy, so Create's interval check passes.
  config.mutable_association_tracker_config()
      ->mutable_associator_config()
      ->set_max_time_interval_for_association(0.5);
  const absl::StatusOr<std::unique_ptr<Tracker>> tracker = CreateModule<Tracker>(
      trackers, config.tracker_config_case(), config, KV_LOC);
  EXPECT_TRUE(tracker.ok()) << tracker.status();
}

TEST(AssociationTrackerTest, CloneStartsWithoutTracks) {
  std::unique_ptr<Tracker> tracker = ShippedTracker();
  Step(*tracker, 0, Someone(0, 100, 100, 200, 500));
  // The clone is taken after the original has opened track 1, yet it starts empty and hands out id
  // 1 again.
  absl::StatusOr<std::unique_ptr<Tracker>> clone = tracker->Clone();
  ASSERT_TRUE(clone.ok());
  EXPECT_THAT(*(*clone)->GetActiveTracks(), IsEmpty());
  EXPECT_EQ(Step(**clone, 1, Someone(1, 100, 100, 200, 500)),
            (std::vector<std::pair<int, int>>{{1, 100}}));
}

}  // namespace
}  // namespace quillon
