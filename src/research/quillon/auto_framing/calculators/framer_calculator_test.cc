/*
 * Tests a calculator that turns salient points into a crop box by building small graphs around it,
 * feeding saliency packets and reading back its framing output. GraphConfig fills a text graph
 * template with options, a target aspect ratio and optional shot-boundary and context streams.
 * Faces turns face rectangles into normalised corner points plus one weighted group per face.
 * Framer starts a graph with a video header and returns the newest framing output after each
 * packet. The cases cover each box stage, fallbacks to the full frame, timing across extreme
 * timestamps, degenerate points, best-effort group choice, in-place record rewriting, context
 * passthrough and configuration errors.
 */
#include <limits>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "korvel/framework/formats/video_header.h"
#include "korvel/framework/packet.h"
#include "research/quillon/auto_framing/calculators/testing/test_graph.h"
#include "research/quillon/auto_framing/calculators/testing/test_records.h"
#include "research/quillon/proto/primitives.pb.h"
#include "research/quillon/proto/smart_framing.pb.h"
#include "video/content_analysis/motion_stabilization/region_flow.pb.h"

namespace quillon {
namespace {

using ::korvel::MakePacket;
using ::korvel::Timestamp;
using ::testing::HasSubstr;
using testing::R;
using testing::Str;
using testing::VideoHeaderPacket;
using ::video::stabilization::SalientPointFrame;

// Base options for most cases; tests that edit it by text replacement rely on it containing the
// exact substring they replace, else the edit silently does nothing.
constexpr const char* kShippedOptions = testing::kShippedFramerOptions;

// A framer node with the given options (aspect ratio set separately), and,
// when asked, its shot-boundary and context streams.
std::string GraphConfig(const std::string& options, int ax, int ay,
                        bool with_shot_boundary = false,
                        bool with_context = false) {
  // Graph-level stream declarations, kept apart from the tagged node streams because they go in
  // different places in the template.
  std::string streams;
  std::string node_streams;
  // The boundary stream goes in and is passed through under the same tag, so a test can read the
  // node's flag on "shot_out".
  if (with_shot_boundary) {
    streams += R"pb(input_stream: "shot" output_stream: "shot_out")pb";
    node_streams +=
        R"pb(input_stream: "SHOT_BOUNDARY:shot" output_stream: "SHOT_BOUNDARY:shot_out")pb";
  }
  if (with_context) {
    streams += R"pb(input_stream: "context" output_stream: "context_out")pb";
    node_streams +=
        R"pb(input_stream: "SMART_FRAMING_CONTEXT:context" output_stream: "SMART_FRAMING_CONTEXT:context_out")pb";
  }
  // All placeholders are substituted in one pass, and inserted text is not scanned again;
  // "$STREAMS" cannot match inside "$NODE_STREAMS" because the "$" there is followed by NODE.
  return absl::StrReplaceAll(
      R"pb(
        input_stream: "video_header"
        input_stream: "saliency"
        output_stream: "framing"
        $STREAMS
        node {
          calculator: "quillon.FramerCalculator"
          input_stream: "VIDEO_HEADER:video_header"
          input_stream: "SALIENCY:saliency"
          output_stream: "FRAMING_OUTPUT:framing"
          $NODE_STREAMS
          options {
            [quillon.FramerCalculatorOptions.ext] {
              $OPTIONS
              target_aspect_ratio_x: $AX
              target_aspect_ratio_y: $AY
            }
          }
        }
      )pb",
      {{"$STREAMS", streams},
       {"$NODE_STREAMS", node_streams},
       {"$OPTIONS", options},
       {"$AX", absl::StrCat(ax)},
       {"$AY", absl::StrCat(ay)}});
}

// The four corners of a face box, as the saliency generator makes them.
void AddCorners(const Rect& face, int width, int height,
                SalientPointFrame* frame) {
  // Corners run min/min, min/max, max/max, max/min; the enclosing box depends only on the
  // extremes, so the order does not change the result.
  for (const auto& [x, y] : {std::pair{face.x_min(), face.y_min()},
                             std::pair{face.x_min(), face.y_max()},
                             std::pair{face.x_max(), face.y_max()},
                             std::pair{face.x_max(), face.y_min()}}) {
    auto* point = frame->add_point();
    // Divides in double before narrowing to float, so a coordinate of 912 in a 1920-wide frame
    // becomes 0.475.
    point->set_norm_point_x(static_cast<float>(static_cast<double>(x) / width));
    point->set_norm_point_y(static_cast<float>(static_cast<double>(y) / height));
    point->set_weight(1.0f);
  }
}

// Stabilised points and one group per face (group weight = face width).
SalientPoints Faces(const std::vector<std::pair<int, Rect>>& faces, int width,
                    int height) {
  SalientPoints points;
  // Touching the field marks it present even when `faces` is empty, so Faces({}) gives a packet
  // that has stabilised points but none in it.
  points.mutable_stabilized_salient_points();
  for (const auto& [id, face] : faces) {
    AddCorners(face, width, height, points.mutable_stabilized_salient_points());
    SaliencyGroup* group = points.add_stabilized_saliency_groups();
    AddCorners(face, width, height, group->mutable_salient_points());
    group->set_group_id(id);
    // The weight is x_max minus x_min without the inclusive extra column: a face from 912 to 1007
    // weighs 95.
    group->set_group_weight(face.x_max() - face.x_min());
  }
  return points;
}

// Wraps a started TestGraph and remembers the frame size so face rectangles can be normalised the
// same way the header describes the frame.
class Framer {
 public:
  Framer(const std::string& config, int width, int height)
      : width_(width), height_(height) {
    // Starts at 30 fps with the header already sent; EXPECT rather than ASSERT lets the test go on
    // and fail at its own checks.
    EXPECT_TRUE(graph_.StartWithHeader(config, width, height, 30).ok());
  }
  // The framing output for `points` at `t`.
  FramingOutput Run(int64_t t, const SalientPoints& points) {
    EXPECT_TRUE(
        graph_.Add("saliency", MakePacket<SalientPoints>(points).At(Timestamp(t)))
            .ok());
    // Values holds every output so far, so back() is the one for the packet just added; with none
    // yet, a default FramingOutput makes later comparisons fail.
    const auto outputs = graph_.Values<FramingOutput>("framing");
    return outputs.empty() ? FramingOutput() : outputs.back();
  }
  FramingOutput Run(int64_t t, const std::vector<std::pair<int, Rect>>& faces) {
    return Run(t, Faces(faces, width_, height_));
  }
  testing::TestGraph& graph() { return graph_; }

