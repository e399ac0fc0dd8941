/*
 * Tests that run TrackerCalculator in a real graph. A scripted source emits detections, shot flags
 * and frames from a global script. A RecordingTracker logs each call and completes tracks in a
 * predictable way. RunTracker builds the graph text, observes the chosen outputs and turns each
 * packet into a short description keyed by tag and timestamp. The script, call log and packet
 * lists are globals guarded by script_mutex, because the source and tracker run on graph threads;
 * RunTracker resets them before each run.
 */
#include "research/quillon/framework/ostrel/pipeline/tracker_calculator.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "gmock/gmock.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "korvel/framework/calculator_framework.h"
#include "korvel/framework/calculator_graph.h"
#include "korvel/framework/formats/image_frame.h"
#include "korvel/framework/tool/status_util.h"
#include "util/task/status_macros.h"

namespace quillon {
namespace {

using ::korvel::Timestamp;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// One step of the scripted input: detections (or none), a shot flag and
// whether a frame comes at this timestamp.
struct Frame {
  int64_t timestamp;
  // A step with -1 and a shot emits only the shot flag.
  int detections;  // -1: no "DETECTIONS" packet at this timestamp
  bool shot = false;
  bool image = false;
};

// Guards Script, Calls, OwnedUpdates, keep_emitted and Kept.
absl::Mutex script_mutex;
std::vector<Frame>& Script() {
  // Heap statics that are never destroyed, so they outlive every graph thread.
  static auto* script = new std::vector<Frame>;
  return *script;
}
std::vector<std::string>& Calls() {
  static auto* calls = new std::vector<std::string>;
  return *calls;
}
void RecordCall(std::string call) {
  absl::MutexLock lock(&script_mutex);
  Calls().push_back(std::move(call));
}
// The timestamps of the updates handed owned detections.
std::vector<int64_t>& OwnedUpdates() {
  static auto* owned = new std::vector<int64_t>;
  return *owned;
}
// Whether the source keeps a hold of every detections packet it emits, and
// the packets kept.
bool keep_emitted = false;
std::vector<korvel::Packet>& Kept() {
  static auto* kept = new std::vector<korvel::Packet>;
  return *kept;
}

// Emits the script: "DETECTIONS" (and "SHOTS" for shot boundaries, "FRAMES"
// for the steps with a frame).
class ScriptSourceCalculator : public korvel::CalculatorBase {
 public:
  static absl::Status GetContract(korvel::CalculatorContract* cc) {
    cc->Outputs().Tag("DETECTIONS").Set<std::vector<Detection>>();
    cc->Outputs().Tag("SHOTS").Set<bool>();
    cc->Outputs().Tag("FRAMES").Set<korvel::ImageFrame>();
    return absl::OkStatus();
  }
  absl::Status Process(korvel::CalculatorContext* cc) override {
    Frame frame;
    {
      absl::MutexLock lock(&script_mutex);
      // Stopping once the script is used up closes the graph's inputs, which makes the tracker
      // node run Close.
      if (next_ >= Script().size()) return korvel::tool::StatusStop();
      frame = Script()[next_++];
    }
    const Timestamp t(frame.timestamp);
    if (frame.detections >= 0) {
      // Holds `detections` default-constructed detections, so the count is all the tracker sees.
      korvel::Packet packet =
          korvel::MakePacket<std::vector<Detection>>(frame.detections).At(t);
      {
        absl::MutexLock lock(&script_mutex);
        // The kept copy shares the payload, so the tracker node finds it shared and must use the
        // const-reference Update.
        if (keep_emitted) Kept().push_back(packet);
      }
      cc->Outputs().Tag("DETECTIONS").AddPacket(std::move(packet));
    }
    // Every stream's bound moves past t even without a packet, so the tracker node can process a
    // timestamp where some inputs are empty instead of waiting.
    cc->Outputs()
        .Tag("DETECTIONS")
        .SetNextTimestampBound(t.NextAllowedInStream());
    if (frame.shot) {
      cc->Outputs().Tag("SHOTS").AddPacket(
          korvel::MakePacket<bool>(true).At(t));
    }
    cc->Outputs().Tag("SHOTS").SetNextTimestampBound(t.NextAllowedInStream());
    if (frame.image) {
      // A small blank image; the tracker only logs that one arrived.
      cc->Outputs().Tag("FRAMES").Add(
          new korvel::ImageFrame(ostrel::ImageFormat::GRAY8, 4, 4), t);
    }
    cc->Outputs().Tag("FRAMES").SetNextTimestampBound(t.NextAllowedInStream());
    return absl::OkStatus();
  }

