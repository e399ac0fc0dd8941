/*
 * Drives NonlinearRetargeterCalculator alone in a graph, one packet at a time, and checks the
 * window it emits at each tick. GraphConfig wires every input and output with the given options
 * and aspect ratio. Retargeter starts that graph with a video header and wraps the sending of
 * framing boxes, overrides and ticks, returning the latest OUTPUT_RECT. The tests cover the
 * starting crop, path length, the rules for moving, overrides, first-box adoption, shot resets,
 * clamping, context pass-through and setup errors.
 */
#include <cmath>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "gmock/gmock.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "korvel/framework/formats/video_header.h"
#include "korvel/framework/packet.h"
#include "research/quillon/auto_framing/calculators/nonlinear_retargeter_calculator.pb.h"
#include "research/quillon/auto_framing/calculators/testing/test_graph.h"
#include "research/quillon/auto_framing/calculators/testing/test_records.h"
#include "research/quillon/auto_framing/util/crop_transitions_utils.h"
#include "research/quillon/proto/primitives.pb.h"
#include "research/quillon/proto/smart_framing.pb.h"

namespace quillon {
namespace {

using ::korvel::MakePacket;
using ::korvel::Timestamp;
using ::testing::HasSubstr;
using testing::kShippedRetargeterOptions;
using testing::R;
using testing::Str;

// A retargeter with every stream, `options` and the aspect ratio ax:ay.
std::string GraphConfig(const std::string& options, int ax = 16, int ay = 9) {
  // With the immediate input stream handler, each Add reaches the calculator on its own, even when
  // it comes after a later timestamp on another stream. The override test relies on this when it
  // sends a framing box at 4 after an override at 5.
  return absl::StrReplaceAll(R"pb(
    input_stream: "video_header"
    input_stream: "framing"
    input_stream: "override"
    input_stream: "shot"
    input_stream: "tick"
    input_stream: "context"
    output_stream: "rect"
    output_stream: "normalized"
    output_stream: "context_out"
    node {
      calculator: "quillon.NonlinearRetargeterCalculator"
      input_stream: "VIDEO_HEADER:video_header"
      input_stream: "FRAMING_INFO:framing"
      input_stream: "OVERRIDE_RECT:override"
      input_stream: "SHOT_BOUNDARY:shot"
      input_stream: "TICK_SIGNAL:tick"
      input_stream: "SMART_FRAMING_CONTEXT:context"
      output_stream: "OUTPUT_RECT:rect"
      output_stream: "OUTPUT_NORMALIZED_RECT:normalized"
      output_stream: "SMART_FRAMING_CONTEXT:context_out"
      input_stream_handler { input_stream_handler: "ImmediateInputStreamHandler" }
      options {
        [quillon.NonlinearRetargeterCalculatorOptions.ext] {
          $OPTIONS
          target_aspect_ratio_x: $AX
          target_aspect_ratio_y: $AY
        }
      }
    }
  )pb",
                             {{"$OPTIONS", options},
                              {"$AX", absl::StrCat(ax)},
                              {"$AY", absl::StrCat(ay)}});
}

// One retargeter in a graph, fed packet by packet.
class Retargeter {
 public:
  // The header is read at the pre-stream timestamp and triggers Reset, so every test begins from
  // the full-frame crop with a pending reset.
  explicit Retargeter(const std::string& config, int width = 1920,
                      int height = 1080, double fps = 30) {
    EXPECT_TRUE(graph_.StartWithHeader(config, width, height, fps).ok());
  }
  // Only output_crop_box is set, because it is the one FramingOutput field the calculator reads.
  absl::Status Frame(int64_t t, const Rect& box) {
    FramingOutput framing;
    *framing.mutable_output_crop_box() = box;
    return graph_.Add("framing", MakePacket<FramingOutput>(framing).At(Timestamp(t)));
  }
  absl::Status Override(int64_t t, const Rect& rect) {
    return graph_.Add("override", MakePacket<Rect>(rect).At(Timestamp(t)));
  }
  // The window emitted for a tick at `t`.
  Rect Tick(int64_t t) {
    EXPECT_TRUE(graph_.Add("tick", MakePacket<int>(0).At(Timestamp(t))).ok());
    // Each tick emits exactly one rect, so the last value belongs to this tick. An empty Rect
    // makes a failed start show up as a mismatch instead of a crash.
    const std::vector<Rect> rects = graph_.Values<Rect>("rect");
    return rects.empty() ? Rect() : rects.back();
  }
  testing::TestGraph& graph() { return graph_; }