 private:
  // Used only to normalise face corners in the second Run overload.
  const int width_;
  const int height_;
  testing::TestGraph graph_;
};

TEST(FramerCalculatorTest, OneFaceStepByStep) {
  Framer framer(GraphConfig(kShippedOptions, 16, 9), 1920, 1080);
  const FramingOutput out = framer.Run(1, {{1, R(912, 1007, 420, 539)}});
  EXPECT_EQ(Str(out.min_enclosing_box()), "{912, 1007, 420, 539}");
  // 96 wide: 16 more on each side; 120 high: 36 above, 60 below.
  EXPECT_EQ(Str(out.min_enclosing_box_with_buffers()), "{896, 1023, 384, 599}");
  // Widened to 16:9 about its centre.
  EXPECT_EQ(Str(out.aspect_ratio_adjusted_box()), "{769, 1151, 384, 599}");
  // Grown towards 576x324 (0.3 of the frame), restored to 16:9.
  EXPECT_EQ(Str(out.zooming_adjusted_box()), "{673, 1247, 330, 653}");
  // On the first packet nothing earlier pulls the crop, so the final crop equals the zoomed box.
  EXPECT_EQ(Str(out.output_crop_box()), Str(out.zooming_adjusted_box()));
}

TEST(FramerCalculatorTest, SaliencyTooWideFallsBackToTheFullFrameCrop) {
  // A square target cannot hold faces at both horizontal edges inside 1080 rows.
  Framer framer(GraphConfig(kShippedOptions, 1, 1), 1920, 1080);
  const FramingOutput out = framer.Run(
      1, {{1, R(10, 90, 400, 500)}, {2, R(1830, 1910, 400, 500)}});
  // The fallback is the widest centred square: (1920 - 1080) / 2 = 420, so columns 420 to 1499,
  // all 1080 rows.
  EXPECT_EQ(Str(out.output_crop_box()), "{420, 1499, 0, 1079}");
  // The fallback skips the staged boxes entirely, so none of them is set.
  EXPECT_FALSE(out.has_min_enclosing_box());
  EXPECT_FALSE(out.has_aspect_ratio_adjusted_box());
  EXPECT_FALSE(out.has_zooming_adjusted_box());
}

TEST(FramerCalculatorTest, TooTallBoxLosesRowsAtTheBottom) {
  Framer framer(GraphConfig(kShippedOptions, 16, 9), 640, 480);
  // Points are added by hand with no saliency groups; heights 0 and 1 force the box to span every
  // row.
  SalientPoints points;
  for (const auto& [x, y] :
       {std::pair{0.4f, 0.0f}, std::pair{0.6f, 1.0f}}) {
    auto* point = points.mutable_stabilized_salient_points()->add_point();
    point->set_norm_point_x(x);
    point->set_norm_point_y(y);
    point->set_weight(1.0f);
  }
  const FramingOutput out = framer.Run(1, points);
  // The buffers are clipped to the frame, so rows 0 to 479 remain.
  EXPECT_EQ(Str(out.min_enclosing_box_with_buffers()), "{235, 405, 0, 479}");
  // 851 wide at 16:9, 211 too wide: 118 + 1 rows cut, then 640x360.
  EXPECT_EQ(Str(out.aspect_ratio_adjusted_box()), "{0, 639, 0, 360}");
  EXPECT_EQ(Str(out.output_crop_box()), "{0, 639, 0, 360}");
}

TEST(FramerCalculatorTest, MatchingAspectRatioAlwaysFits) {
  Framer framer(GraphConfig(kShippedOptions, 16, 9), 1920, 1080);
  int64_t t = 0;
  // A small face, one in the far corner, the whole frame and a thin face touching the bottom edge.
  for (const Rect& face : {R(0, 200, 0, 300), R(1700, 1919, 800, 1079),
                           R(0, 1919, 0, 1079), R(500, 510, 1000, 1079)}) {
    const FramingOutput out = framer.Run(++t, {{1, face}});
    EXPECT_TRUE(out.has_zooming_adjusted_box()) << Str(face);
    const Rect& box = out.output_crop_box();
    // Only bounds are checked; the upper limits are the frame sizes, one past the last pixel.
    EXPECT_GE(box.x_min(), 0) << Str(box);
    EXPECT_LE(box.x_max(), 1920) << Str(box);
    EXPECT_GE(box.y_min(), 0) << Str(box);
    EXPECT_LE(box.y_max(), 1080) << Str(box);
  }
}

TEST(FramerCalculatorTest, DegeneratePointsStillGiveABoxInsideTheFrame) {
  struct Case {
    const char* name;
    std::vector<std::pair<float, float>> points;
  };
  // NaN coordinates cannot be compared, so any clamp that relies on comparisons has to cope with
  // them.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Framer framer(GraphConfig(kShippedOptions, 16, 9), 1920, 1080);
  int64_t t = 0;
  for (const Case& c : {
           // Trimming leaves the enclosing box inverted.
           Case{"on the far corner", {{1.0f, 1.0f}}},
           Case{"far outside", {{1e10f, -1e10f}, {2e10f, 3e10f}}},
           Case{"not a number", {{nan, 0.5f}, {0.5f, nan}}},
       }) {
    SalientPoints points;
    for (const auto& [x, y] : c.points) {
      auto* point = points.mutable_stabilized_salient_points()->add_point();
      point->set_norm_point_x(x);
      point->set_norm_point_y(y);
      point->set_weight(1.0f);
    }
    // A single framer serves every case, so earlier cases can leave state behind; timestamps
    // increase to keep packets in order.
    const Rect box = framer.Run(++t, points).output_crop_box();
    EXPECT_LE(0, box.x_min()) << c.name << " " << Str(box);
    // Strict inequalities also rule out an empty or inverted box.
    EXPECT_LT(box.x_min(), box.x_max()) << c.name << " " << Str(box);
    EXPECT_LE(box.x_max(), 1920) << c.name << " " << Str(box);
    EXPECT_LE(0, box.y_min()) << c.name << " " << Str(box);
    EXPECT_LT(box.y_min(), box.y_max()) << c.name << " " << Str(box);
    EXPECT_LE(box.y_max(), 1080) << c.name << " " << Str(box);
  }
}

TEST(FramerCalculatorTest, RepeatsLastBoxThenFullFrameAfterTenSeconds) {
  Framer framer(GraphConfig(kShippedOptions, 16, 9), 1920, 1080);
  const FramingOutput framed = framer.Run(1, {{1, R(912, 1007, 420, 539)}});
  // Present but empty stabilised points, the "no points" input.
  const SalientPoints none = Faces({}, 1920, 1080);
  struct Case {
    int64_t t;
    std::string want;
  };
  // The clock starts at the first packet without points (2), not the last framed one: 10000001 - 2
  // = 9999999 still repeats, 10000002 - 2 = 10000000 switches to the full frame.
  for (const Case& c : {Case{2, Str(framed.output_crop_box())},
                        Case{10000001, Str(framed.output_crop_box())},
                        Case{10000002, "{0, 1919, 0, 1079}"},
                        Case{20000000, "{0, 1919, 0, 1079}"}}) {
    const FramingOutput out = framer.Run(c.t, none);
    EXPECT_EQ(Str(out.output_crop_box()), c.want) << c.t;
  }
  // The other boxes of the last computation stay.
  EXPECT_EQ(Str(framer.Run(20000001, none).min_enclosing_box()),
            Str(framed.min_enclosing_box()));
}

TEST(FramerCalculatorTest, TimeWithoutPointsCountsFromAnyTimestamp) {
  constexpr int64_t kFirst = Timestamp::Min().Value() + 1;
  constexpr int64_t kLast = Timestamp::Max().Value() - 2;
  const SalientPoints none = Faces({}, 1920, 1080);
  struct Case {
    int64_t framed, first_none, second_none;
    bool full_frame;
  };
  // In the second case -1 to 9999999 is exactly 10000000, enough for the full frame, so negative
  // timestamps count the same way.
  for (const Case& c : {Case{1, 2, 10000001, false},
                        // The run without points starts at -1.
                        Case{-2, -1, 9999999, true},
                        // Ten seconds are long past, though the gap does
                        // not fit in 64 bits.
                        Case{kFirst, kFirst + 1, kLast, true}}) {
    // A fresh framer for each case so no earlier timing state carries over.
    Framer framer(GraphConfig(kShippedOptions, 16, 9), 1920, 1080);
    const FramingOutput framed =
        framer.Run(c.framed, {{1, R(912, 1007, 420, 539)}});
    framer.Run(c.first_none, none);
    const FramingOutput out = framer.Run(c.second_none, none);
    EXPECT_EQ(Str(out.output_crop_box()),
              c.full_frame ? "{0, 1919, 0, 1079}"
                           : Str(framed.output_crop_box()))
        << c.framed;
  }
}

TEST(FramerCalculatorTest, BestEffortTimeoutPassesBetweenExtremeTimestamps) {
  Framer framer(GraphConfig(absl::StrCat(kShippedOptions,
                                         " best_effort_framing: true"),
                            1, 1),
                1920, 1080);
  const Rect narrow = R(10, 90, 400, 500);
  const Rect wide = R(1800, 1910, 400, 500);
  // Timestamps near both ends of the range put an interval between the two choices that is longer
  // than any timeout.
  framer.Run(Timestamp::Min().Value() + 1, {{7, narrow}, {9, wide}});
  // Group 9, now narrow on the left, is chosen anew: group 7 on the right.
  const Rect box =
      framer.Run(Timestamp::Max().Value() - 2, {{7, wide}, {9, narrow}})
          .output_crop_box();
  // The wide face now belongs to group 7 on the right, so the crop must start in the right half.
  EXPECT_GE(box.x_min(), 900) << Str(box);
}

TEST(FramerCalculatorTest, PointsWithoutWeightCountAsNoPoints) {
  Framer framer(GraphConfig(kShippedOptions, 16, 9), 1920, 1080);
  const FramingOutput framed = framer.Run(1, {{1, R(912, 1007, 420, 539)}});
  SalientPoints zero = Faces({{1, R(0, 100, 0, 100)}}, 1920, 1080);
  // Only the loose stabilised points lose their weight; the group's own points keep weight 1, yet
  // the crop still repeats the framed one.
  for (auto& point : *zero.mutable_stabilized_salient_points()->mutable_point()) {
    point.set_weight(0.0f);
  }
  EXPECT_EQ(Str(framer.Run(2, zero).output_crop_box()),
            Str(framed.output_crop_box()));
  // Excluded points do not count either.
  SalientPoints excluded = Faces({{1, R(0, 100, 0, 100)}}, 1920, 1080);
  for (auto& point :
       *excluded.mutable_stabilized_salient_points()->mutable_point()) {
    // Every point is marked excluded while keeping its weight of 1.
    point.set_type(video::stabilization::SalientPoint::TYPE_EXCLUDE_LEFT);
  }
  EXPECT_EQ(Str(framer.Run(3, excluded).output_crop_box()),
            Str(framed.output_crop_box()));
}

TEST(FramerCalculatorTest, UnstabilisedPointsWhenAsked) {
  // Flips the one option in the shipped text; the replacement relies on that exact spelling being
  // present.
  Framer framer(GraphConfig(absl::StrReplaceAll(
                                kShippedOptions,
                                {{"use_stabilized_salient_points: true",
                                  "use_stabilized_salient_points: false"}}),
                            16, 9),
                1920, 1080);
  SalientPoints points = Faces({{1, R(912, 1007, 420, 539)}}, 1920, 1080);
  // Moves the points into the unstabilised field and leaves the stabilised one empty, so a result
  // can only come from the field the option selects.
  points.mutable_salient_points()->Swap(
      points.mutable_stabilized_salient_points());
  // Matches the zoomed box of the one-face case, so both fields feed the same computation.
  EXPECT_EQ(Str(framer.Run(1, points).output_crop_box()),
            "{673, 1247, 330, 653}");
}

TEST(FramerCalculatorTest, BestEffortFramesTheWidestFaceAndSwitchesAfterTimeout) {
  Framer framer(GraphConfig(absl::StrCat(kShippedOptions,
                                         " best_effort_framing: true"),
                            1, 1, /*with_shot_boundary=*/true),
                1920, 1080);
  const Rect narrow = R(10, 90, 400, 500);
  const Rect wide = R(1800, 1910, 400, 500);
  // Each step sends a shot packet at the same timestamp before the saliency, so the node has an
  // input on every stream for that step.
  auto run = [&](int64_t t, const Rect& a, const Rect& b) {
    EXPECT_TRUE(framer.graph()
                    .Add("shot", MakePacket<bool>(false).At(Timestamp(t)))
                    .ok());
    const FramingOutput out = framer.Run(t, {{7, a}, {9, b}});
    // back() takes the newest flag, which needs at least one shot output by this point.
    const bool flag = framer.graph().Values<bool>("shot_out").back();
    return std::pair{out, flag};
  };
  // Group 9 has the wider face; choosing it is a switch.
  auto [first, switched] = run(1, narrow, wide);
  EXPECT_GE(first.output_crop_box().x_min(), 900) << Str(first.output_crop_box());
  EXPECT_TRUE(switched);
  // Group 9 is kept while younger than the timeout, even when its face is no
  // longer the widest (it is now the narrow one, on the left).
  auto [kept, kept_switch] = run(2, wide, narrow);
  EXPECT_LE(kept.output_crop_box().x_max(), 1000) << Str(kept.output_crop_box());
  EXPECT_FALSE(kept_switch);
  // Chosen again after the timeout: now group 7, the wide face on the right.
  auto [again, again_switch] = run(6000001, wide, narrow);
  EXPECT_GE(again.output_crop_box().x_min(), 900) << Str(again.output_crop_box());
  EXPECT_TRUE(again_switch);
}

// Two framers fed the same packets: every output of one is kept, so it
// makes a new record for each; only copies of the other's are kept, so it
// rewrites its last record in place. Both emit the same records, through
// framing, best effort, the full-frame fallback, repeats, the return to the
// full frame and a shot boundary.
TEST(FramerCalculatorTest, RewrittenRecordsEqualNewOnes) {
  // "$OUT" also matches inside "$OUT_shot", giving "kept_shot" and "dropped_shot" for the two
  // copies.
  const std::string node = absl::StrReplaceAll(
      R"pb(
        node {
          calculator: "quillon.FramerCalculator"
          input_stream: "VIDEO_HEADER:video_header"
          input_stream: "SALIENCY:saliency"
          input_stream: "SHOT_BOUNDARY:shot"
          output_stream: "FRAMING_OUTPUT:$OUT"
          output_stream: "SHOT_BOUNDARY:$OUT_shot"
          options {
            [quillon.FramerCalculatorOptions.ext] {
              $OPTIONS
              best_effort_framing: true
              target_aspect_ratio_x: 1
              target_aspect_ratio_y: 1
            }
          }
        }
      )pb",
      {{"$OPTIONS", kShippedOptions}});
  testing::TestGraph graph;
  // Registered before the graph starts so only copies of the dropped node's outputs are kept.
  graph.KeepCopiesOf<FramingOutput>("dropped");
  ASSERT_TRUE(graph
                  .StartWithHeader(
                      absl::StrCat(R"pb(input_stream: "video_header"
                                        input_stream: "saliency"
                                        input_stream: "shot"
                                        output_stream: "kept"
                                        output_stream: "dropped")pb",
                                   absl::StrReplaceAll(node, {{"$OUT", "kept"}}),
                                   absl::StrReplaceAll(node, {{"$OUT", "dropped"}})),
                      1920, 1080, 30)
                  .ok());
  const SalientPoints one = Faces({{1, R(912, 1007, 420, 539)}}, 1920, 1080);
  const SalientPoints apart =
      Faces({{7, R(10, 90, 400, 500)}, {9, R(1800, 1910, 400, 500)}}, 1920, 1080);
  // Too wide, and no group to fall back on: the full-frame crop alone.
  SalientPoints ungrouped = apart;
  ungrouped.clear_stabilized_saliency_groups();
  const SalientPoints none = Faces({}, 1920, 1080);
  // Steps hold references to the packets above, which outlive the array.
  const struct Step {
    int64_t t;
    const SalientPoints& points;
    bool shot;
  } steps[] = {{1, one, false},         {2, none, false},
               {3, apart, false},       {4, ungrouped, false},
               {5, one, false},         {6, ungrouped, false},
               {7, none, false},        {10000008, none, false},
               {10000009, none, false}, {10000010, one, true},
               {10000011, none, true},  {10000012, none, false}};
  for (const Step& step : steps) {
    const Timestamp t(step.t);
    // The shot packet goes in first at each timestamp, matching the order in the best-effort test.
    ASSERT_TRUE(graph.Add("shot", MakePacket<bool>(step.shot).At(t)).ok());
    ASSERT_TRUE(
        graph.Add("saliency", MakePacket<SalientPoints>(step.points).At(t)).ok());
  }
  const std::vector<std::string> kept = graph.Records<FramingOutput>("kept");
  // One record per step, so every step produces a framing output.
  EXPECT_EQ(kept.size(), std::size(steps));
  EXPECT_EQ(graph.Records<FramingOutput>("dropped"), kept);
  // Most framings were rewritten in place or emitted again.
  EXPECT_GE(graph.PayloadsAtThePreviousPlace("dropped"),
            static_cast<int>(kept.size()) / 2);
}