 private:
  size_t next_ = 0;
};
REGISTER_CALCULATOR(::quillon::ScriptSourceCalculator);

// Logs every call. Each frame with two or more detections completes one
// track (id = its detection count); PostProcess completes track 99.
class RecordingTracker : public Tracker {
 public:
  // A non-OK update_error makes every Update return it.
  explicit RecordingTracker(bool humans, absl::Status update_error)
      : humans_(humans), update_error_(std::move(update_error)) {}

  void Reset() override { RecordCall("Reset"); }
  absl::StatusOr<std::unique_ptr<Tracker>> Clone() const override {
    RecordCall("Clone");
    return std::make_unique<RecordingTracker>(humans_, update_error_);
  }
  absl::StatusOr<std::vector<Appearance>> Update(
      Timestamp timestamp, const std::vector<Detection>& detections) override {
    RecordCall(absl::StrCat("Update@", timestamp.Value()));
    if (!update_error_.ok()) return update_error_;
    if (detections.size() >= 2) {
      // Track ids equal the detection count, e.g. a frame with 3 detections completes track 3.
      completed_[detections.size()].set_track_id(detections.size());
    }
    return std::vector<Appearance>(detections.size());
  }
  // Takes the detections away from the caller.
  absl::StatusOr<std::vector<Appearance>> Update(
      Timestamp timestamp, std::vector<Detection>&& detections) override {
    {
      absl::MutexLock lock(&script_mutex);
      OwnedUpdates().push_back(timestamp.Value());
    }
    // Moving out leaves the caller's vector moved-from, so this overload really takes the
    // detections.
    const std::vector<Detection> taken = std::move(detections);
    return Update(timestamp, taken);
  }
  absl::StatusOr<std::vector<Appearance>> Update(
      Timestamp timestamp, const korvel::ImageFrame&,
      const std::vector<Detection>& detections) override {
    RecordCall(absl::StrCat("Image@", timestamp.Value()));
    // Logs and delegates, so a frame step shows up as "Image@t" followed by "Update@t".
    return Update(timestamp, detections);
  }
  absl::StatusOr<std::map<int, Track>> GetCompletedTracks() override {
    RecordCall("GetCompletedTracks");
    // Emptying the map reports each completed track only once.
    return std::exchange(completed_, {});
  }
  absl::StatusOr<std::map<int, Human>> GetHumans() override {
    if (!humans_) return Tracker::GetHumans();
    return std::map<int, Human>{{7, Human()}};
  }
  absl::Status ProcessShotBoundary(Timestamp timestamp) override {
    RecordCall(absl::StrCat("Shot@", timestamp.Value()));
    return absl::OkStatus();
  }
  absl::StatusOr<bool> PostProcess() override {
    RecordCall("PostProcess");
    // Always returns true, so Close runs exactly one post-processing round.
    completed_[99].set_track_id(99);
    return true;
  }

