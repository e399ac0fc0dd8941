// The identity tracker driven by the tracker calculator in a graph, on
// synthetic videos of people side by side.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "gmock/gmock.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "korvel/framework/calculator_framework.h"
#include "korvel/framework/calculator_graph.h"
#include "korvel/framework/tool/status_util.h"
#include "research/quillon/framework/track/testing/synthetic_video.h"
#include "research/quillon/framework/track/tracker_factory.h"
#include "util/task/status_macros.h"

namespace quillon {
namespace {

using ::quillon::testing::SyntheticVideo;
using ::quillon::testing::SyntheticVideoOptions;
using ::quillon::testing::TwoPairedPeople;

// Emits the "VIDEO" side packet's detections, one frame per call.
class SyntheticVideoSourceCalculator : public korvel::CalculatorBase {
 public:
  // A source with no input streams: the framework keeps calling Process until it returns the stop
  // status.
  static absl::Status GetContract(korvel::CalculatorContract* cc) {
    cc->InputSidePackets().Tag("VIDEO").Set<SyntheticVideo>();
    cc->Outputs().Tag("DETECTIONS").Set<std::vector<Detection>>();
    return absl::OkStatus();
  }
  absl::Status Process(korvel::CalculatorContext* cc) override {
    const auto& video = cc->InputSidePackets().Tag("VIDEO").Get<SyntheticVideo>();
    // Ends the stream once all frames are sent; the tracker calculator downstream then sees the
    // stream close.
    if (next_ >= video.num_frames()) return korvel::tool::StatusStop();
    // Each frame's packet carries the video's microsecond timestamp. Frames go out in order, so
    // the tracker receives the increasing timestamps it requires.
    cc->Outputs().Tag("DETECTIONS").AddPacket(
        korvel::MakePacket<std::vector<Detection>>(video.Detections(next_))
            .At(korvel::Timestamp(video.TimestampUs(next_))));
    ++next_;
    return absl::OkStatus();
  }

 private:
  // Index of the next frame to emit; it belongs to this calculator instance, so every graph run
  // starts at frame 0.
  int next_ = 0;
};
REGISTER_CALCULATOR(::quillon::SyntheticVideoSourceCalculator);

// What the tracker calculator emitted.
struct GraphOutputs {
  // Per frame, in order.
  std::vector<std::vector<Appearance>> frames;
  // Appended in the order the packets arrive, so the gap test can expect the track closed by the
  // gap to come first.
  std::vector<Track> tracks;
  // Overwritten by each packet, so only the last humans map the calculator emits is kept.
  std::map<int, Human> humans;
};

// The configuration under test: identities from the face templates the
// detections carry (precompute mode), no pixels.
TrackerConfig EmbeddingTrackerConfig() {
  // Only precompute mode and the embedder are set; everything else reads its default, including
  // the 2 s temporal gap the gap tests rely on. A parse failure stops the test binary through
  // CHECK.
  TrackerConfig config;
  CHECK(google::protobuf::TextFormat::ParseFromString(
      R"pb(pt_config {
             precompute_mode: true
             identity_embedder_config { facenet_mobile_embedder_config {} }
           })pb",
      &config));
  return config;
}

absl::StatusOr<GraphOutputs> RunTracker(const SyntheticVideoOptions& options,
                               const TrackerConfig& tracker_config) {
  ostrel::CalculatorGraphConfig config;
  CHECK(google::protobuf::TextFormat::ParseFromString(
      R"pb(
        input_side_packet: "video"
        input_side_packet: "tracker"
        node {
          calculator: "quillon.SyntheticVideoSourceCalculator"
          input_side_packet: "VIDEO:video"
          output_stream: "DETECTIONS:detections"
        }
        node {
          calculator: "quillon.TrackerCalculator"
          input_side_packet: "TRACKER:tracker"
          input_stream: "DETECTIONS:detections"
          output_stream: "APPEARANCES_CONST:appearances"
          output_stream: "TRACKS_CONST:tracks"
          output_stream: "HUMANS_CONST:humans"
        }
        output_stream: "appearances"
        output_stream: "tracks"
        output_stream: "humans"
      )pb",
      &config));
  // The tracker is built here so that a configuration error comes back as a status. Releasing it
  // into the side packet hands ownership to the graph.
  ASSIGN_OR_RETURN(std::unique_ptr<Tracker> tracker,
                   CreateTracker(tracker_config));
  korvel::CalculatorGraph graph;
  RETURN_IF_ERROR(graph.Initialize(
      config,
      {{"video", korvel::MakePacket<SyntheticVideo>(options)},
       {"tracker", korvel::AdoptAsUniquePtr<Tracker>(tracker.release())}}));
  // The observers may run on graph threads; the mutex guards `run` against them and against the
  // final read.
  absl::Mutex mutex;
  GraphOutputs run;
  RETURN_IF_ERROR(graph.ObserveOutputStream(
      "appearances", [&](const korvel::Packet& packet) {
        absl::MutexLock lock(&mutex);
        run.frames.push_back(packet.Get<std::vector<Appearance>>());
        return absl::OkStatus();
      }));
  RETURN_IF_ERROR(graph.ObserveOutputStream(
      "tracks", [&](const korvel::Packet& packet) {
        absl::MutexLock lock(&mutex);
        for (const auto& [id, track] : packet.Get<std::map<int, Track>>()) {
          run.tracks.push_back(track);
        }
        return absl::OkStatus();
      }));
  RETURN_IF_ERROR(graph.ObserveOutputStream(
      "humans", [&](const korvel::Packet& packet) {
        absl::MutexLock lock(&mutex);
        run.humans = packet.Get<std::map<int, Human>>();
        return absl::OkStatus();
      }));
  RETURN_IF_ERROR(graph.Run());
  // Run returns once the graph has finished; taking the lock orders the copy after the observers'
  // last writes.
  absl::MutexLock lock(&mutex);
  return run;
}