TEST(FramerCalculatorTest, ContextGetsTheFramingOutput) {
  // Context streams on, shot boundary off.
  Framer framer(GraphConfig(kShippedOptions, 16, 9, false, true), 1920, 1080);
  SmartFramingContext context;
  context.set_timestamp_usec(5);
  context.set_image_width(1920);
  // The context arrives at the same timestamp as the saliency that follows, so both belong to one
  // step.
  ASSERT_TRUE(framer.graph()
                  .Add("context",
                       MakePacket<SmartFramingContext>(context).At(Timestamp(5)))
                  .ok());
  const FramingOutput out = framer.Run(5, {{1, R(912, 1007, 420, 539)}});
  const auto contexts =
      framer.graph().Values<SmartFramingContext>("context_out");
  // Exactly one context comes out, for the single step.
  ASSERT_EQ(contexts.size(), 1u);
  EXPECT_EQ(contexts[0].image_width(), 1920);
  // Byte-equal serialisation shows the context carries the very framing output sent on the framing
  // stream.
  EXPECT_EQ(contexts[0].framing_output().SerializeAsString(),
            out.SerializeAsString());
}

TEST(FramerCalculatorTest, Errors) {
  // Points normalised for a 100x100 frame; only their presence matters for these cases.
  const korvel::Packet points =
      MakePacket<SalientPoints>(Faces({{1, R(0, 10, 0, 10)}}, 100, 100))
          .At(Timestamp(1));
  {
    // A header after the pre-stream timestamp gives no frame size.
    testing::TestGraph graph;
    ASSERT_TRUE(graph.Start(GraphConfig(kShippedOptions, 16, 9)).ok());
    // A header at timestamp 1 arrives too late to set the frame size before the first saliency
    // packet is processed.
    ASSERT_TRUE(graph.Add("video_header", VideoHeaderPacket(1920, 1080, 30).At(Timestamp(1)))
                    .ok());
    EXPECT_THAT(graph.Add("saliency", points).message(),
                HasSubstr("frame_width_ > 0"));
  }
  {
    testing::TestGraph graph;
    absl::Status status =
        graph.StartWithHeader(GraphConfig(kShippedOptions, 16, 9), 1920, 0, 30);
    // The zero height may be rejected at start or at the first packet; either way the status
    // checked is the first failure.
    if (status.ok()) status = graph.Add("saliency", points);
    EXPECT_THAT(status.message(), HasSubstr("header.height > 0"));
  }
  {
    testing::TestGraph graph;
    const absl::Status status = graph.StartWithHeader(
        GraphConfig(kShippedOptions, 16, 0), 1920, 1080, 30);
    EXPECT_THAT(status.message(), HasSubstr("target_aspect_ratio_y"));
  }
  {
    testing::TestGraph graph;
    // A context output without a matching context input is rejected when the graph starts.
    const absl::Status status = graph.Start(R"pb(
      input_stream: "video_header"
      input_stream: "saliency"
      node {
        calculator: "quillon.FramerCalculator"
        input_stream: "VIDEO_HEADER:video_header"
        input_stream: "SALIENCY:saliency"
        output_stream: "FRAMING_OUTPUT:framing"
        output_stream: "SMART_FRAMING_CONTEXT:context_out"
      }
    )pb");
    EXPECT_THAT(status.message(),
                HasSubstr("Input and output streams must both contain "
                          "SMART_FRAMING_CONTEXT tag"));
  }
}

}  // namespace
}  // namespace quillon