 private:
  const bool humans_;
  const absl::Status update_error_;
  std::map<int, Track> completed_;
};

struct Outputs {
  // Descriptions keyed by output tag, each with its packet's timestamp.
  std::map<std::string, std::vector<std::pair<int64_t, std::string>>> packets;
};

// Describes a packet of the tracker calculator's outputs.
std::string Describe(const korvel::Packet& packet) {
  // Checks appearances, then tracks by value, then owned tracks, then humans by value; any other
  // type is described by its type name.
  if (packet.ValidateAsType<std::vector<Appearance>>().ok()) {
    return absl::StrCat(packet.Get<std::vector<Appearance>>().size(),
                        " appearances");
  }
  auto tracks = [](const std::map<int, Track>& map) {
    std::string ids = "tracks";
    for (const auto& [id, track] : map) absl::StrAppend(&ids, " ", id);
    return ids;
  };
  if (packet.ValidateAsType<std::map<int, Track>>().ok()) {
    return tracks(packet.Get<std::map<int, Track>>());
  }
  if (packet.ValidateAsType<std::unique_ptr<std::map<int, Track>>>().ok()) {
    return tracks(*packet.Get<std::unique_ptr<std::map<int, Track>>>());
  }
  if (packet.ValidateAsType<std::map<int, Human>>().ok()) {
    return absl::StrCat(packet.Get<std::map<int, Human>>().size(), " humans");
  }
  return packet.DebugTypeName();
}

// Runs the script through a tracker node with the given output tags and
// options; "FRAMES" is connected when a step of the script has a frame.
// Returns the run's status.
absl::Status RunTracker(const std::vector<Frame>& script,
                        const std::vector<std::string>& outputs,
                        const std::string& options, bool humans,
                        absl::Status update_error, Outputs* result) {
  {
    absl::MutexLock lock(&script_mutex);
    Script() = script;
    Calls().clear();
    OwnedUpdates().clear();
    Kept().clear();
  }
  std::string text = R"pb(
    input_side_packet: "tracker"
    node {
      calculator: "quillon.ScriptSourceCalculator"
      output_stream: "DETECTIONS:detections"
      output_stream: "SHOTS:shots"
      output_stream: "FRAMES:frames"
    }
    node { calculator: "quillon.TrackerCalculator"
           input_side_packet: "TRACKER:tracker"
           input_stream: "DETECTIONS:detections"
           input_stream: "SHOTS_BOOLEAN:shots"
  )pb";
  // FRAMES is connected only when needed, so the other tests run with that input absent.
  if (std::any_of(script.begin(), script.end(),
                  [](const Frame& frame) { return frame.image; })) {
    absl::StrAppend(&text, "input_stream: \"FRAMES:frames\"\n");
  }
  for (const std::string& output : outputs) {
    // Each tag is bound to its lowercased stream name, e.g. "TRACKS_CONST:tracks_const".
    absl::StrAppend(&text, "output_stream: \"", output, ":",
                    absl::AsciiStrToLower(output), "\"\n");
  }
  // The options text goes inside the tracker node, before its closing brace.
  absl::StrAppend(&text, options, "}\n");
  // The streams are also declared as graph outputs so they can be observed.
  for (const std::string& output : outputs) {
    absl::StrAppend(&text, "output_stream: \"", absl::AsciiStrToLower(output),
                    "\"\n");
  }
  ostrel::CalculatorGraphConfig config;
  // EXPECT rather than ASSERT because this function returns a status.
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &config))
      << text;
  korvel::CalculatorGraph graph;
  // The side packet holds a unique_ptr<Tracker>, the type FillExpectations requires.
  RETURN_IF_ERROR(graph.Initialize(
      config, {{"tracker", korvel::AdoptAsUniquePtr<Tracker>(
                               new RecordingTracker(humans, update_error))}}));
  for (const std::string& output : outputs) {
    RETURN_IF_ERROR(graph.ObserveOutputStream(
        absl::AsciiStrToLower(output),
        [result, output](const korvel::Packet& packet) {
          result->packets[output].emplace_back(packet.Timestamp().Value(),
                                               Describe(packet));
          return absl::OkStatus();
        }));
  }
  // Contract failures also come back through this status, which ContractRules relies on.
  return graph.Run();
}

std::vector<std::string> CallsMade() {
  absl::MutexLock lock(&script_mutex);
  return Calls();
}

using Emitted = std::vector<std::pair<int64_t, std::string>>;

TEST(TrackerCalculatorTest, ContractRules) {
  struct Case {
    std::vector<std::string> outputs;
    const char* failure;  // empty: accepted
  };
  const Case cases[] = {
      {{"APPEARANCES_CONST"}, ""},
      {{"APPEARANCES"}, ""},
      {{"TRACKS"}, ""},
      {{"HUMANS"},
       "(outputs->HasTag(kTracksTag) ^ outputs->HasTag(kTracksConstTag)) || "
       "(outputs->HasTag(kAppearancesTag) ^ "
       "outputs->HasTag(kAppearancesConstTag))"},
      {{"APPEARANCES", "TRACKS", "TRACKS_CONST"},
       "!(outputs->HasTag(kTracksTag) && outputs->HasTag(kTracksConstTag))"},
      {{"TRACKS", "APPEARANCES", "APPEARANCES_CONST"},
       "!(outputs->HasTag(kAppearancesTag) && "
       "outputs->HasTag(kAppearancesConstTag))"},
      {{"TRACKS", "HUMANS", "HUMANS_CONST"},
       "!(outputs->HasTag(kHumansTag) && outputs->HasTag(kHumansConstTag))"},
  };
  for (const Case& c : cases) {
    Outputs result;
    const absl::Status status =
        RunTracker({}, c.outputs, "", false, absl::OkStatus(), &result);
    if (*c.failure == '\0') {
      EXPECT_TRUE(status.ok()) << status;
    } else {
      EXPECT_THAT(std::string(status.message()), HasSubstr(c.failure));
    }
  }
}