// The person (column) an appearance shows, from its first box.
int PersonOf(const Appearance& appearance, const SyntheticVideo& video) {
  // Uses the first detection only, and prefers the face box when there is one.
  const Detection& detection = appearance.detections(0);
  const Rect& box = detection.has_face_detection()
                        ? detection.face_detection().bounding_box()
                        : detection.person_detection().bounding_box();
  // Maps the box's horizontal centre to a column of equal width. With two people, a centre at
  // three quarters of kWidth gives 0.75 × 2 = 1.5, which truncates to person 1.
  return (box.x_min() + box.x_max()) / 2 * video.num_people() /
         SyntheticVideo::kWidth;
}

// Per person, the (object id, track id) pairs its appearances carried.
std::map<int, std::set<std::pair<std::string, int>>> IdsPerPerson(
    const std::vector<std::vector<Appearance>>& frames,
    const SyntheticVideo& video, int first_frame, int end_frame) {
  std::map<int, std::set<std::pair<std::string, int>>> ids;
  // `end_frame` is exclusive. A person whose set has size 1 carried the same object id and track
  // id throughout the range.
  for (int f = first_frame; f < end_frame; ++f) {
    for (const Appearance& appearance : frames[f]) {
      ids[PersonOf(appearance, video)].emplace(
          appearance.associated_object_id(),
          appearance.associated_track_id());
    }
  }
  return ids;
}

// Five seconds; person 1 is away for the three in the middle.
SyntheticVideoOptions PersonAwayForThreeSeconds() {
  // 150 frames over five seconds is 30 frames a second.
  SyntheticVideoOptions options = TwoPairedPeople(150);
  // Person 1 is absent from frames 30 to 119 and returns at frame 120. Three seconds away exceeds
  // the 2 s default gap, so their first track is closed.
  options.gaps = {{.person = 1, .first_frame = 30, .num_frames = 90}};
  return options;
}

TEST(ProbabilisticTrackerGraphTest, TwoPeopleKeepTheirIdsThroughAVideo) {
  const SyntheticVideo video(TwoPairedPeople(30));
  absl::StatusOr<GraphOutputs> run =
      RunTracker(TwoPairedPeople(30), EmbeddingTrackerConfig());
  ASSERT_TRUE(run.ok()) << run.status();
  ASSERT_EQ(run->frames.size(), 30);

  const auto ids = IdsPerPerson(run->frames, video, 0, 30);
  ASSERT_EQ(ids.size(), 2);
  ASSERT_EQ(ids.at(0).size(), 1) << "person 0 changed ids";
  ASSERT_EQ(ids.at(1).size(), 1) << "person 1 changed ids";
  const auto [object_0, track_0] = *ids.at(0).begin();
  const auto [object_1, track_1] = *ids.at(1).begin();
  // The two people get the two object ids "1" and "2", one each, in either order.
  EXPECT_EQ((std::set<std::string>{object_0, object_1}),
            (std::set<std::string>{"1", "2"}));
  EXPECT_NE(track_0, track_1);
  EXPECT_EQ(run->humans.size(), 2);
}

TEST(ProbabilisticTrackerGraphTest, ClosedTracksHoldOnlyRealAppearances) {
  const SyntheticVideo video(PersonAwayForThreeSeconds());
  absl::StatusOr<GraphOutputs> run =
      RunTracker(PersonAwayForThreeSeconds(), EmbeddingTrackerConfig());
  ASSERT_TRUE(run.ok()) << run.status();
  // Person 1's first track, closed by the gap, then the two open at the end.
  ASSERT_EQ(run->tracks.size(), 3);
  // The closed track ends at frame 29, person 1's last frame before the gap, and holds one
  // appearance for each of frames 0 to 29.
  EXPECT_EQ(run->tracks[0].end_time(), video.TimestampUs(29));
  EXPECT_EQ(run->tracks[0].appearances_size(), 30);
  for (const Track& track : run->tracks) {
    for (const Appearance& appearance : track.appearances()) {
      // Every appearance in a returned track must carry a detection and lie no later than its
      // track's end.
      EXPECT_GT(appearance.detections_size(), 0)
          << "track " << track.track_id() << " at " << appearance.timestamp();
      EXPECT_LE(appearance.timestamp(), track.end_time());
    }
  }
}

TEST(ProbabilisticTrackerGraphTest, ReturningPersonGetsNewTrackSameObject) {
  const SyntheticVideo video(PersonAwayForThreeSeconds());
  absl::StatusOr<GraphOutputs> run =
      RunTracker(PersonAwayForThreeSeconds(), EmbeddingTrackerConfig());
  ASSERT_TRUE(run.ok()) << run.status();
  ASSERT_EQ(run->frames.size(), 150);

  const auto before = IdsPerPerson(run->frames, video, 0, 30);
  const auto after = IdsPerPerson(run->frames, video, 120, 150);
  ASSERT_EQ(before.at(1).size(), 1);
  ASSERT_EQ(after.at(1).size(), 1);
  const auto [object_before, track_before] = *before.at(1).begin();
  const auto [object_after, track_after] = *after.at(1).begin();
  // The returning person is recognised as the same object, but their appearances after the gap
  // belong to a new track.
  EXPECT_EQ(object_after, object_before);
  EXPECT_NE(track_after, track_before);
  // The person who stayed keeps one track.
  EXPECT_EQ(IdsPerPerson(run->frames, video, 0, 150).at(0).size(), 1);
}

}  // namespace
}  // namespace quillon
