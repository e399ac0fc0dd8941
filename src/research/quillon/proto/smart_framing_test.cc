/*
 * Checks the smart framing records. A SmartFramingContext text record must set every field
 * reachable from it, with quillon.Appearance treated as opaque, and come back unchanged from its
 * wire and text forms. Its smart_framing_output is then copied into a SmartFramingVideoOutput for
 * a second round trip. A last test reads the defaults of a fresh salient point and subject.
 */
#include "research/quillon/proto/smart_framing.pb.h"

#include "gtest/gtest.h"
#include "research/quillon/proto/testing/record_checks.h"

namespace quillon {
namespace {

using ::quillon::testing::ParseRecord;
using ::quillon::testing::RoundTrips;
using ::quillon::testing::SetsEveryField;

constexpr char kEveryContextField[] = R"pb(
  timestamp_usec: 33000
  image_width: 1280
  image_height: 720
  appearances { timestamp: 33000 associated_track_id: 1 }
  stationary: true
  saliency_output {
    salient_points {
      point {
        norm_point_x: 0.25
        norm_point_y: 0.5
        type: TYPE_EXCLUDE_LEFT
        left: 0.1
        bottom: 0.2
        right: 0.3
        top: 0.4
        weight: 1
        norm_major: 0.5
        norm_minor: 0.6
        angle: 0.7
      }
    }
    stabilized_salient_points { point { norm_point_x: 0.25 } }
    saliency_groups {
      salient_points { point { norm_point_x: 0.25 } }
      group_id: 1
      group_weight: 40
    }
    stabilized_saliency_groups { group_id: 1 }
  }
  framing_output {
    min_enclosing_box { x_min: 1 x_max: 2 y_min: 3 y_max: 4 }
    min_enclosing_box_with_buffers { x_min: 1 x_max: 2 y_min: 3 y_max: 4 }
    aspect_ratio_adjusted_box { x_min: 1 x_max: 2 y_min: 3 y_max: 4 }
    zooming_adjusted_box { x_min: 1 x_max: 2 y_min: 3 y_max: 4 }
    output_crop_box { x_min: 1 x_max: 2 y_min: 3 y_max: 4 }
  }
  retargeter_output { x_min: 160 x_max: 1119 y_min: 0 y_max: 719 }
  smart_framing_output {
    timestamp_usec: 33000
    image_width: 1280
    image_height: 720
    output_frame { x_min: 160 x_max: 1119 y_min: 0 y_max: 719 }
    normalized_output_frame { x_min: 0.125 x_max: 0.875 y_min: 0 y_max: 1 }
    detected_subjects {
      subject_type: HALLUCINATED_FACE
      unique_id: 1
      normalized_bbox { x_min: 0.1 x_max: 0.2 y_min: 0.1 y_max: 0.2 }
      bbox { x_min: 1 x_max: 2 y_min: 3 y_max: 4 }
      is_selected: true
      encoded_jpeg_thumbnail: "jpeg"
    }
    dewarp_mesh {}
  }
)pb";

TEST(SmartFramingRecordsTest, ContextSettingEveryFieldRoundTrips) {
  SmartFramingContext context;
  ASSERT_TRUE(ParseRecord(kEveryContextField, &context));
  // quillon.Appearance is opaque: the appearances field must hold an entry, but Appearance's own
  // fields are not required, so that entry sets only timestamp and associated_track_id.
  EXPECT_TRUE(SetsEveryField(context, {"quillon.Appearance"}));
  EXPECT_TRUE(RoundTrips(context));

  // The video output holds one copied frame and only gets a round trip; SetsEveryField is not run
  // on it, so its other fields may stay unset.
  SmartFramingVideoOutput video;
  *video.add_smart_framing_output() = context.smart_framing_output();
  EXPECT_TRUE(RoundTrips(video));
}

// A fresh SalientPoint reads TYPE_INCLUDE, weight 15, and left and top of 0.3; the text record
// above writes other values for each.
TEST(SmartFramingRecordsTest, UnsetPointIsAnIncludedPointOfWeightFifteen) {
  const video::stabilization::SalientPoint point;
  EXPECT_EQ(point.type(), video::stabilization::SalientPoint::TYPE_INCLUDE);
  EXPECT_EQ(point.weight(), 15.0f);
  EXPECT_EQ(point.left(), 0.3f);
  EXPECT_EQ(point.top(), 0.3f);
  EXPECT_FALSE(SmartFramingOutput::Subject().is_selected());
}

}  // namespace
}  // namespace quillon