TEST(TrackerCalculatorTest, ShippedNodeEmitsOneAppearanceVectorPerFrame) {
  Outputs result;
  // Steps at 10, 20 and 30 carry 1, 3 and 0 detections.
  ASSERT_TRUE(RunTracker({{10, 1}, {20, 3}, {30, 0}}, {"APPEARANCES_CONST"}, "",
                         false, absl::OkStatus(), &result)
                  .ok());
  EXPECT_EQ(result.packets["APPEARANCES_CONST"],
            (Emitted{{10, "1 appearances"},
                     {20, "3 appearances"},
                     {30, "0 appearances"}}));
  // One clone of the side packet's tracker, drained after every frame and
  // at the end.
  EXPECT_THAT(
      CallsMade(),
      ElementsAre("Clone", "Update@10", "GetCompletedTracks", "Update@20",
                  "GetCompletedTracks", "Update@30", "GetCompletedTracks",
                  "PostProcess", "GetCompletedTracks"));
}

TEST(TrackerCalculatorTest, TakesTheDetectionsOnlyWhenNobodyElseHoldsThem) {
  // Runs once with the source keeping no copy of its packets and once keeping one.
  for (const bool held : {false, true}) {
    {
      absl::MutexLock lock(&script_mutex);
      keep_emitted = held;
    }
    Outputs result;
    ASSERT_TRUE(RunTracker({{10, 1}, {20, 3}}, {"APPEARANCES_CONST"}, "", false,
                           absl::OkStatus(), &result)
                    .ok());
    EXPECT_EQ(result.packets["APPEARANCES_CONST"],
              (Emitted{{10, "1 appearances"}, {20, "3 appearances"}}))
        << held;
    absl::MutexLock lock(&script_mutex);
    keep_emitted = false;
    if (!held) {
      // Nothing else held the packets, so both updates took the detections.
      EXPECT_THAT(OwnedUpdates(), ElementsAre(10, 20));
      continue;
    }
    // The shared packets went through the const-reference Update and still hold all 1 and 3
    // detections.
    EXPECT_THAT(OwnedUpdates(), IsEmpty());
    ASSERT_EQ(Kept().size(), 2u);
    EXPECT_EQ(Kept()[0].Get<std::vector<Detection>>().size(), 1u);
    EXPECT_EQ(Kept()[1].Get<std::vector<Detection>>().size(), 3u);
  }
}

TEST(TrackerCalculatorTest, ShotBoundaryWithoutDetectionsEmitsNothing) {
  Outputs result;
  // Step 20 has only a shot, so Process returns after ProcessShotBoundary and emits no second
  // appearances packet.
  ASSERT_TRUE(RunTracker({{10, 1}, {20, -1, true}}, {"APPEARANCES"}, "", false,
                         absl::OkStatus(), &result)
                  .ok());
  EXPECT_EQ(result.packets["APPEARANCES"].size(), 1u);
  EXPECT_THAT(CallsMade(), ::testing::Contains("Shot@20"));
}

TEST(TrackerCalculatorTest, DetectionsWithoutAFrameAreTrackedWithoutIt) {
  Outputs result;
  // Only step 2 has a frame; at step 1 FRAMES is connected but empty, so Update runs without the
  // image.
  ASSERT_TRUE(RunTracker({{1, 1}, {2, 2, false, true}}, {"APPEARANCES_CONST"},
                         "", false, absl::OkStatus(), &result)
                  .ok());
  EXPECT_EQ(result.packets["APPEARANCES_CONST"],
            (Emitted{{1, "1 appearances"}, {2, "2 appearances"}}));
  EXPECT_THAT(CallsMade(),
              ElementsAre("Clone", "Update@1", "GetCompletedTracks", "Image@2",
                          "Update@2", "GetCompletedTracks", "PostProcess",
                          "GetCompletedTracks"));
}

