/*
 * Tests the saliency generator calculator by running it alone in a small graph and feeding it one
 * timestamp at a time. Helpers build face, landmarked-face and posed-person appearances, and
 * `Generator` sends each packet with a previous crop window. Because every `TestGraph::Add` waits
 * until the graph is idle, each `Run` sees that timestamp's saliency and framing context.
 * Re-framing triggers (a new track, a track disappearing, a face near the window edge, a large
 * displacement) are observed through the calculator's log lines. Stationarity is observed through
 * the context's `stationary` flag. The tests also check that the stabilised points stay unchanged
 * while nothing triggers.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "albumen/vision/face/util/face_from_person_pose.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_replace.h"
#include "gmock/gmock.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "korvel/framework/formats/video_header.h"
#include "korvel/framework/packet.h"
#include "korvel/framework/testing/log_capture.h"
#include "research/quillon/auto_framing/calculators/saliency_generator_calculator.pb.h"
#include "research/quillon/auto_framing/calculators/testing/test_graph.h"
#include "research/quillon/auto_framing/calculators/testing/test_records.h"
#include "research/quillon/proto/appearance.pb.h"
#include "research/quillon/proto/detection.pb.h"
#include "research/quillon/proto/primitives.pb.h"
#include "research/quillon/proto/smart_framing.pb.h"

namespace quillon {
namespace {

using ::korvel::MakePacket;
using ::korvel::Timestamp;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::R;
using ::video::stabilization::SalientPointFrame;

// The shipped options changed by `extra`, as text.
std::string OptionsText(const std::string& extra) {
  // Starts from the shipped options; MergeFromString then overwrites each singular field named in
  // `extra` and appends to repeated ones, so one text can both resize the frame and flip flags.
  SaliencyGeneratorCalculatorOptions options;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(
      testing::kShippedSaliencyGeneratorOptions, &options));
  EXPECT_TRUE(google::protobuf::TextFormat::MergeFromString(extra, &options));
  std::string options_text;
  google::protobuf::TextFormat::PrintToString(options, &options_text);
  return options_text;
}

// A saliency generator under the barrier handler with the shipped options
// changed by `extra`, sized 1920x1080 unless `extra` says otherwise.
std::string GraphConfig(const std::string& extra = "frame_width: 1920 "
                                                   "frame_height: 1080",
                        bool with_header = false) {
  // Fills the three placeholders in one pass. Without a header, both header lines become empty, so
  // the node has only the appearance and crop-window inputs.
  return absl::StrReplaceAll(
      R"pb(
        input_stream: "appearances"
        input_stream: "previous"
        $HEADER_STREAM
        output_stream: "salient"
        output_stream: "context"
        node {
          calculator: "quillon.SaliencyGeneratorCalculator"
          $HEADER_NODE
          input_stream: "APPEARANCES:appearances"
          input_stream: "PREVIOUS_CROP_WINDOW:previous"
          output_stream: "SALIENCY:salient"
          output_stream: "SMART_FRAMING_CONTEXT:context"
          input_stream_handler { input_stream_handler: "BarrierInputStreamHandler" }
          options {
            [quillon.SaliencyGeneratorCalculatorOptions.ext] { $OPTIONS }
          }
        }
      )pb",
      {{"$HEADER_STREAM", with_header ? R"(input_stream: "header")" : ""},
       {"$HEADER_NODE",
        with_header ? R"(input_stream: "VIDEO_HEADER:header")" : ""},
       {"$OPTIONS", OptionsText(extra)}});
}

// An appearance of track `id` holding one face.
Appearance Face(int id, const Rect& box, float confidence = 0.9f) {
  Appearance appearance;
  appearance.set_associated_track_id(id);
  FaceDetection* face = appearance.add_detections()->mutable_face_detection();
  *face->mutable_bounding_box() = box;
  face->set_detection_confidence(confidence);
  return appearance;
}

// A face of track `id` with six landmarks, centred across `box`: eyes 20
// below its top, mouth 50, nose 35, ears 30.
Appearance LandmarkedFace(int id, const Rect& box) {
  Appearance appearance = Face(id, box);
  FaceDetection* face =
      appearance.mutable_detections(0)->mutable_face_detection();
  // Every landmark is placed relative to the box top and horizontal centre. For kFaceA (400..470)
  // the eyes are at 420 and the mouth at 450, which the torso test relies on.
  const float top = box.y_min();
  for (const auto& [type, dy] :
       {std::pair{facenet::LEFT_EYE, 20.0f}, std::pair{facenet::RIGHT_EYE, 20.0f},
        std::pair{facenet::MOUTH_CENTER, 50.0f}, std::pair{facenet::NOSE_TIP, 35.0f},
        std::pair{facenet::LEFT_EAR_TRAGION, 30.0f},
        std::pair{facenet::RIGHT_EAR_TRAGION, 30.0f}}) {
    auto* landmark = face->add_landmarks();
    landmark->set_type(type);
    landmark->mutable_center()->set_x((box.x_min() + box.x_max()) / 2.0f);
    landmark->mutable_center()->set_y(top + dy);
  }
  return appearance;
}

// An appearance of track `id` holding one person with head keypoints only
// (nose, eyes, ears) around (x, y).
Appearance PosedPerson(int id, float x, float y) {
  Appearance appearance;
  appearance.set_associated_track_id(id);
  PersonDetection* person =
      appearance.add_detections()->mutable_person_detection();
  *person->mutable_bounding_box() = R(x - 100, x + 100, y - 50, y + 400);
  person->set_detection_confidence(0.9);
  const struct {
    PersonDetection::PersonLandmark::LandmarkType type;
    float dx, dy;
  } keypoints[] = {{PersonDetection::PersonLandmark::NOSE, 0, 10},
                   {PersonDetection::PersonLandmark::LEFT_EYE, 12, 0},
                   {PersonDetection::PersonLandmark::RIGHT_EYE, -12, 0},
                   {PersonDetection::PersonLandmark::LEFT_EAR, 28, 6},
                   {PersonDetection::PersonLandmark::RIGHT_EAR, -28, 6}};
  for (const auto& k : keypoints) {
    auto* landmark = person->add_landmarks();
    landmark->set_type(k.type);
    landmark->mutable_center()->set_x(x + k.dx);
    landmark->mutable_center()->set_y(y + k.dy);
    landmark->mutable_center()->set_z(0);
  }
  return appearance;
}

// What one `Run` reports: the latest SALIENCY packet, the latest context's stationary flag, and
// only the log lines that mention "saliency".
struct Output {
  SalientPoints points;
  bool stationary = false;
  std::vector<std::string> logs;
};

// Feeds one generator packet by packet.
class Generator {
 public:
  // A failure to start is reported as a test failure rather than an exception, so later `Run`
  // calls act on a graph that never started.
  explicit Generator(const std::string& config = GraphConfig()) {
    EXPECT_TRUE(graph_.Start(config).ok());
  }
  Output Run(int64_t t, const std::vector<Appearance>& appearances,
             const Rect& window = Rect()) {
    // The capture lives only for this call, so `logs` holds just the lines written while this
    // timestamp was processed.
    korvel::testing::LogCapture logs(/*vlog_verbosity=*/1);
    EXPECT_TRUE(graph_
                    .Add("appearances",
                         MakePacket<std::vector<Appearance>>(appearances).At(
                             Timestamp(t)))
                    .ok());
    // The node uses the barrier handler, so it runs only once both inputs at `t` are present; this
    // second Add is the one that makes it process.
    EXPECT_TRUE(
        graph_.Add("previous", MakePacket<Rect>(window).At(Timestamp(t))).ok());
    Output output;
    // Outputs accumulate over the whole run, so `back()` is this packet's result; if this packet
    // emitted nothing, it is still an earlier packet's.
    const auto points = graph_.Values<SalientPoints>("salient");
    const auto contexts = graph_.Values<SmartFramingContext>("context");
    if (!points.empty()) output.points = points.back();
    if (!contexts.empty()) output.stationary = contexts.back().stationary();
    // Matching on "saliency" keeps the calculator's own trigger lines and drops unrelated
    // framework logging.
    for (const std::string& line : logs.lines()) {
      if (line.find("saliency") != std::string::npos) output.logs.push_back(line);
    }
    return output;
  }
  testing::TestGraph& graph() { return graph_; }

 private:
  testing::TestGraph graph_;
};

