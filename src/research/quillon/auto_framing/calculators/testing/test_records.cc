#include "research/quillon/auto_framing/calculators/testing/test_records.h"

#include "absl/strings/str_cat.h"
#include "korvel/framework/formats/video_header.h"

namespace quillon::testing {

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

Rect R(int x_min, int x_max, int y_min, int y_max) {
  Rect rect;
  rect.set_x_min(x_min);
  rect.set_x_max(x_max);
  rect.set_y_min(y_min);
  rect.set_y_max(y_max);
  return rect;
}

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