TEST(TrackerCalculatorTest, TracksAsAvailable) {
  Outputs result;
  // Only step 20 (2 detections) completes a track, emitted at 20; Close's round at 30 + 1 = 31
  // adds track 99.
  ASSERT_TRUE(RunTracker({{10, 1}, {20, 2}, {30, 1}}, {"TRACKS_CONST"}, "",
                         false, absl::OkStatus(), &result)
                  .ok());
  // No packet for frames that complete nothing; the rest at the end, one
  // after the last frame.
  EXPECT_EQ(result.packets["TRACKS_CONST"],
            (Emitted{{20, "tracks 2"}, {31, "tracks 99"}}));
}

TEST(TrackerCalculatorTest, TracksAtEndComeInOnePacket) {
  const std::string at_end = R"pb(
    options {
      [quillon.TrackerCalculatorOptions.ext] { output_mode: OUTPUT_AT_END }
    })pb";
  Outputs result;
  // Tracks 2 and 3 wait in the tracker until Close, where PostProcess adds 99 and all three leave
  // in one post-stream packet.
  ASSERT_TRUE(RunTracker({{10, 2}, {20, 3}}, {"TRACKS"}, at_end, false,
                         absl::OkStatus(), &result)
                  .ok());
  EXPECT_EQ(result.packets["TRACKS"],
            (Emitted{{Timestamp::PostStream().Value(), "tracks 2 3 99"}}));
}

TEST(TrackerCalculatorTest, NoFramesNoPostProcessing) {
  Outputs result;
  // With no steps, Process never runs, so Close skips post-processing and the tracker is only
  // cloned.
  ASSERT_TRUE(
      RunTracker({}, {"TRACKS"}, "", false, absl::OkStatus(), &result).ok());
  EXPECT_THAT(result.packets["TRACKS"], IsEmpty());
  EXPECT_THAT(CallsMade(), ElementsAre("Clone"));
}

TEST(TrackerCalculatorTest, OnlyShotBoundariesCloseCleanly) {
  Outputs result;
  // Process ran, so PostProcess does too, but no frame reached Update, so there is no timestamp to
  // emit at.
  ASSERT_TRUE(RunTracker({{10, -1, true}, {20, -1, true}}, {"TRACKS"}, "",
                         false, absl::OkStatus(), &result)
                  .ok());
  EXPECT_THAT(result.packets["TRACKS"], IsEmpty());
}

TEST(TrackerCalculatorTest, HumansNeedATrackerWithIdentities) {
  Outputs result;
  // Humans come at the frame's 10 and at Close's 11.
  ASSERT_TRUE(RunTracker({{10, 1}}, {"APPEARANCES", "HUMANS_CONST"}, "", true,
                         absl::OkStatus(), &result)
                  .ok());
  EXPECT_EQ(result.packets["HUMANS_CONST"],
            (Emitted{{10, "1 humans"}, {11, "1 humans"}}));

  Outputs without;
  // Here the tracker has no identities, so GetHumans fails and so does the run.
  const absl::Status status =
      RunTracker({{10, 1}}, {"APPEARANCES", "HUMANS_CONST"}, "", false,
                 absl::OkStatus(), &without);
  EXPECT_EQ(status.code(), absl::StatusCode::kUnimplemented) << status;
}

TEST(TrackerCalculatorTest, UpdateErrorsPassUnchanged) {
  Outputs result;
  const absl::Status status =
      RunTracker({{10, 1}}, {"APPEARANCES"}, "", false,
                 absl::DataLossError("tracker broke"), &result);
  EXPECT_EQ(status.code(), absl::StatusCode::kDataLoss);
  EXPECT_THAT(std::string(status.message()), HasSubstr("tracker broke"));
  EXPECT_THAT(std::string(status.message()),
              ::testing::Not(HasSubstr("QuillonError: ")));
  EXPECT_THAT(result.packets["APPEARANCES"], IsEmpty());
}

}  // namespace
}  // namespace quillon