// The ids of the stabilised groups, in order.
std::vector<int> StabilizedIds(const Output& output) {
  std::vector<int> ids;
  for (const SaliencyGroup& group : output.points.stabilized_saliency_groups()) {
    ids.push_back(group.group_id());
  }
  return ids;
}

// kWindow is 960 x 540 and centred in the 1920 x 1080 frame. kFaceA (60 wide) sits inside it, and
// kFaceB lies left of kFaceA but still clear of the window's margins.
const Rect kWindow = R(480, 1439, 270, 809);
const Rect kFaceA = R(900, 960, 400, 470);
const Rect kFaceB = R(700, 760, 420, 490);

// Frames track 1 and lets `generator` settle in STATIONARY by 500 ms.
void SettleOnA(Generator& generator) {
  // The first packet has no crop window yet. The packet at 100 ms is the first without a trigger
  // and starts the inactivity timer, which has run out (300 ms) by 500 ms.
  generator.Run(0, {Face(1, kFaceA)});
  generator.Run(100000, {Face(1, kFaceA)}, kWindow);
  const Output settled = generator.Run(500000, {Face(1, kFaceA)}, kWindow);
  EXPECT_TRUE(settled.stationary);
}

TEST(SaliencyGeneratorCalculatorTest, FirstPersonIsFramedAtOnce) {
  Generator generator;
  const Output out = generator.Run(0, {Face(1, kFaceA)});
  EXPECT_FALSE(out.stationary);
  EXPECT_THAT(out.logs, ElementsAre(HasSubstr(
                            "Detected new track in the scene")));
  // Four points, one per corner of the 900..960 x 400..470 box, each divided by the frame size.
  ASSERT_EQ(out.points.stabilized_salient_points().point_size(), 4);
  // Face corners in order, normalised, weight 1, type left unset.
  const auto& p = out.points.stabilized_salient_points().point();
  EXPECT_FLOAT_EQ(p[0].norm_point_x(), 900.0f / 1920);
  EXPECT_FLOAT_EQ(p[0].norm_point_y(), 400.0f / 1080);
  EXPECT_FLOAT_EQ(p[1].norm_point_y(), 470.0f / 1080);
  EXPECT_FLOAT_EQ(p[2].norm_point_x(), 960.0f / 1920);
  EXPECT_FLOAT_EQ(p[3].norm_point_y(), 400.0f / 1080);
  EXPECT_FLOAT_EQ(p[0].weight(), 1.0f);
  EXPECT_FALSE(p[0].has_type());
  ASSERT_EQ(out.points.stabilized_saliency_groups_size(), 1);
  EXPECT_EQ(out.points.stabilized_saliency_groups(0).group_id(), 1);
  EXPECT_FLOAT_EQ(out.points.stabilized_saliency_groups(0).group_weight(), 60);
  EXPECT_EQ(out.points.salient_points().point_size(), 4);
}

