/*
 * Tests the probabilistic tracker through the Tracker interface. They cover creation from a text
 * pt_config, including refused configs and warnings; per-frame Update on synthetic videos; closing
 * of tracks by gap and by length; shot boundaries, Reset, Clone and gallery enrollment; and
 * offline post-processing by segments. Helpers build configs, feed a range of SyntheticVideo
 * frames while checking each update, and pull track or object ids out of a frame's appearances.
 * Most tests use precompute_mode with a face-template embedder, so identities come from the
 * detections without pixels. Tests that need an offline directory register an in-memory file
 * system under "/mem" for each test.
 */
#include "research/quillon/framework/track/probabilistic_tracker.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "absl/base/log_severity.h"
#include "absl/strings/str_cat.h"
#include "base/log_sink.h"
#include "base/logging.h"
#include "gmock/gmock.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "file/base/file_factory_registration.h"
#include "file/base/testing/in_memory_file_factory.h"
#include "research/quillon/framework/identify/common_parameters.h"
#include "research/quillon/framework/identify/testing/collection_builders.h"
#include "research/quillon/framework/track/testing/synthetic_video.h"
#include "research/quillon/framework/track/tracker_factory.h"

namespace quillon {
namespace {

using ::quillon::testing::SyntheticVideo;
using ::quillon::testing::SyntheticVideoOptions;
using ::testing::HasSubstr;
using ::testing::_;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// Microseconds per second; every timestamp handed to At is in microseconds.
constexpr int64_t kSecond = 1000000;

korvel::Timestamp At(int64_t us) { return korvel::Timestamp(us); }

// A tracker configuration holding `pt_config` given as text.
TrackerConfig PtConfig(const std::string& pt_text = "") {
  TrackerConfig config;
  // CHECK aborts on text that does not parse. For empty text, mutable_pt_config still makes
  // has_pt_config() true, which Create requires (see the "other tracker" case below).
  CHECK(google::protobuf::TextFormat::ParseFromString(
      pt_text, config.mutable_pt_config()));
  return config;
}

// Only for configs a test expects to succeed: CHECK_OK aborts on any refusal, so refusals are
// tested through Create directly.
std::unique_ptr<Tracker> MakeTracker(const TrackerConfig& config) {
  absl::StatusOr<std::unique_ptr<Tracker>> tracker =
      ProbabilisticTracker::Create(config);
  CHECK_OK(tracker.status());
  return *std::move(tracker);
}

TEST(ProbabilisticTrackerTest, FactoryMakesItForPtConfig) {
  // The factory must name this class and must also build an object whose dynamic type is
  // ProbabilisticTracker.
  EXPECT_EQ(*GetTrackerClassName(PtConfig()), "ProbabilisticTracker");
  absl::StatusOr<std::unique_ptr<Tracker>> tracker = CreateTracker(PtConfig());
  ASSERT_TRUE(tracker.ok()) << tracker.status();
  EXPECT_NE(dynamic_cast<ProbabilisticTracker*>(tracker->get()), nullptr);
}

// Each case gives a config Create must refuse, with the status code and a substring of the
// message, so the right check is shown to fire.
TEST(ProbabilisticTrackerTest, CreateRefusesBadConfigurations) {
  struct Case {
    const char* name;
    TrackerConfig config;
    absl::StatusCode code;
    const char* message;
  };
  TrackerConfig association;
  association.mutable_association_tracker_config();
  // Create looks the embedder up by alias and reports kInternal when none is found under it;
  // EmbeddingConfig uses the mobile embedder instead.
  TrackerConfig embedder = PtConfig(
      "identity_embedder_config { facenet_embedder_config {} }");
  // Huge or infinite durations are out of range. For the matching case, 0.7 + 0.4 = 1.1 lies
  // outside (0, 1). Without the in-memory file system of OfflineDirectoryTest, setting up /tmp/pt
  // fails with kInternal and a message containing ALREADY_EXISTS.
  const Case cases[] = {
      {"other tracker", association, absl::StatusCode::kInternal,
       "config.has_pt_config()"},
      {"embedder", embedder, absl::StatusCode::kInternal,
       "Cannot find detection_analyzer with alias: FaceNetEmbedder"},
      {"history", PtConfig("crf_operator_config { history_length_secs: 1e300 }"),
       absl::StatusCode::kInvalidArgument, "out of range"},
      {"gap", PtConfig("track_produce_params { max_temporal_gap_s: inf }"),
       absl::StatusCode::kInvalidArgument, "out of range"},
      {"save interval", PtConfig("crf_save_interval_secs: 1e30"),
       absl::StatusCode::kInvalidArgument, "out of range"},
      {"matching that would fail every frame",
       PtConfig("crf_operator_config { collection_matching_config { "
                "similarity_increase_limit: 0.4 } }"),
       absl::StatusCode::kInvalidArgument,
       "neutral_exemplar_similarity 0.7 must lie in (0, 1), and so must it "
       "plus similarity_increase_limit 0.4"},
      {"offline directory without file system",
       PtConfig("process_mode: OFFLINE offline_temp_directory: '/tmp/pt'"),
       absl::StatusCode::kInternal, "ALREADY_EXISTS"},
  };
  // c.name labels each failure, so one failing case does not hide which config it was.
  for (const Case& c : cases) {
    absl::StatusOr<std::unique_ptr<Tracker>> tracker =
        ProbabilisticTracker::Create(c.config);
    EXPECT_EQ(tracker.status().code(), c.code) << c.name;
    EXPECT_THAT(tracker.status().message(), HasSubstr(c.message)) << c.name;
  }
}

// Keeps the warnings logged while it lives.
class WarningSink : public base::LogSink {
 public:
  WarningSink() { base::AddLogSink(this); }
  ~WarningSink() override { base::RemoveLogSink(this); }
  // Only kWarning entries are kept, so info and error logging during a case does not change the
  // count.
  void Send(const base::LogEntry& entry) override {
    if (entry.severity == absl::LogSeverity::kWarning) {
      warnings.emplace_back(entry.text_message);
    }
  }
  std::vector<std::string> warnings;
};

// A tracker whose memory grows for as long as the stream runs says so once,
// when it is made.
TEST(ProbabilisticTrackerTest, UnboundedModesWarnOnceAtCreation) {
  struct Case {
    const char* config;
    const char* reason;  // nullptr: no warning
  };
  // The default config sets no max_track_length_s and warns naming it; a length of 60 silences it;
  // an unknown mode warns even with a length; offline warns that memory grows until PostProcess.
  const Case cases[] = {
      {"", "max_track_length_s"},
      {"track_produce_params { max_track_length_s: 60 }", nullptr},
      {"process_mode: UNKNOWN_PROCESS_MODE "
       "track_produce_params { max_track_length_s: 60 }",
       "UNKNOWN_PROCESS_MODE"},
      {"process_mode: OFFLINE", "until PostProcess"},
  };
  for (const Case& c : cases) {
    // A fresh sink per case, made before the tracker, so only the warnings of this case's creation
    // are counted.
    WarningSink sink;
    std::unique_ptr<Tracker> tracker = MakeTracker(PtConfig(c.config));
    if (c.reason == nullptr) {
      EXPECT_THAT(sink.warnings, IsEmpty()) << c.config;
      continue;
    }
    // Exactly one warning: the tracker must not warn once per reason or repeat itself.
    ASSERT_EQ(sink.warnings.size(), 1u) << c.config;
    EXPECT_THAT(sink.warnings[0], HasSubstr("grows without bound")) << c.config;
    EXPECT_THAT(sink.warnings[0], HasSubstr(c.reason)) << c.config;
  }
}

TEST(ProbabilisticTrackerTest, ImagelessUpdateNeedsPrecomputeMode) {
  std::unique_ptr<Tracker> tracker = MakeTracker(PtConfig());
  // Without precompute_mode, the image-less overload is refused by a RET_CHECK (hence kInternal),
  // and so is an empty image frame; the substrings are the checked conditions.
  absl::StatusOr<std::vector<Appearance>> result = tracker->Update(At(0), {});
  EXPECT_EQ(result.status().code(), absl::StatusCode::kInternal);
  EXPECT_THAT(result.status().message(),
              HasSubstr("config_.pt_config().precompute_mode()"));
  result = tracker->Update(At(0), korvel::ImageFrame(), {});
  EXPECT_THAT(result.status().message(),
              HasSubstr("!frame.IsEmpty() || "
                        "config_.pt_config().precompute_mode()"));
}

// Identities from the face templates the detections carry; no pixels.
TrackerConfig EmbeddingConfig(const std::string& more = "") {
  // The base text ends in a space, so `more` can add further top-level fields such as process_mode
  // or nested config messages.
  return PtConfig(absl::StrCat(
      "precompute_mode: true "
      "identity_embedder_config { facenet_mobile_embedder_config {} } ",
      more));
}

// Feeds frames [first, end) of `video`; every update must succeed.
void Feed(Tracker& tracker, const SyntheticVideo& video, int first, int end,
          std::vector<std::vector<Appearance>>* outputs = nullptr) {
  // Frames run over the half-open range [first, end). An ASSERT failure inside this void helper
  // returns only from the helper, so the calling test goes on running.
  for (int f = first; f < end; ++f) {
    absl::StatusOr<std::vector<Appearance>> appearances =
        tracker.Update(At(video.TimestampUs(f)), video.Detections(f));
    ASSERT_TRUE(appearances.ok()) << "frame " << f << ": "
                                  << appearances.status();
    // Outputs are appended in feed order, so outputs[k] is the k-th frame fed, which equals frame
    // k only when feeding starts at 0.
    if (outputs != nullptr) outputs->push_back(*std::move(appearances));
  }
}

// The track ids of a frame's output, in order.
std::vector<int> TrackIds(const std::vector<Appearance>& appearances) {
  std::vector<int> ids;
  // Keeps the output order, so comparing two TrackIds results also checks that the order of
  // appearances is stable.
  for (const Appearance& a : appearances) ids.push_back(a.associated_track_id());
  return ids;
}

std::set<std::string> ObjectIds(const std::vector<Appearance>& appearances) {
  // A set ignores order and duplicates; it only tells which identities a frame holds.
  std::set<std::string> ids;
  for (const Appearance& a : appearances) ids.insert(a.associated_object_id());
  return ids;
}

SyntheticVideo TwoPeople(int frames) {
  return SyntheticVideo(testing::TwoPairedPeople(frames));
}

// Detections without groups, as the shipped detector reports them: each face
// still makes one appearance with its body, so two people keep two
// identities and two tracks instead of founding entries frame after frame.
TEST(ProbabilisticTrackerTest, UngroupedFacesJoinTheirBodies) {
  SyntheticVideoOptions options;
  options.num_people = 2;
  options.num_frames = 90;
  const SyntheticVideo video(options);
  std::unique_ptr<Tracker> tracker = MakeTracker(EmbeddingConfig());
  std::vector<std::vector<Appearance>> outputs;
  Feed(*tracker, video, 0, video.num_frames(), &outputs);
  std::set<std::string> object_ids;
  std::set<int> track_ids;
  // Each frame must hold exactly two appearances of two detections each. Ids are gathered over all
  // 90 frames, so any extra entry or track would grow the sets past two.
  for (const std::vector<Appearance>& frame : outputs) {
    ASSERT_EQ(frame.size(), 2u);
    for (const Appearance& appearance : frame) {
      EXPECT_EQ(appearance.detections_size(), 2);
      object_ids.insert(appearance.associated_object_id());
      track_ids.insert(appearance.associated_track_id());
    }
  }
  EXPECT_EQ(object_ids, (std::set<std::string>{"1", "2"}));
  EXPECT_EQ(track_ids.size(), 2u);
}

TEST(ProbabilisticTrackerTest, PrecomputeModeTakesNoPixels) {
  std::unique_ptr<Tracker> tracker = MakeTracker(EmbeddingConfig());
  const SyntheticVideo video = TwoPeople(2);
  absl::StatusOr<std::vector<Appearance>> result =
      tracker->Update(At(video.TimestampUs(0)), video.Detections(0));
  ASSERT_TRUE(result.ok()) << result.status();
  // The first update, without pixels, already identifies both people as "1" and "2".
  EXPECT_EQ(ObjectIds(*result), std::set<std::string>({"1", "2"}));

  // Frames with pixels would need embeddings, which no embedder can give.
  korvel::ImageFrame pixels(ostrel::ImageFormat::GRAY8, 4, 4);
  // A 4x4 GRAY8 frame would need embeddings, so the update is refused with kFailedPrecondition.
  result = tracker->Update(At(video.TimestampUs(1)), pixels,
                           video.Detections(1));
  EXPECT_EQ(result.status().code(), absl::StatusCode::kFailedPrecondition);
  // The same timestamp is accepted afterwards, although an equal timestamp is refused in the next
  // test, so the refused frame did not advance the tracker's last timestamp.
  result = tracker->Update(At(video.TimestampUs(1)), video.Detections(1));
  ASSERT_TRUE(result.ok()) << result.status();
  EXPECT_EQ(ObjectIds(*result), std::set<std::string>({"1", "2"}));
}

TEST(ProbabilisticTrackerTest, TimestampsMustBeOrdinaryAndIncrease) {
  struct Case {
    const char* name;
    korvel::Timestamp frame;
    int64_t detection;
  };
  const SyntheticVideo video = TwoPeople(3);
  // The last frame fed before the cases is frame 1, because frames 0 and 1 are fed below.
  const int64_t last = video.TimestampUs(1);
  const Case cases[] = {
      {"max", korvel::Timestamp::Max(), korvel::Timestamp::Max().Value()},
      {"post stream", korvel::Timestamp::PostStream(),
       korvel::Timestamp::PostStream().Value()},
      {"unset", korvel::Timestamp::Unset(),
       korvel::Timestamp::Unset().Value()},
      {"negative", At(-5), -5},
      {"detection special", At(2 * kSecond),
       korvel::Timestamp::Done().Value()},
      {"detection elsewhere", At(2 * kSecond), 3 * kSecond},
      {"same as the last frame", At(last), last},
      {"before the last frame", At(last - 1), last - 1},
  };
  std::unique_ptr<Tracker> tracker = MakeTracker(EmbeddingConfig());
  Feed(*tracker, video, 0, 2);
  for (const Case& c : cases) {
    std::vector<Detection> detections = video.Detections(2);
    // Every detection gets the case's timestamp, so it can differ from the frame's own timestamp.
    for (Detection& d : detections) d.set_timestamp(c.detection);
    EXPECT_EQ(tracker->Update(c.frame, detections).status().code(),
              absl::StatusCode::kInvalidArgument)
        << c.name;
  }
  // Frame 2 still succeeds after all the refusals, showing that a refused update leaves the
  // tracker's state untouched.
  Feed(*tracker, video, 2, 3);
}

// A detection of no kind joins no appearance the identity steps take: the
// frame is tracked without it and the people keep their tracks and ids.
TEST(ProbabilisticTrackerTest, DetectionOfNoKindLeavesTheFrameTracked) {
  std::unique_ptr<Tracker> tracker = MakeTracker(EmbeddingConfig());
  const SyntheticVideo video = TwoPeople(10);
  std::vector<std::vector<Appearance>> outputs;
  Feed(*tracker, video, 0, 5, &outputs);
  std::vector<Detection> detections = video.Detections(5);
  // The added detection has only a timestamp and no kind of detection set.
  detections.emplace_back().set_timestamp(video.TimestampUs(5));
  absl::StatusOr<std::vector<Appearance>> output =
      tracker->Update(At(video.TimestampUs(5)), detections);
  ASSERT_TRUE(output.ok()) << output.status();
  outputs.push_back(*std::move(output));
  Feed(*tracker, video, 6, 10, &outputs);
  for (const std::vector<Appearance>& output : outputs) {
    // Every frame, including the one with the extra detection, must keep the first frame's track
    // ids in the same order.
    EXPECT_EQ(TrackIds(output), TrackIds(outputs.front()));
    EXPECT_EQ(ObjectIds(output), std::set<std::string>({"1", "2"}));
  }
}

// A gesture in the frame, from the first frame (which seeds the
// collection) on, and a frame with a gesture alone: the gestures are left
// out and the people are tracked as without them.
TEST(ProbabilisticTrackerTest, DetectionsOfOtherKindsAreLeftOut) {
  const SyntheticVideo video = TwoPeople(10);
  std::unique_ptr<Tracker> plain = MakeTracker(EmbeddingConfig());
  std::unique_ptr<Tracker> with_gestures = MakeTracker(EmbeddingConfig());
  for (int f = 0; f < video.num_frames(); ++f) {
    const int64_t t = video.TimestampUs(f);
    std::vector<Detection> detections = video.Detections(f);
    // The plain tracker sees the same frames without gestures and gives the expected output for
    // each frame.
    absl::StatusOr<std::vector<Appearance>> want =
        plain->Update(At(t), detections);
    ASSERT_TRUE(want.ok()) << want.status();
    Detection gesture;
    gesture.set_timestamp(t);
    Rect& box = *gesture.mutable_gesture_detection()->mutable_bounding_box();
    box.set_x_min(10);
    box.set_y_min(10);
    box.set_x_max(30);
    box.set_y_max(30);
    // At frame 5 the people are dropped, so that frame holds the gesture alone and must give no
    // appearance.
    if (f == 5) detections.clear();
    // The gesture is inserted at index size/2, which is 0 for the emptied frame 5, so it sits
    // among the people's detections rather than only at an end.
    detections.insert(detections.begin() + detections.size() / 2, gesture);
    absl::StatusOr<std::vector<Appearance>> got =
        with_gestures->Update(At(t), detections);
    ASSERT_TRUE(got.ok()) << "frame " << f << ": " << got.status();
    if (f == 5) {
      EXPECT_THAT(*got, IsEmpty());
      continue;
    }
    ASSERT_EQ(got->size(), 2) << f;
    EXPECT_EQ(ObjectIds(*got), ObjectIds(*want)) << f;
    // Even after frame 5, where only the plain tracker saw the people, the track ids and object
    // ids still match.
    EXPECT_EQ(TrackIds(*got), TrackIds(*want)) << f;
  }
}

TEST(ProbabilisticTrackerTest, TracksCloseAfterTheGapWithRealAppearancesOnly) {
  std::unique_ptr<Tracker> tracker = MakeTracker(EmbeddingConfig());
  const SyntheticVideo video = TwoPeople(10);
  Feed(*tracker, video, 0, 10);
  const int64_t last = video.TimestampUs(9);
  // Empty frames: the tracks are padded, then close once more than 2 s
  // have passed since their last appearance.
  for (int64_t t : {last + kSecond, last + 2 * kSecond}) {
    ASSERT_TRUE(tracker->Update(At(t), {}).ok());
    EXPECT_THAT(*tracker->GetCompletedTracks(), IsEmpty());
  }
  // One microsecond past 2 s exceeds the gap, so both tracks close on this update.
  ASSERT_TRUE(tracker->Update(At(last + 2 * kSecond + 1), {}).ok());
  const std::map<int, Track> tracks = *tracker->GetCompletedTracks();
  ASSERT_EQ(tracks.size(), 2);
  for (const auto& [id, track] : tracks) {
    EXPECT_EQ(track.track_id(), id);
    // Ten appearances, and end_time is the last real frame: the placeholders from the empty frames
    // are trimmed on closing.
    EXPECT_EQ(track.appearances_size(), 10);
    EXPECT_EQ(track.end_time(), last);
    for (const Appearance& a : track.appearances()) {
      EXPECT_GT(a.detections_size(), 0);
      EXPECT_EQ(a.associated_object_id(), track.associated_object_id());
    }
  }
  // GetCompletedTracks hands over the closed tracks only once; an online PostProcess with nothing
  // open still returns true.
  EXPECT_THAT(*tracker->GetCompletedTracks(), IsEmpty());
  EXPECT_EQ(*tracker->PostProcess(), true);
  EXPECT_THAT(*tracker->GetCompletedTracks(), IsEmpty());
}

// A track closed for its length goes on under its id. Taken after every
// frame, each stretch comes out on its own; taken only at the end, the
// stretches make one track with every appearance.
TEST(ProbabilisticTrackerTest, TracksClosedForTheirLengthLoseNoStretch) {
  const SyntheticVideo video = TwoPeople(30 * 25);
  // With max_track_length_s 10, each person's track closes for its length and goes on under the
  // same id.
  for (const bool take_every_frame : {true, false}) {
    std::unique_ptr<Tracker> tracker = MakeTracker(
        EmbeddingConfig("track_produce_params { max_track_length_s: 10 }"));
    std::map<int, std::vector<Track>> taken;
    for (int f = 0; f < video.num_frames(); ++f) {
      Feed(*tracker, video, f, f + 1);
      if (!take_every_frame) continue;
      const std::map<int, Track> closed = *tracker->GetCompletedTracks();
      // When tracks are taken every frame, each closed stretch is kept as a separate element under
      // its id.
      for (const auto& [id, track] : closed) taken[id].push_back(track);
    }
    ASSERT_EQ(*tracker->PostProcess(), true);
    const std::map<int, Track> closed = *tracker->GetCompletedTracks();
    for (const auto& [id, track] : closed) taken[id].push_back(track);
    ASSERT_EQ(taken.size(), 2u) << take_every_frame;
    for (const auto& [id, stretches] : taken) {
      // Three stretches when taken every frame, the last one from PostProcess. When taken only at
      // the end, one Track per id holds all stretches, since the result is a map keyed by track
      // id.
      EXPECT_EQ(stretches.size(), take_every_frame ? 3u : 1u) << id;
      int appearances = 0;
      for (const Track& track : stretches) {
        appearances += track.appearances_size();
        for (const Appearance& a : track.appearances()) {
          // Every appearance carries the start of the stretch it belongs to.
          EXPECT_EQ(a.track_start_timestamp(), track.start_time());
        }
      }
      EXPECT_EQ(appearances, video.num_frames()) << id << take_every_frame;
      EXPECT_EQ(stretches.front().start_time(), video.TimestampUs(0));
      EXPECT_EQ(stretches.back().end_time(),
                video.TimestampUs(video.num_frames() - 1));
    }
  }
}

TEST(ProbabilisticTrackerTest, PostProcessClosesOpenTracksOnline) {
  // An unknown mode builds the field as offline but tracks as online.
  for (const char* mode : {"ONLINE", "UNKNOWN_PROCESS_MODE"}) {
    std::unique_ptr<Tracker> tracker =
        MakeTracker(EmbeddingConfig(absl::StrCat("process_mode: ", mode)));
    const SyntheticVideo video = TwoPeople(5);
    Feed(*tracker, video, 0, 5);
    // The first PostProcess closes both open tracks and reports it is done.
    EXPECT_EQ(*tracker->PostProcess(), true) << mode;
    EXPECT_EQ(tracker->GetCompletedTracks()->size(), 2) << mode;
    // A second PostProcess finds nothing open, so no further tracks are completed.
    EXPECT_EQ(*tracker->PostProcess(), true) << mode;
    EXPECT_THAT(*tracker->GetCompletedTracks(), IsEmpty()) << mode;
  }
}

TEST(ProbabilisticTrackerTest, HumansAreTheObjects) {
  std::unique_ptr<Tracker> tracker = MakeTracker(EmbeddingConfig());
  const SyntheticVideo video = TwoPeople(5);
  Feed(*tracker, video, 0, 5);
  // Humans are keyed 1 and 2, the same numbers as the object ids "1" and "2" in the outputs.
  const std::map<int, Human> humans = *tracker->GetHumans();
  ASSERT_EQ(humans.size(), 2);
  EXPECT_EQ(humans.begin()->first, 1);
  EXPECT_EQ(humans.rbegin()->first, 2);
}

// Person 0 leaves after frame 29 and person 1 comes at frame 30. With room
// for one discovered identity, person 1 takes over person 0's entry; person
// 0's object is then forgotten once its track has closed and been taken,
// without waiting for GetHumans. Identities the collection holds stay.
TEST(ProbabilisticTrackerTest, ObjectsOfReplacedEntriesAreForgottenOnline) {
  struct Case {
    const char* name;
    int entries;
    bool take_tracks;
    std::vector<int> humans;
  };
  const Case cases[] = {
      {"both keep an entry", 2, true, {1, 2}},
      {"replaced, track not taken", 1, false, {1, 2}},
      {"replaced, track taken", 1, true, {2}},
  };
  SyntheticVideoOptions options;
  options.num_people = 2;
  options.num_frames = 100;
  options.pair_face_and_person = true;
  // Person 0 is absent from frame 30 to the end, and person 1 is absent for frames 0 to 29, so the
  // two are never seen together.
  options.gaps = {{.person = 0, .first_frame = 30, .num_frames = 70},
                  {.person = 1, .first_frame = 0, .num_frames = 30}};
  const SyntheticVideo video(options);
  for (const Case& c : cases) {
    std::unique_ptr<Tracker> tracker = MakeTracker(EmbeddingConfig(absl::StrCat(
        "object_collection_manager_config { max_num_discovered_entries: ",
        c.entries, " }")));
    std::vector<std::vector<Appearance>> outputs;
    int closed = 0;
    for (int f = 0; f < video.num_frames(); ++f) {
      Feed(*tracker, video, f, f + 1, &outputs);
      // Counts the closed tracks taken per frame; only person 0's track closes, because person 1's
      // track is still open at frame 99.
      if (c.take_tracks) closed += tracker->GetCompletedTracks()->size();
    }
    EXPECT_EQ(ObjectIds(outputs[29]), std::set<std::string>{"1"}) << c.name;
    EXPECT_EQ(ObjectIds(outputs[99]), std::set<std::string>{"2"}) << c.name;
    if (c.take_tracks) {
      EXPECT_EQ(closed, 1) << c.name;
    }
    const std::map<int, Human> humans = *tracker->GetHumans();
    std::vector<int> human_ids;
    for (const auto& [id, human] : humans) human_ids.push_back(id);
    // With one entry and a taken track, only human 2 remains. Keeping either a second entry or the
    // untaken track keeps human 1.
    EXPECT_EQ(human_ids, c.humans) << c.name;
  }
}

TEST(ProbabilisticTrackerTest, ShotBoundaryStartsNewTracksForKnownPeople) {
  std::unique_ptr<Tracker> tracker = MakeTracker(EmbeddingConfig());
  const SyntheticVideo video = TwoPeople(10);
  std::vector<std::vector<Appearance>> outputs;
  Feed(*tracker, video, 0, 5, &outputs);
  // The boundary is given at frame 5's timestamp, before frame 5 is fed.
  ASSERT_TRUE(tracker->ProcessShotBoundary(At(video.TimestampUs(5))).ok());
  Feed(*tracker, video, 5, 10, &outputs);
  const std::vector<int> before = TrackIds(outputs[4]);
  const std::vector<int> after = TrackIds(outputs[5]);
  ASSERT_EQ(after.size(), before.size());
  // Compares by position, relying on both frames listing the people in the same order: each person
  // has a new track id but the same object id.
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_NE(after[i], before[i]);
    EXPECT_EQ(outputs[5][i].associated_object_id(),
              outputs[4][i].associated_object_id());
  }
  // The new track ids then last to the end of the video.
  EXPECT_EQ(TrackIds(outputs[9]), after);
}

TEST(ProbabilisticTrackerTest, TrackIdsStayUniqueAcrossReset) {
  std::unique_ptr<Tracker> tracker = MakeTracker(EmbeddingConfig());
  const SyntheticVideo video = TwoPeople(5);
  std::vector<std::vector<Appearance>> first;
  Feed(*tracker, video, 0, 5, &first);
  tracker->Reset();
  // Reset drops the completed tracks but, as the checks below show, not the identities.
  EXPECT_THAT(*tracker->GetCompletedTracks(), IsEmpty());
  std::vector<std::vector<Appearance>> second;
  Feed(*tracker, video, 0, 5, &second);
  // The identities carry over; the tracks are new.
  EXPECT_EQ(ObjectIds(second.back()), ObjectIds(first.back()));
  for (int id : TrackIds(second.back())) {
    // Every track id after Reset is above every id used before it, so ids are never reused.
    for (int earlier : TrackIds(first.back())) EXPECT_GT(id, earlier);
  }
  std::set<int> held;
  const std::map<int, Human> humans = *tracker->GetHumans();
  for (const auto& [id, human] : humans) {
    for (int track : human.associated_track_ids()) {
      // A track id may belong to at most one human.
      EXPECT_TRUE(held.insert(track).second) << "track " << track;
    }
  }
}

TEST(ProbabilisticTrackerTest, GalleryPeopleKeepTheirIds) {
  // Person 0 of the video is enrolled as human 7.
  TrackerConfig config = EmbeddingConfig();
  Human& human = *config.mutable_gallery()->add_humans();
  human.set_human_id(7);
  // A gallery-enrolled face built from person 0's face signature, so person 0 is recognized as
  // human 7.
  IdentityExemplar& face = *human.mutable_exemplars()->add_gallery_enrolled_faces();
  face.set_enrollment_status(IdentityExemplar::GALLERY_ENROLLED);
  *face.mutable_detection() =
      testing::SignedFace(testing::FaceSignatureOf(testing::Direction(0)));
  std::unique_ptr<Tracker> tracker = MakeTracker(config);
  // The gallery human exists before any frame is fed.
  EXPECT_THAT(*tracker->GetHumans(), ElementsAre(Pair(7, _)));

  const SyntheticVideo video = TwoPeople(5);
  std::vector<std::vector<Appearance>> outputs;
  Feed(*tracker, video, 0, 5, &outputs);
  for (const std::vector<Appearance>& output : outputs) {
    ASSERT_EQ(output.size(), 2);
    // Person 0's face has the smaller x_min, which tells which appearance is person 0.
    const bool person_0_first =
        output[0].detections(0).face_detection().bounding_box().x_min() <
        output[1].detections(0).face_detection().bounding_box().x_min();
    EXPECT_EQ(output[person_0_first ? 0 : 1].associated_object_id(), "7");
    // The discovered person gets id 8, the number after the gallery's 7.
    EXPECT_EQ(output[person_0_first ? 1 : 0].associated_object_id(), "8");
  }
  EXPECT_THAT(*tracker->GetHumans(), ElementsAre(Pair(7, _), Pair(8, _)));
  // A clone knows the gallery only.
  EXPECT_THAT(*(*tracker->Clone())->GetHumans(), ElementsAre(Pair(7, _)));
}

TEST(ProbabilisticTrackerTest, CloneStartsFromTheConfiguration) {
  std::unique_ptr<Tracker> tracker = MakeTracker(EmbeddingConfig());
  const SyntheticVideo video = TwoPeople(5);
  Feed(*tracker, video, 0, 5);
  std::unique_ptr<Tracker> clone = *tracker->Clone();
  // The clone holds none of the tracker's discovered humans or tracks.
  EXPECT_THAT(*clone->GetHumans(), IsEmpty());
  EXPECT_EQ(*clone->PostProcess(), true);
  EXPECT_THAT(*clone->GetCompletedTracks(), IsEmpty());
  // The clone numbers its own tracks from 1.
  std::vector<std::vector<Appearance>> outputs;
  Feed(*clone, video, 0, 1, &outputs);
  // The clone numbers its own tracks from 1, not from the original's counter.
  EXPECT_THAT(TrackIds(outputs[0]), UnorderedElementsAre(1, 2));
}

TEST(ProbabilisticTrackerTest, OfflineSegmentsAreSettledAtTheEnd) {
  // The collection has room for two people: the third stays unidentified.
  std::unique_ptr<Tracker> tracker = MakeTracker(EmbeddingConfig(
      "process_mode: OFFLINE object_collection_manager_config { "
      "max_num_discovered_entries: 2 allow_entry_replace: false }"));
  // PostProcess before any frame reports done at once.
  EXPECT_EQ(*tracker->PostProcess(), true);  // no frame at all

  SyntheticVideoOptions options;
  options.num_people = 3;
  options.num_frames = 10;
  options.pair_face_and_person = true;
  const SyntheticVideo first(options);
  // The second video starts 3 s after the first one's last frame.
  options.start_us = first.TimestampUs(9) + 3 * kSecond;
  const SyntheticVideo second(options);
  Feed(*tracker, first, 0, 10);
  Feed(*tracker, second, 0, 10);
  // Offline, tracks come only from post-processing, one segment per call.
  EXPECT_THAT(*tracker->GetCompletedTracks(), IsEmpty());
  // Two segments: the first call settles one segment and reports false, and the second call
  // settles the other and reports true.
  EXPECT_EQ(*tracker->PostProcess(), false);
  EXPECT_EQ(*tracker->PostProcess(), true);
  const std::map<int, Track> tracks = *tracker->GetCompletedTracks();
  std::vector<int> ids;
  for (const auto& [id, track] : tracks) ids.push_back(id);
  // Ids 1 to 4 belong to the two identified people's tracks in the two segments. The third
  // person's track in each segment is numbered down from the dummy id.
  EXPECT_THAT(ids, UnorderedElementsAre(1, 2, 3, 4, GetDummyTrackId(),
                                        GetDummyTrackId() - 1));
  // Both segments' tracks reach the objects, though none was taken between
  // the calls and the unidentified track holds the largest id.
  const std::map<int, Human> humans = *tracker->GetHumans();
  ASSERT_EQ(humans.size(), 2);
  for (const auto& [id, human] : humans) {
    EXPECT_EQ(human.associated_track_ids_size(), 2) << "human " << id;
  }
  // Finished: a caller that asks again is told there is nothing left.
  for (int call = 0; call < 2; ++call) {
    absl::StatusOr<bool> done = tracker->PostProcess();
    ASSERT_TRUE(done.ok()) << done.status();
    EXPECT_TRUE(*done) << call;
  }
  EXPECT_THAT(*tracker->GetCompletedTracks(), IsEmpty());
  EXPECT_EQ(tracker->GetHumans()->size(), 2);
}

TEST(ProbabilisticTrackerTest, OfflineSegmentsCloseAtSaveIntervalsAndShots) {
  struct Case {
    const char* settings;
    int shot_frame;  // -1: none
    int segments;
  };
  // Ten frames 1/30 s apart; the last segment is saved by PostProcess.
  const Case cases[] = {
      {"", -1, 1},
      {"", 4, 2},
      {"crf_save_interval_secs: 0.1", -1, 4},
  };
  const SyntheticVideo video = TwoPeople(10);
  for (const Case& c : cases) {
    std::unique_ptr<Tracker> tracker = MakeTracker(
        EmbeddingConfig(absl::StrCat("process_mode: OFFLINE ", c.settings)));
    for (int f = 0; f < 10; ++f) {
      if (f == c.shot_frame) {
        ASSERT_TRUE(tracker->ProcessShotBoundary(At(video.TimestampUs(f))).ok());
      }
      Feed(*tracker, video, f, f + 1);
    }
    // Counts PostProcess calls up to and including the one that returns true; the cap of 20 ends
    // the loop if it never does.
    int calls = 1;
    while (calls < 20 && !*tracker->PostProcess()) ++calls;
    EXPECT_EQ(calls, c.segments) << c.settings << " shot " << c.shot_frame;
    // Two tracks, one per person, come from each segment, and they accumulate because none are
    // taken between the calls.
    EXPECT_EQ(tracker->GetCompletedTracks()->size(), 2 * c.segments);
  }
}

// Offline segments under a directory, on a file system kept in memory.
class OfflineDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The in-memory factory serves only paths under "/mem". TearDown clears it, so no test sees
    // another test's files.
    file_testing::RegisterPrefixFileFactory("/mem", &files_);
    files_.AddDir("/mem");
  }
  void TearDown() override { file_testing::ClearFileFactories(); }

  TrackerConfig Offline(const std::string& directory) {
    return PtConfig(absl::StrCat("process_mode: OFFLINE offline_temp_directory: '",
                                 directory, "'"));
  }

  file_testing::InMemoryFileFactory files_;
};