 private:
  testing::TestGraph graph_;
};

std::string Shipped(int ax = 16, int ay = 9) {
  return GraphConfig(kShippedRetargeterOptions, ax, ay);
}

TEST(NonlinearRetargeterCalculatorTest, StartsAtTheFullFrameCropOfTheAspectRatio) {
  struct Case {
    int ax, ay;
    Rect want;
  };
  // These are full-height crops centred horizontally. For 4:3 the width is 1080 * 4 / 3 = 1440,
  // which leaves (1920 - 1440) / 2 = 240 on each side, giving 240 to 1679. For 1:1 the 1080 px
  // width starts at 420.
  for (const Case& c : {Case{16, 9, R(0, 1919, 0, 1079)},
                        Case{4, 3, R(240, 1679, 0, 1079)},
                        Case{1, 1, R(420, 1499, 0, 1079)},
                        Case{9, 16, R(656, 1262, 0, 1079)}}) {
    Retargeter retargeter(Shipped(c.ax, c.ay));
    EXPECT_EQ(Str(retargeter.Tick(1)), Str(c.want)) << c.ax << ":" << c.ay;
    EXPECT_EQ(Str(retargeter.Tick(2)), Str(c.want)) << c.ax << ":" << c.ay;
  }
}

TEST(NonlinearRetargeterCalculatorTest, OneSecondTransitionTakesThirtyOneTicks) {
  Retargeter retargeter(Shipped());
  // Tick(1) clears the pending reset, so the box at 2 is compared with the full-frame target and
  // starts a transition instead of being adopted outright.
  const Rect start = retargeter.Tick(1);
  const Rect target = R(600, 1239, 200, 559);
  ASSERT_TRUE(retargeter.Frame(2, target).ok());

  NonlinearRetargeterCalculatorOptions options;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(
      kShippedRetargeterOptions, &options));
  // Repeats the calculator's call with the same start, target, options, header size and rate, and
  // the atan2(y, x) angle from Reset. A default curve means there is no running transition to
  // continue.
  transition_path_params params;
  params.frame_width = 1920;
  params.frame_height = 1080;
  params.aspect_ratio_angle = std::atan2(9.0f, 16.0f);
  params.frame_rate = 30;
  SpatialBezierCurve curve;
  int32_t pan, zoom;
  auto path = ComputeTransitionPath(start, target, options, &curve, params,
                                    &pan, &zoom);
  ASSERT_TRUE(path.ok());
  ASSERT_EQ(path->size(), 32u);
  // Ticks emit the 31 interpolated rectangles, then hold the last one; the
  // exact target is never emitted.
  for (int i = 0; i < 31; ++i) {
    // Ticks 3 to 33 read path indices 0 to 30. The transition ends when the index reaches size - 1
    // = 31, so index 31 is never read.
    EXPECT_EQ(Str(retargeter.Tick(3 + i)), Str((*path)[i].first)) << i;
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Str(retargeter.Tick(40 + i)), Str((*path)[30].first));
  }
}