TEST(SaliencyGeneratorCalculatorTest, MotionBecomesStationaryAfterInactivity) {
  Generator generator;
  EXPECT_FALSE(generator.Run(0, {Face(1, kFaceA)}).stationary);
  // The first packet without a trigger starts the timer.
  EXPECT_FALSE(generator.Run(100000, {Face(1, kFaceA)}, kWindow).stationary);
  EXPECT_FALSE(generator.Run(399999, {Face(1, kFaceA)}, kWindow).stationary);
  EXPECT_TRUE(generator.Run(400000, {Face(1, kFaceA)}, kWindow).stationary);
}

TEST(SaliencyGeneratorCalculatorTest, SecondPersonNeedsThreeEligibleAppearancesInOneSecond) {
  struct Case {
    const char* name;
    std::vector<int64_t> times;  // appearances of track 2, after 500 ms
    Appearance face;
    bool joins;
  };
  // Every case starts settled at 500 ms. The 1.7 s trigger moves track 1 by 200 pixels, which is
  // over the 172.8 stationary threshold. Track 2 is absent from that packet but was last seen less
  // than two seconds before, so only eligibility decides whether it is framed. In the spread case
  // the three appearances cover 1 s from first to last. The narrow face is 20 wide instead of 60,
  // and the low-confidence face has 0.4 instead of the default 0.9.
  for (const Case& c : {
           Case{"three within a second", {600000, 700000, 800000},
                Face(2, kFaceB), true},
           Case{"two are not enough", {600000, 700000}, Face(2, kFaceB), false},
           Case{"spread over more than a second",
                {600000, 1300000, 1600000}, Face(2, kFaceB), false},
           Case{"face too narrow", {600000, 700000, 800000},
                Face(2, R(700, 720, 420, 490)), false},
           Case{"confidence too low", {600000, 700000, 800000},
                Face(2, kFaceB, 0.4f), false},
       }) {
    Generator generator;
    SettleOnA(generator);
    // Track 1 keeps appearing unchanged so that it causes no trigger of its own.
    for (int64_t t : c.times) generator.Run(t, {Face(1, kFaceA), c.face}, kWindow);
    // A later trigger (a displacement of track 1) shows whether track 2 is
    // among the framed people.
    const Output out =
        generator.Run(1700000, {Face(1, R(1100, 1160, 400, 470))}, kWindow);
    const std::vector<int> ids = StabilizedIds(out);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 2), c.joins ? 1 : 0)
        << c.name;
  }
}

