/*
 * Shared fixtures for the framing tests. It holds three protobuf text-format option blocks, for
 * the framer, the saliency generator and the retargeter, which tests parse into option messages.
 * It also has small helpers that build a Rect from its four bounds, print one as a string for
 * equality checks and failure messages, and wrap a video header in a packet.
 */
#include "research/quillon/auto_framing/calculators/testing/test_records.h"

#include "absl/strings/str_cat.h"
#include "korvel/framework/formats/video_header.h"

namespace quillon::testing {

// Field names must match the target message exactly; an unknown name makes
// TextFormat::ParseFromString fail.
const char kShippedFramerOptions[] = R"pb(
  bound_top: 0.3
  bound_bottom: 0.5
  bound_left: 0.17
  bound_right: 0.17
  max_zoom_in_x: 0.3
  max_zoom_in_y: 0.3
  use_stabilized_salient_points: true
  go_full_frame_when_no_saliency: true
  full_frame_reset_duration_usec: 10000000
)pb";

const char kShippedSaliencyGeneratorOptions[] = R"pb(
  min_face_width_for_saliency_px: 25
  track_expiry_duration_usec: 2000000
  vertical_edge_region_buffer_for_crop_window: 0.15
  side_edge_region_buffer_for_crop_window: 0.15
  edge_region_buffer_for_full_frame: 0.03
  use_face_displacement: true
  min_face_x_displacement_for_reframing: 0.18
  min_face_y_displacement_for_reframing: 0.1
  moving_window_duration_for_eligible_appearances_usec: 1000000
  min_num_eligible_appearances_for_new_track: 3
  min_detection_confidence_for_new_track: 0.5
  min_face_x_displacement_for_reframing_stop: 0.01
  min_face_y_displacement_for_reframing_stop: 0.005
  inactivity_duration_for_reframing_state_change_usec_: 300000
  periodic_reframing_during_inactivity: false
  periodic_reframing_period_during_inactivity_usec: 5000000
  add_saliency_in_gaze_direction: false
  add_torso_point: false
)pb";

// Equal minimum and maximum times make every coupled transition last exactly 1 s. Zero
// control-point offsets put P1 on A and P2 on D, so the centre moves along a straight segment.
const char kShippedRetargeterOptions[] = R"pb(
  easing_pan { x1: 0.2 y1: 0.02 x2: 0.9 y2: 1 }
  easing_zoom { x1: 0.2 y1: 0.02 x2: 0.85 y2: 0.95 }
  overlap_threshold: 0.7
  control_point_offset_ratio: 0
  max_control_point_offset: 0
  use_coupled_transition_time: true
  zoom_in_curve {
    min_transition_time_usec: 1000000
    max_transition_time_usec: 1000000
    baseline_zoom_ratio: 3
    curve_exp: 0.5
  }
  zoom_out_curve {
    min_transition_time_usec: 1000000
    max_transition_time_usec: 1000000
    baseline_zoom_ratio: 3
    curve_exp: 0.5
  }
)pb";

// Arguments follow the field order x_min, x_max, y_min, y_max, not two corners: R(0, 160, 0, 90)
// is 160 by 90 from the origin.
Rect R(int x_min, int x_max, int y_min, int y_max) {
  Rect rect;
  rect.set_x_min(x_min);
  rect.set_x_max(x_max);
  rect.set_y_min(y_min);
  rect.set_y_max(y_max);
  return rect;
}

// Tests compare rectangles by comparing these strings, so both sides must go through Str.
std::string Str(const Rect& rect) {
  return absl::StrCat("{", rect.x_min(), ", ", rect.x_max(), ", ",
                      rect.y_min(), ", ", rect.y_max(), "}");
}

korvel::Packet VideoHeaderPacket(int width, int height, double frame_rate) {
  korvel::VideoHeader header;
  header.width = width;
  header.height = height;
  header.frame_rate = frame_rate;
  return korvel::MakePacket<korvel::VideoHeader>(header).At(
      korvel::Timestamp::PreStream());
}

}  // namespace quillon::testing