TEST(NonlinearRetargeterCalculatorTest, OverlapThresholdDecidesWhetherToMove) {
  struct Case {
    Rect target;
    bool moves;
  };
  // IoU with the 1920x1080 crop: 1632x918 gives 0.7225, 1600x900 0.694.
  for (const Case& c : {Case{R(0, 1631, 0, 917), false},
                        Case{R(0, 1599, 0, 899), true},
                        Case{R(0, 1919, 0, 1079), false}}) {
    // Each case gets a fresh graph, and 40 ticks outlast the 31-tick transition seen above.
    Retargeter retargeter(Shipped());
    const Rect start = retargeter.Tick(1);
    ASSERT_TRUE(retargeter.Frame(2, c.target).ok());
    Rect last;
    for (int i = 0; i < 40; ++i) last = retargeter.Tick(3 + i);
    // Moving happens when IoU < threshold, so the test expects the shipped threshold to lie above
    // the second case's IoU and at or below the first's. The identical box has IoU 1 and stays.
    EXPECT_EQ(Str(last) != Str(start), c.moves) << Str(c.target);
  }
}

TEST(NonlinearRetargeterCalculatorTest, DirectionalOverlapsReplaceIoU) {
  // Same IoU-sized move, judged by its vertical and horizontal overlaps.
  const std::string options = absl::StrCat(
      kShippedRetargeterOptions,
      " vertical_overlap_threshold: 0.9 horizontal_overlap_threshold: 0.5");
  // The calculator drops IoU only when both directional thresholds are set; it then moves when
  // either overlap falls below its own threshold.
  struct Case {
    Rect target;
    bool moves;
  };
  for (const Case& c : {// Vertical overlap 0.83 < 0.9.
                        Case{R(0, 1919, 0, 899), true},
                        // Vertical 1, horizontal 0.6 >= 0.5: stays.
                        Case{R(0, 1151, 0, 1079), false},
                        // Vertical 1, horizontal 0.4 < 0.5.
                        Case{R(0, 767, 0, 1079), true}}) {
    Retargeter retargeter(GraphConfig(options));
    const Rect start = retargeter.Tick(1);
    ASSERT_TRUE(retargeter.Frame(2, c.target).ok());
    Rect last;
    for (int i = 0; i < 40; ++i) last = retargeter.Tick(3 + i);
    EXPECT_EQ(Str(last) != Str(start), c.moves) << Str(c.target);
  }
}

TEST(NonlinearRetargeterCalculatorTest, OverrideStartsAtNextTickAndHoldsAgainstOlderFraming) {
  Retargeter retargeter(Shipped());
  const Rect start = retargeter.Tick(1);
  const Rect override_rect = R(100, 739, 100, 459);
  // The override sets last_override_ to 5 and starts a transition at once. The framing boxes at 4
  // and 5 arrive later but are dropped because their timestamps are not after 5.
  ASSERT_TRUE(retargeter.Override(5, override_rect).ok());
  // Framing outputs stamped at or before the override are ignored.
  ASSERT_TRUE(retargeter.Frame(4, R(1000, 1639, 600, 959)).ok());
  ASSERT_TRUE(retargeter.Frame(5, R(1000, 1639, 600, 959)).ok());
  const Rect first = retargeter.Tick(6);
  const Rect second = retargeter.Tick(7);
  EXPECT_NE(Str(second), Str(first));  // moving from the next tick on
  Rect last;
  for (int i = 0; i < 40; ++i) last = retargeter.Tick(8 + i);
  // The margin is 2 px because the last emitted rectangle is the second-to-last of the path, not
  // the target itself.
  EXPECT_NEAR(last.x_min(), override_rect.x_min(), 2) << Str(last);
  EXPECT_NEAR(last.x_max(), override_rect.x_max(), 2) << Str(last);
  EXPECT_NEAR(last.y_min(), override_rect.y_min(), 2) << Str(last);
  EXPECT_NEAR(last.y_max(), override_rect.y_max(), 2) << Str(last);
  // A later framing output moves the crop again.
  ASSERT_TRUE(retargeter.Frame(100, start).ok());
  for (int i = 0; i < 40; ++i) last = retargeter.Tick(101 + i);
  EXPECT_NEAR(last.x_min(), 0, 2) << Str(last);
  EXPECT_NEAR(last.x_max(), 1919, 2) << Str(last);
}