TEST(SaliencyGeneratorCalculatorTest, NewPersonInsideTheWindowJoinsWithoutMoving) {
  Generator generator;
    SettleOnA(generator);
  // kFaceB (700..760) lies clear of the 144-pixel side margin, whose inner edge is 624. Track 2
  // becomes eligible at 800 ms, yet nothing triggers, so the stabilised groups keep only track 1.
  generator.Run(600000, {Face(1, kFaceA), Face(2, kFaceB)}, kWindow);
  generator.Run(700000, {Face(1, kFaceA), Face(2, kFaceB)}, kWindow);
  const Output joined =
      generator.Run(800000, {Face(1, kFaceA), Face(2, kFaceB)}, kWindow);
  EXPECT_TRUE(joined.stationary);
  EXPECT_TRUE(joined.logs.empty());
  EXPECT_EQ(StabilizedIds(joined), std::vector<int>{1});
  // The same person at the window's margin moves it.
  Generator edge;
  SettleOnA(edge);
  // x 1400..1430 lies inside the right margin, which starts at 1439 - 144 = 1295. The third
  // appearance therefore re-frames, and both tracks are stabilised.
  const Rect margin = R(1400, 1430, 420, 490);
  edge.Run(600000, {Face(1, kFaceA), Face(2, margin)}, kWindow);
  edge.Run(700000, {Face(1, kFaceA), Face(2, margin)}, kWindow);
  const Output moved =
      edge.Run(800000, {Face(1, kFaceA), Face(2, margin)}, kWindow);
  EXPECT_FALSE(moved.stationary);
  EXPECT_EQ(StabilizedIds(moved), (std::vector<int>{1, 2}));
}

TEST(SaliencyGeneratorCalculatorTest, TrackUnseenForTwoSecondsIsDropped) {
  Generator generator;
    SettleOnA(generator);
  for (int64_t t : {600000, 700000, 800000}) {
    generator.Run(t, {Face(1, kFaceA), Face(2, kFaceB)}, kWindow);
  }
  // Track 2 was last seen at 800 ms: still kept at 2.8 s.
  const Output kept = generator.Run(2800000, {Face(1, kFaceA)}, kWindow);
  EXPECT_TRUE(kept.logs.empty());
  const Output dropped = generator.Run(2800001, {Face(1, kFaceA)}, kWindow);
  EXPECT_THAT(dropped.logs, ElementsAre(HasSubstr(
                                "Detected track disappearing from scene")));
  EXPECT_FALSE(dropped.stationary);
  EXPECT_EQ(StabilizedIds(dropped), std::vector<int>{1});
}

TEST(SaliencyGeneratorCalculatorTest, FaceCrossingTheMarginsTriggers) {
  struct Case {
    const char* name;
    Rect window, face;
    bool triggers;
  };
  // Margins of kWindow: 144 pixels at the sides, 80 at top and bottom.
  for (const Case& c : {
           // Right margin inner edge: 1439 - 144 = 1295, so x_max 1310 crosses it. Top margin
           // inner edge: 270 + 80 = 350, so y_min 330 crosses it. The border window's right side
           // is 1919, the last frame column, so a face at 1910 raises no trigger.
           Case{"inside", kWindow, R(900, 960, 400, 470), false},
           Case{"into the right margin", kWindow, R(1250, 1310, 400, 470), true},
           Case{"into the top margin", kWindow, R(900, 960, 330, 400), true},
           // A window side on the frame border is never tested.
           Case{"right side on the border", R(960, 1919, 270, 809),
                R(1850, 1910, 400, 470), false},
       }) {
    // Displacement triggers are off so that moving the face from y 500..570 to its case position
    // is judged only by the margins.
    Generator generator(GraphConfig(
        "frame_width: 1920 frame_height: 1080 use_face_displacement: false"));
    const Rect start = R(c.face.x_min(), c.face.x_max(), 500, 570);
    generator.Run(0, {Face(1, start)});
    generator.Run(100000, {Face(1, start)}, c.window);
    // Settles in STATIONARY at the start position before the single test move at 600 ms.
    generator.Run(500000, {Face(1, start)}, c.window);
    const Output out = generator.Run(600000, {Face(1, c.face)}, c.window);
    EXPECT_EQ(!out.logs.empty(), c.triggers) << c.name;
    if (c.triggers) {
      EXPECT_THAT(out.logs,
                  ElementsAre(HasSubstr("Detected face going out of frame")))
          << c.name;
    }
  }
}

