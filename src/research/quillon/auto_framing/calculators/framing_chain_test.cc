// The framing calculators wired as in the pipeline: saliency generator,
// framer, retargeter and the crop window fed back to the saliency generator.

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gtest/gtest.h"
#include "korvel/framework/packet.h"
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
using testing::R;
using testing::Str;

// The framer and retargeter options are spliced from the shipped option strings between the
// openings and closings of their extension blocks. The saliency generator gets the previous crop
// window over a back edge: retargeter_output goes through PreviousCropWindowCalculator and is then
// paired by a cloner node with each tracked_appearances packet, closing the loop that the
// back_edge flag permits. A cloner node also pairs the video header with each detection image.
std::string ChainConfig() {
  return absl::StrCat(R"pb(
    input_stream: "video_header"
    input_stream: "tracked_appearances"
    input_stream: "tick_signal"
    input_stream: "override_rect"
    output_stream: "salient_points"
    output_stream: "retargeter_output"
    node {
      calculator: "PacketClonerCalculator"
      input_stream: "video_header"
      input_stream: "tracked_appearances"
      output_stream: "cloned_video_header"
      input_stream_handler { input_stream_handler: "ImmediateInputStreamHandler" }
    }
    node {
      calculator: "quillon.SaliencyGeneratorCalculator"
      input_stream: "VIDEO_HEADER:cloned_video_header"
      input_stream: "APPEARANCES:tracked_appearances"
      input_stream: "PREVIOUS_CROP_WINDOW:previous_crop_window"
      output_stream: "SALIENCY:salient_points"
      output_stream: "SMART_FRAMING_CONTEXT:saliency_output_context"
      input_stream_info { tag_index: "PREVIOUS_CROP_WINDOW" back_edge: true }
      input_stream_handler { input_stream_handler: "BarrierInputStreamHandler" }
      options {
        [quillon.SaliencyGeneratorCalculatorOptions.ext] {
          min_face_width_for_saliency_px: 25
          track_expiry_duration_usec: 2000000
          side_edge_region_buffer_for_crop_window: 0.15
          edge_region_buffer_for_full_frame: 0.03
          min_detection_confidence_for_new_track: 0.5
          inactivity_duration_for_reframing_state_change_usec_: 300000
          add_saliency_in_gaze_direction: false
          add_torso_point: false
        }
      }
    }
    node {
      calculator: "quillon.FramerCalculator"
      input_stream: "VIDEO_HEADER:video_header"
      input_stream: "SALIENCY:salient_points"
      input_stream: "SMART_FRAMING_CONTEXT:saliency_output_context"
      output_stream: "FRAMING_OUTPUT:framing_output"
      output_stream: "SMART_FRAMING_CONTEXT:framer_output_context"
      options { [quillon.FramerCalculatorOptions.ext] { )pb",
                      testing::kShippedFramerOptions, R"pb( } }
    }
    node {
      calculator: "quillon.NonlinearRetargeterCalculator"
      input_stream: "VIDEO_HEADER:video_header"
      input_stream: "FRAMING_INFO:framing_output"
      input_stream: "OVERRIDE_RECT:override_rect"
      input_stream: "TICK_SIGNAL:tick_signal"
      input_stream: "SMART_FRAMING_CONTEXT:framer_output_context"
      output_stream: "OUTPUT_RECT:retargeter_output"
      output_stream: "SMART_FRAMING_CONTEXT:retargeter_output_context"
      input_stream_handler { input_stream_handler: "ImmediateInputStreamHandler" }
      options { [quillon.NonlinearRetargeterCalculatorOptions.ext] { )pb",
                      testing::kShippedRetargeterOptions, R"pb( } }
    }
    node {
      calculator: "quillon.PreviousCropWindowCalculator"
      input_stream: "retargeter_output"
      output_stream: "primed_retargeter_output"
    }
    node {
      calculator: "PacketClonerCalculator"
      input_stream: "primed_retargeter_output"
      input_stream: "tracked_appearances"
      output_stream: "previous_crop_window"
      input_stream_handler { input_stream_handler: "ImmediateInputStreamHandler" }
    }
  )pb");
}

// Builds one appearance for track `id` with a single face detection at confidence 0.9, which is
// above the 0.5 the config requires of a new track.
Appearance Face(int id, const Rect& box) {
  Appearance appearance;
  appearance.set_associated_track_id(id);
  FaceDetection* face = appearance.add_detections()->mutable_face_detection();
  *face->mutable_bounding_box() = box;
  face->set_detection_confidence(0.9f);
  return appearance;
}

// The bounds are inclusive, so an inner box that touches an outer edge still counts as contained.
bool Contains(const Rect& outer, const Rect& inner) {
  return outer.x_min() <= inner.x_min() && inner.x_max() <= outer.x_max() &&
         outer.y_min() <= inner.y_min() && inner.y_max() <= outer.y_max();
}

TEST(FramingChainTest, CropFollowsAPersonAndObeysAnOverride) {
  testing::TestGraph graph;
  ASSERT_TRUE(graph.Start(ChainConfig()).ok());
  ASSERT_TRUE(
      graph.Add("video_header", testing::VideoHeaderPacket(1920, 1080, 30)).ok());
  // A detection image and a tick every 33 ms.
  int frame = 0;
  // Each frame sends one appearance list and one tick at the same timestamp. `frame` is shared
  // across calls, so a second run continues the timeline rather than reusing timestamps: frame 1
  // is at 33333 µs and frame 60 at 1999980 µs.
  const auto run = [&](const Rect& face, int frames) {
    for (int i = 0; i < frames; ++i) {
      const Timestamp t(++frame * 33333);
      ASSERT_TRUE(graph
                      .Add("tracked_appearances",
                           MakePacket<std::vector<Appearance>>(
                               std::vector<Appearance>{Face(1, face)})
                               .At(t))
                      .ok());
      ASSERT_TRUE(graph.Add("tick_signal", MakePacket<int>(0).At(t)).ok());
    }
  };
  // R takes x_min, x_max, y_min, y_max, so this is an 80 x 100 face, wider than the 25 px minimum
  // in the saliency options.
  const Rect face = R(400, 480, 300, 400);
  const int kFrames = 60;
  run(face, kFrames);
  // One set of salient points per detection image, one window per tick.
  EXPECT_EQ(graph.Output("salient_points").size(), kFrames);
  // Values returns every window since start, so crops[i] is the window for frame i + 1.
  std::vector<Rect> crops = graph.Values<Rect>("retargeter_output");
  ASSERT_EQ(crops.size(), kFrames);
  // The first framing, before any tick, is taken at once: the crop has
  // zoomed in around the face, and holds still.
  EXPECT_TRUE(Contains(crops.front(), face)) << Str(crops.front());
  const Rect& still = crops.back();
  EXPECT_TRUE(Contains(still, face)) << Str(still);
  // A width under 1000 px out of 1920 shows the crop has zoomed in rather than kept the full
  // frame.
  EXPECT_LT(still.x_max() - still.x_min(), 1000) << Str(still);
  // The window for frame 31 equals the one for frame 60, so the crop held still over the last
  // thirty ticks.
  EXPECT_EQ(Str(crops[kFrames - 30]), Str(still));
  // The person walks to the right; the crop follows within two seconds.
  const Rect moved_face = R(1400, 1480, 300, 400);
  run(moved_face, kFrames);
  // Values now holds all 120 windows; only the latest is checked, about two seconds after the face
  // moved.
  crops = graph.Values<Rect>("retargeter_output");
  EXPECT_TRUE(Contains(crops.back(), moved_face)) << Str(crops.back());
  // The override moves the crop at once, whatever the framing.
  const Rect override_rect = R(960, 1599, 540, 899);
  // It is stamped 1 µs after the last detection, so no framing box is newer than it. No
  // appearances follow, so no later framing box can replace it.
  ASSERT_TRUE(graph
                  .Add("override_rect",
                       MakePacket<Rect>(override_rect).At(Timestamp(frame * 33333 + 1)))
                  .ok());
  // Forty ticks continue the 33333 µs grid with no detections and walk the override's transition
  // path.
  for (int i = frame + 1; i <= frame + 40; ++i) {
    ASSERT_TRUE(
        graph.Add("tick_signal", MakePacket<int>(0).At(Timestamp(i * 33333)))
            .ok());
  }
  const Rect moved = graph.Values<Rect>("retargeter_output").back();
  // The margin is 2 px because the retargeter stops one rectangle short of the exact target.
  EXPECT_NEAR(moved.x_min(), override_rect.x_min(), 2) << Str(moved);
  EXPECT_NEAR(moved.y_max(), override_rect.y_max(), 2) << Str(moved);
}

}  // namespace
}  // namespace quillon