TEST(NonlinearRetargeterCalculatorTest, OverrideToTheSameWindowStillTransitions) {
  Retargeter retargeter(Shipped());
  const Rect start = retargeter.Tick(1);
  // An override starts a transition even to the window already shown, and the test expects the
  // start-to-start path to stay within 1 px.
  ASSERT_TRUE(retargeter.Override(2, start).ok());
  // A framing box at the same timestamp as the override is ignored.
  ASSERT_TRUE(retargeter.Frame(2, R(0, 639, 0, 359)).ok());
  for (int i = 0; i < 40; ++i) {
    const Rect rect = retargeter.Tick(3 + i);
    EXPECT_NEAR(rect.x_min(), start.x_min(), 1) << i << " " << Str(rect);
    EXPECT_NEAR(rect.x_max(), start.x_max(), 1) << i << " " << Str(rect);
  }
}

TEST(NonlinearRetargeterCalculatorTest, FramingBeforeTheFirstTickIsAdoptedAtOnce) {
  // Streams may start at any timestamp, zero and negative ones included.
  for (const int64_t t : {int64_t{1}, int64_t{0}, int64_t{-1000},
                          Timestamp::Min().Value() + 1}) {
    // Timestamps near Timestamp::Min() check that, before any override, the unset optional makes
    // no framing box count as old.
    Retargeter retargeter(Shipped());
    // With the header's reset still pending, this box becomes both the current and the target
    // window. Compared with itself, it starts no transition, so ticks emit it unchanged.
    ASSERT_TRUE(retargeter.Frame(t, R(100, 739, 100, 459)).ok());
    EXPECT_EQ(Str(retargeter.Tick(t + 1)), "{100, 739, 100, 459}") << t;
    EXPECT_EQ(Str(retargeter.Tick(t + 2)), "{100, 739, 100, 459}") << t;
    // Later framing moves the crop from the next tick on.
    ASSERT_TRUE(retargeter.Frame(t + 3, R(1000, 1639, 600, 959)).ok());
    // The box at t + 3 does not overlap the adopted one, so the tick at t + 4 already emits the
    // first path rectangle.
    EXPECT_NE(Str(retargeter.Tick(t + 4)), "{100, 739, 100, 459}") << t;
  }
}

TEST(NonlinearRetargeterCalculatorTest, ShotBoundaryResetsToTheFullFrameCrop) {
  Retargeter retargeter(Shipped());
  ASSERT_TRUE(retargeter.Frame(1, R(100, 739, 100, 459)).ok());
  retargeter.Tick(2);
  // A true SHOT_BOUNDARY calls Reset, which drops the adopted box for the full-frame crop. With no
  // transition running, the next tick emits that crop.
  ASSERT_TRUE(retargeter.graph()
                  .Add("shot", MakePacket<bool>(true).At(Timestamp(3)))
                  .ok());
  EXPECT_EQ(Str(retargeter.Tick(4)), "{0, 1919, 0, 1079}");
}

TEST(NonlinearRetargeterCalculatorTest, OutputIsClampedToTheFrameAndNormalised) {
  Retargeter retargeter(Shipped());
  // The box is adopted at once and then clamped per side to [0, size - 1]: -5 becomes 0, 1920
  // becomes 1919 and 1080 becomes 1079.
  ASSERT_TRUE(retargeter.Frame(1, R(-5, 1920, 40, 1080)).ok());
  EXPECT_EQ(Str(retargeter.Tick(2)), "{0, 1919, 40, 1079}");
  const FloatRect normalized =
      retargeter.graph().Values<FloatRect>("normalized").back();
  // Normalising divides the clamped pixel by the frame size, so the far edge is 1919 / 1920, never
  // 1.
  EXPECT_FLOAT_EQ(normalized.x_min(), 0.0f);
  EXPECT_FLOAT_EQ(normalized.x_max(), 1919.0f / 1920);
  EXPECT_FLOAT_EQ(normalized.y_min(), 40.0f / 1080);
  EXPECT_FLOAT_EQ(normalized.y_max(), 1079.0f / 1080);
}