TEST(SaliencyGeneratorCalculatorTest, DisplacementThresholdsDependOnTheState) {
  // kWindow is 960 wide: 0.18 of it is 172.8 pixels when stationary.
  struct Case {
    int dx;
    bool triggers;
  };
  // The comparison is against 172.8: a shift of 172 stays below it and a shift of 173 exceeds it.
  for (const Case& c : {Case{172, false}, Case{173, true}}) {
    Generator generator;
    SettleOnA(generator);
    const Rect moved = R(kFaceA.x_min() + c.dx, kFaceA.x_max() + c.dx,
                         kFaceA.y_min(), kFaceA.y_max());
    const Output out = generator.Run(600000, {Face(1, moved)}, kWindow);
    EXPECT_EQ(!out.logs.empty(), c.triggers) << c.dx;
  }
  // In MOTION, 0.01 of the width (9.6 pixels) keeps re-framing going.
  Generator generator;
  // Without settling, the state is still MOTION at 100 ms, so a 10-pixel shift from 900 to 910
  // exceeds 9.6 and triggers.
  generator.Run(0, {Face(1, kFaceA)});
  const Output out =
      generator.Run(100000, {Face(1, R(910, 970, 400, 470))}, kWindow);
  EXPECT_THAT(out.logs,
              ElementsAre(HasSubstr("Major face displacement")));
}

TEST(SaliencyGeneratorCalculatorTest, StabilisedPointsHoldWhileStationary) {
  Generator generator;
    SettleOnA(generator);
  // A small move is below the stationary thresholds.
  const Output out =
      generator.Run(600000, {Face(1, R(950, 1010, 410, 480))}, kWindow);
  EXPECT_TRUE(out.stationary);
  EXPECT_FLOAT_EQ(out.points.stabilized_salient_points().point(0).norm_point_x(),
                  900.0f / 1920);
  EXPECT_FLOAT_EQ(out.points.salient_points().point(0).norm_point_x(),
                  950.0f / 1920);
}

TEST(SaliencyGeneratorCalculatorTest, InMotionStabilisedPointsFollowEachPacket) {
  Generator generator;
  // Track 1 is framed at once as the first person; track 2 still needs three eligible appearances.
  generator.Run(0, {Face(1, kFaceA), Face(2, kFaceB)});
  generator.Run(33333, {Face(1, kFaceA), Face(2, kFaceB)}, kWindow);
  // Track 2's third eligible appearance: it joins without a trigger, while
  // the state is still MOTION.
  Output out =
      generator.Run(66666, {Face(1, kFaceA), Face(2, kFaceB)}, kWindow);
  EXPECT_THAT(StabilizedIds(out), ElementsAre(1, 2));
  // Small moves trigger nothing; every packet still refreshes both tracks,
  // in packet order, with their faces of that packet.
  struct Packet {
    bool b_first;
    int dx;
  };
  // The four packets run up to 199998, all under 33333 + 300000, so the state never becomes
  // STATIONARY. Shifts of 2 to 8 stay under the 9.6-pixel MOTION threshold.
  int64_t t = 66666;
  for (const Packet& p : {Packet{true, 2}, Packet{false, 4}, Packet{true, 6},
                          Packet{true, 8}}) {
    t += 33333;
    const Appearance a = Face(1, R(kFaceA.x_min() + p.dx, kFaceA.x_max() + p.dx,
                                   kFaceA.y_min(), kFaceA.y_max()));
    const Appearance b = Face(2, R(kFaceB.x_min() - p.dx, kFaceB.x_max() - p.dx,
                                   kFaceB.y_min(), kFaceB.y_max()));
    out = generator.Run(t, p.b_first ? std::vector<Appearance>{b, a}
                                     : std::vector<Appearance>{a, b},
                        kWindow);
    ASSERT_FALSE(out.stationary) << t;
    EXPECT_TRUE(out.logs.empty()) << t;
    // The group order follows the appearance order in each packet, and each group's first point
    // takes that packet's x_min.
    EXPECT_THAT(StabilizedIds(out),
                p.b_first ? ElementsAre(2, 1) : ElementsAre(1, 2))
        << t;
    for (const SaliencyGroup& group :
         out.points.stabilized_saliency_groups()) {
      const float x_min = group.group_id() == 1 ? kFaceA.x_min() + p.dx
                                                : kFaceB.x_min() - p.dx;
      EXPECT_FLOAT_EQ(group.salient_points().point(0).norm_point_x(),
                      x_min / 1920)
          << t << " track " << group.group_id();
    }
  }
}