// A tracker deletes the directory it created when it is destroyed; a clone does not, and neither
// does a tracker whose directory already existed with the user's files in it.
TEST_F(OfflineDirectoryTest, OnlyTheCreatorDeletesTheDirectory) {
  {
    std::unique_ptr<Tracker> tracker = MakeTracker(Offline("/mem/segments"));
    EXPECT_TRUE(files_.Exists("/mem/segments"));
    std::unique_ptr<Tracker> clone = *tracker->Clone();
    clone.reset();
    EXPECT_TRUE(files_.Exists("/mem/segments"));
  }
  EXPECT_FALSE(files_.Exists("/mem/segments"));

  files_.AddDir("/mem/user");
  files_.AddFile("/mem/user/photo.jpg");
  // /mem/user exists before creation, so the tracker did not create it and must leave its contents
  // in place.
  MakeTracker(Offline("/mem/user")).reset();
  EXPECT_TRUE(files_.Exists("/mem/user/photo.jpg"));
}

TEST_F(OfflineDirectoryTest, SegmentsCannotBeWrittenToFiles) {
  std::unique_ptr<Tracker> tracker = MakeTracker(PtConfig(
      "precompute_mode: true process_mode: OFFLINE "
      "offline_temp_directory: '/mem/segments'"));
  const SyntheticVideo video = TwoPeople(3);
  Feed(*tracker, video, 0, 3);
  // Creation and Update succeed; the refusal to write segments to files only surfaces from
  // PostProcess.
  absl::StatusOr<bool> done = tracker->PostProcess();
  EXPECT_EQ(done.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_THAT(done.status().message(),
              HasSubstr("Write to file not supported for portable modules."));
}

}  // namespace
}  // namespace quillon