TEST(NonlinearRetargeterCalculatorTest, InvertedFramingBoxIsIgnored) {
  Retargeter retargeter(Shipped());
  // Neither adopted before the first tick nor compared after it.
  ASSERT_TRUE(retargeter.Frame(1, R(900, 100, 500, 400)).ok());
  // The inverted box is rejected before the pending-reset adoption, so this tick emits the
  // full-frame crop and clears the pending flag.
  const Rect start = retargeter.Tick(2);
  EXPECT_EQ(Str(start), "{0, 1919, 0, 1079}");
  ASSERT_TRUE(retargeter.Frame(3, R(900, 100, 500, 400)).ok());
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Str(retargeter.Tick(4 + i)), Str(start));
  }
}

TEST(NonlinearRetargeterCalculatorTest, ContextCarriesTheTickResult) {
  Retargeter retargeter(Shipped());
  SmartFramingContext context;
  context.set_timestamp_usec(1);
  context.set_stationary(true);
  // A context packet on its own is only stored; output comes at ticks, which is why one packet
  // follows the tick at 7.
  ASSERT_TRUE(retargeter.graph()
                  .Add("context", MakePacket<SmartFramingContext>(context).At(
                                      Timestamp(1)))
                  .ok());
  retargeter.Tick(7);
  const auto contexts =
      retargeter.graph().Values<SmartFramingContext>("context_out");
  ASSERT_EQ(contexts.size(), 1u);
  const SmartFramingContext& out = contexts[0];
  // The stored context's other fields are kept, while the timestamp and window fields are
  // overwritten with the tick's values.
  EXPECT_TRUE(out.stationary());
  EXPECT_EQ(out.timestamp_usec(), 7);
  EXPECT_EQ(Str(out.retargeter_output()), "{0, 1919, 0, 1079}");
  EXPECT_EQ(out.smart_framing_output().timestamp_usec(), 7);
  EXPECT_EQ(out.smart_framing_output().image_width(), 1920);
  EXPECT_EQ(out.smart_framing_output().image_height(), 1080);
  EXPECT_EQ(Str(out.smart_framing_output().output_frame()),
            "{0, 1919, 0, 1079}");
  EXPECT_FLOAT_EQ(out.smart_framing_output().normalized_output_frame().x_max(),
                  1919.0f / 1920);
}

TEST(NonlinearRetargeterCalculatorTest, Errors) {
  {
    // ReadFrameSize rejects the zero width from the pre-stream header, and the failed check's text
    // appears in the message.
    testing::TestGraph graph;
    EXPECT_THAT(graph.StartWithHeader(Shipped(), 0, 1080, 30).message(),
                HasSubstr("header.width > 0"));
  }
  {
    // No header: no frame size at the first tick.
    testing::TestGraph graph;
    // Open passes because the node has a VIDEO_HEADER tag, but with no header packet the frame
    // size stays unset at the first tick.
    ASSERT_TRUE(graph.Start(Shipped()).ok());
    EXPECT_THAT(graph.Add("tick", MakePacket<int>(0).At(Timestamp(1))).message(),
                HasSubstr("frame_width_ > 0"));
  }
  {
    // No frame rate in the options or the header.
    testing::TestGraph graph;
    // The test expects the positive frame rate check to fail after a zero-rate header.
    EXPECT_FALSE(graph.StartWithHeader(Shipped(), 1920, 1080, 0).ok());
  }
  {
    // Refused at open.
    testing::TestGraph graph;
    const absl::Status status = graph.StartWithHeader(Shipped(0, 9), 1920, 1080, 30);
    EXPECT_THAT(status.message(), HasSubstr("target_aspect_ratio_x"));
  }
  {
    // A context output needs the context input.
    testing::TestGraph graph;
    // DeclareSmartFramingContext refuses an output context without the input one when the graph
    // starts.
    const absl::Status status = graph.Start(R"pb(
      input_stream: "framing"
      input_stream: "tick"
      node {
        calculator: "quillon.NonlinearRetargeterCalculator"
        input_stream: "FRAMING_INFO:framing"
        input_stream: "TICK_SIGNAL:tick"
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