TEST(SaliencyGeneratorCalculatorTest, PosedPersonCountsOnlyWhileNobodyIsFramed) {
  Generator generator;
  // With nobody framed yet, a posed person alone is framed and gives four box-corner points.
  const Output first = generator.Run(0, {PosedPerson(1, 930, 430)});
  EXPECT_EQ(StabilizedIds(first), std::vector<int>{1});
  EXPECT_EQ(first.points.stabilized_salient_points().point_size(), 4);
  // Once someone is framed, a posed person is never eligible to join.
  Generator framed;
  SettleOnA(framed);
  for (int64_t t : {600000, 700000, 800000}) {
    framed.Run(t, {Face(1, kFaceA), PosedPerson(2, 700, 430)}, kWindow);
  }
  // This displaces track 1 by 200 pixels, so a re-frame happens; track 2 still does not join
  // despite three appearances.
  const Output later = framed.Run(
      900000, {Face(1, R(1100, 1160, 400, 470)), PosedPerson(2, 700, 430)},
      kWindow);
  EXPECT_EQ(StabilizedIds(later), std::vector<int>{1});
}

TEST(SaliencyGeneratorCalculatorTest, PeriodicRegenerationWhileStationary) {
  // Turns on re-framing while STATIONARY, with a period of one second.
  Generator generator(GraphConfig(
      "frame_width: 1920 frame_height: 1080 "
      "periodic_reframing_during_inactivity: true "
      "periodic_reframing_period_during_inactivity_usec: 1000000"));
  generator.Run(0, {Face(1, kFaceA)});
  generator.Run(100000, {Face(1, kFaceA)}, kWindow);
  generator.Run(500000, {Face(1, kFaceA)}, kWindow);
  const Rect nudged = R(950, 1010, 410, 480);
  // Settled since 500 ms, a 50-pixel nudge just before one second leaves the stabilised x at 900.
  const Output held = generator.Run(999999, {Face(1, nudged)}, kWindow);
  EXPECT_TRUE(held.stationary);
  EXPECT_FLOAT_EQ(held.points.stabilized_salient_points().point(0).norm_point_x(),
                  900.0f / 1920);
  // By 1.5 s a periodic regeneration has happened, so the stabilised points take the nudged x of
  // 950 without any trigger.
  const Output regenerated = generator.Run(1500000, {Face(1, nudged)}, kWindow);
  EXPECT_TRUE(regenerated.stationary);
  EXPECT_FLOAT_EQ(
      regenerated.points.stabilized_salient_points().point(0).norm_point_x(),
      950.0f / 1920);
}

TEST(SaliencyGeneratorCalculatorTest, EmptyPacketGivesEmptyPresentPoints) {
  Generator generator;
  // No appearances still yields a SALIENCY packet whose salient point frame is set but empty, with
  // no groups.
  const Output out = generator.Run(0, {});
  EXPECT_TRUE(out.points.has_salient_points());
  EXPECT_EQ(out.points.salient_points().point_size(), 0);
  EXPECT_EQ(out.points.saliency_groups_size(), 0);
}

TEST(SaliencyGeneratorCalculatorTest, TorsoAndGazePoints) {
  // Eyes at y 420, mouth at 450: 30 below the eyes.
  Appearance appearance = LandmarkedFace(1, R(900, 960, 400, 470));
  FaceDetection* face = appearance.mutable_detections(0)->mutable_face_detection();
  face->set_pan_angle(20.0f);
  face->set_tilt_angle(-30.0f);
  Generator generator(GraphConfig(
      "frame_width: 1920 frame_height: 1080 add_torso_point: true "
      "add_saliency_in_gaze_direction: true"));
  const Output out = generator.Run(0, {appearance});
  const auto& points = out.points.salient_points().point();
  // Four box corners, then the torso point, then the gaze point.
  ASSERT_EQ(points.size(), 6);
  // Torso: ten mouth-to-eye distances below the face centre (435 + 300).
  EXPECT_FLOAT_EQ(points[4].norm_point_x(), 930.0f / 1920);
  EXPECT_FLOAT_EQ(points[4].norm_point_y(), 735.0f / 1080);
  // Gaze: centre plus pan x 0.003, and tilt x 0.003 / 10.
  EXPECT_NEAR(points[5].norm_point_x(), 930.0 / 1920 + 0.06, 1e-6);
  EXPECT_NEAR(points[5].norm_point_y(), 435.0 / 1080 - 0.009, 1e-6);
  // The gaze point is not part of the person's group.
  EXPECT_EQ(out.points.saliency_groups(0).salient_points().point_size(), 5);
  // The first person is framed at once, from what the valid list keeps.
  EXPECT_EQ(out.points.stabilized_salient_points().DebugString(),
            out.points.salient_points().DebugString());
}

TEST(SaliencyGeneratorCalculatorTest, GazeOfAPosedPersonFollowsTheHeadPose) {
  // The nose off the middle of the eyes turns the head.
  Appearance posed = PosedPerson(1, 930, 430);
  // Moving the nose 8 pixels right of the eyes' midpoint (930) makes the derived pan exceed one
  // degree, so a gaze offset on x becomes visible.
  posed.mutable_detections(0)
      ->mutable_person_detection()
      ->mutable_landmarks(0)
      ->mutable_center()
      ->set_x(938);
  FaceDetection face;
  // The expected box and angles come from the same pose-to-face conversion, so the test checks how
  // they are used rather than the conversion itself.
  ASSERT_TRUE(FaceFromPersonPose(posed.detections(0).person_detection(), &face)
                  .ok());
  ASSERT_GT(std::fabs(face.pan_angle()), 1.0f);
  const Rect& box = face.bounding_box();
  Generator generator(GraphConfig(
      "frame_width: 1920 frame_height: 1080 add_saliency_in_gaze_direction: true"));
  const Output out = generator.Run(0, {posed});
  for (const SalientPointFrame& frame : {out.points.salient_points(),
                                         out.points.stabilized_salient_points()}) {
    // The four corners of the derived box plus the gaze point; there is no torso point because
    // that option is off.
    ASSERT_EQ(frame.point_size(), 5);
    EXPECT_FLOAT_EQ(frame.point(0).norm_point_x(), box.x_min() / 1920.0f);
    EXPECT_FLOAT_EQ(frame.point(2).norm_point_y(), box.y_max() / 1080.0f);
    EXPECT_NEAR(frame.point(4).norm_point_x(),
                (box.x_min() + box.x_max()) * 0.5 / 1920 +
                    face.pan_angle() * 0.003,
                1e-6);
    EXPECT_NEAR(frame.point(4).norm_point_y(),
                (box.y_min() + box.y_max()) * 0.5 / 1080 +
                    face.tilt_angle() * 0.003 / 10,
                1e-6);
  }
}

// Two generators fed the same packets: every record of one is kept, so each
// packet gets a new record; only copies of the other's are kept, so it
// rewrites its last record in place. Both emit the same records,
// through motion, stillness, empty packets, a shot boundary and expiry.
TEST(SaliencyGeneratorCalculatorTest, RewrittenRecordsEqualNewOnes) {
  // With the torso and gaze points on, a group loses its torso point when
  // the face in its place has no landmarks.
  for (const char* extra :
       {"", "add_torso_point: true add_saliency_in_gaze_direction: true"}) {
    SCOPED_TRACE(extra);
    // Both nodes get identical options and inputs and differ only in their output stream name.
    const std::string node = absl::StrReplaceAll(
        R"pb(
          node {
            calculator: "quillon.SaliencyGeneratorCalculator"
            input_stream: "APPEARANCES:appearances"
            input_stream: "PREVIOUS_CROP_WINDOW:previous"
            input_stream: "SHOT_BOUNDARY:shot"
            output_stream: "SALIENCY:$OUT"
            input_stream_handler { input_stream_handler: "BarrierInputStreamHandler" }
            options {
              [quillon.SaliencyGeneratorCalculatorOptions.ext] { $OPTIONS }
            }
          }
        )pb",
        {{"$OPTIONS", OptionsText(absl::StrCat(
                          "frame_width: 1920 frame_height: 1080 ", extra))}});
    testing::TestGraph graph;
    // Copies for "dropped" let the graph release each packet once it has been observed, which is
    // what lets that node reuse its last record.
    graph.KeepCopiesOf<SalientPoints>("dropped");
    ASSERT_TRUE(graph
                    .Start(absl::StrCat(
                        R"pb(input_stream: "appearances"
                             input_stream: "previous"
                             input_stream: "shot"
                             output_stream: "kept"
                             output_stream: "dropped")pb",
                        absl::StrReplaceAll(node, {{"$OUT", "kept"}}),
                        absl::StrReplaceAll(node, {{"$OUT", "dropped"}})))
                    .ok());
    const Rect nudged = R(950, 1010, 410, 480);
    // The window is empty at 0 because nothing is framed yet. A shot boundary comes at 900 ms.
    // Track 1 last appears at 1.5 s, so by 4 s it has been gone more than two seconds and is
    // dropped.
    const struct Step {
      int64_t t;
      std::vector<Appearance> appearances;
      Rect window;
      bool shot;
    } steps[] = {
        {0, {Face(1, kFaceA)}, Rect(), false},
        {100000, {Face(1, kFaceA)}, kWindow, false},
        {500000, {Face(1, kFaceA)}, kWindow, false},
        {600000, {Face(1, nudged)}, kWindow, false},
        {633333, {Face(1, nudged), Face(2, kFaceB)}, kWindow, false},
        {666666, {Face(2, kFaceB), Face(1, nudged)}, kWindow, false},
        {700000, {Face(1, nudged), Face(2, kFaceB)}, kWindow, false},
        {800000, {}, kWindow, false},
        {900000, {PosedPerson(3, 700, 430)}, kWindow, true},
        {1000000, {Face(1, kFaceA), PosedPerson(3, 700, 430)}, kWindow, false},
        {1400000, {LandmarkedFace(1, kFaceA), PosedPerson(3, 700, 430)}, kWindow, false},
        {1500000, {Face(1, R(1100, 1160, 400, 470))}, kWindow, false},
        {4000000, {Face(2, kFaceB)}, kWindow, false},
        {4100000, {Face(2, kFaceB)}, kWindow, false},
    };
    // Adding the shot packet completes each timestamp for the barrier handler, so every step
    // yields one record on each output.
    for (const Step& step : steps) {
      const Timestamp t(step.t);
      ASSERT_TRUE(graph
                      .Add("appearances",
                           MakePacket<std::vector<Appearance>>(step.appearances)
                               .At(t))
                      .ok());
      ASSERT_TRUE(graph.Add("previous", MakePacket<Rect>(step.window).At(t)).ok());
      ASSERT_TRUE(graph.Add("shot", MakePacket<bool>(step.shot).At(t)).ok());
    }
    const std::vector<std::string> kept = graph.Records<SalientPoints>("kept");
    // One record per step shows that no packet was skipped or merged.
    EXPECT_EQ(kept.size(), std::size(steps));
    // Timestamps and full text must match exactly, record by record.
    EXPECT_EQ(graph.Records<SalientPoints>("dropped"), kept);
    // Most records were rewritten in place.
    EXPECT_GE(graph.PayloadsAtThePreviousPlace("dropped"),
              static_cast<int>(kept.size()) / 2);
  }
}

TEST(SaliencyGeneratorCalculatorTest, FrameSizeFromTheHeader) {
  // An empty `extra` leaves the frame size unset, so only the header supplies it.
  Generator generator(GraphConfig("", /*with_header=*/true));
  korvel::VideoHeader header;
  header.width = 640;
  header.height = 480;
  ASSERT_TRUE(generator.graph()
                  .Add("header", MakePacket<korvel::VideoHeader>(header).At(
                                     Timestamp(0)))
                  .ok());
  const Output out = generator.Run(0, {Face(1, R(320, 400, 240, 300))});
  // 320 / 640 and 240 / 480 both give 0.5, which proves that the header's 640 x 480 was used
  // instead of a 1920 x 1080 default.
  EXPECT_FLOAT_EQ(out.points.salient_points().point(0).norm_point_x(), 0.5f);
  EXPECT_FLOAT_EQ(out.points.salient_points().point(0).norm_point_y(), 0.5f);
}

TEST(SaliencyGeneratorCalculatorTest, Errors) {
  const korvel::Packet appearances =
      MakePacket<std::vector<Appearance>>(std::vector<Appearance>{})
          .At(Timestamp(0));
  const korvel::Packet window = MakePacket<Rect>(Rect()).At(Timestamp(0));
  {
    // No frame size from the options and no header.
    testing::TestGraph graph;
    // The graph starts fine; the missing frame size surfaces only when the barrier completes and
    // the node processes its first packet.
    ASSERT_TRUE(graph.Start(GraphConfig("")).ok());
    ASSERT_TRUE(graph.Add("appearances", appearances).ok());
    EXPECT_THAT(graph.Add("previous", window).message(),
                HasSubstr("frame_width_ > 0"));
  }
  {
    testing::TestGraph graph;
    ASSERT_TRUE(graph.Start(GraphConfig("", /*with_header=*/true)).ok());
    korvel::VideoHeader header;
    header.width = 0;
    header.height = 480;
    // A zero header width is rejected by its own check, distinct from the unset-options case
    // above.
    ASSERT_TRUE(graph.Add("header", MakePacket<korvel::VideoHeader>(header).At(
                                        Timestamp(0)))
                    .ok());
    ASSERT_TRUE(graph.Add("appearances", appearances).ok());
    EXPECT_THAT(graph.Add("previous", window).message(),
                HasSubstr("header.width > 0"));
  }
}

}  // namespace
}  // namespace quillon
