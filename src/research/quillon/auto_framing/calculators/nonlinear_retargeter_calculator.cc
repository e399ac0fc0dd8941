// Produces the crop window, one rectangle per tick. When the framer's target
// box moves far enough from the target in force, or when an override window
// arrives, it computes an eased transition path from the current window to
// the new target and then emits the next rectangle of that path at each tick;
// between transitions it repeats the current window.
//
// Inputs: "FRAMING_INFO" (quillon.FramingOutput) and "TICK_SIGNAL" (any
// type); optional "VIDEO_HEADER" (korvel::VideoHeader, read at the
// pre-stream timestamp), "SHOT_BOUNDARY" (bool), "OVERRIDE_RECT"
// (quillon.Rect) and "SMART_FRAMING_CONTEXT" (quillon.SmartFramingContext).
// Outputs, all optional: "OUTPUT_RECT" (quillon.Rect),
// "OUTPUT_NORMALIZED_RECT" (quillon.FloatRect) and "SMART_FRAMING_CONTEXT".
// Options: quillon.NonlinearRetargeterCalculatorOptions.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "absl/status/status.h"
#include "base/logging.h"
#include "korvel/framework/calculator_framework.h"
#include "korvel/framework/formats/video_header.h"
#include "research/quillon/auto_framing/calculators/framing_calculator_utils.h"
#include "research/quillon/auto_framing/calculators/nonlinear_retargeter_calculator.pb.h"
#include "research/quillon/auto_framing/util/crop_transitions_utils.h"
#include "research/quillon/proto/primitives.pb.h"
#include "research/quillon/proto/smart_framing.pb.h"
#include "research/quillon/util/region_utils.h"
#include "util/task/status_macros.h"

namespace quillon {

using ::korvel::Timestamp;

constexpr char kVideoHeaderTag[] = "VIDEO_HEADER";
constexpr char kFramingInfoTag[] = "FRAMING_INFO";
constexpr char kShotBoundaryTag[] = "SHOT_BOUNDARY";
constexpr char kOverrideRectTag[] = "OVERRIDE_RECT";
constexpr char kTickSignalTag[] = "TICK_SIGNAL";
constexpr char kOutputRectTag[] = "OUTPUT_RECT";
constexpr char kOutputNormalizedRectTag[] = "OUTPUT_NORMALIZED_RECT";
constexpr char kSmartFramingContextTag[] = "SMART_FRAMING_CONTEXT";

class NonlinearRetargeterCalculator : public ostrel::Calculator {
 public:
  static absl::Status FillExpectations(
      const ostrel::CalculatorOptions& options, korvel::PacketTypeSet* inputs,
      korvel::PacketTypeSet* outputs,
      korvel::PacketTypeSet* input_side_packets) {
    RETURN_IF_ERROR(DeclareSmartFramingContext(inputs, outputs));
    SetIfPresent<korvel::VideoHeader>(kVideoHeaderTag, inputs);
    inputs->Tag(kFramingInfoTag).Set<FramingOutput>();
    SetIfPresent<bool>(kShotBoundaryTag, inputs);
    SetIfPresent<Rect>(kOverrideRectTag, inputs);
    inputs->Tag(kTickSignalTag).SetAny();
    SetIfPresent<Rect>(kOutputRectTag, outputs);
    SetIfPresent<FloatRect>(kOutputNormalizedRectTag, outputs);
    return absl::OkStatus();
  }

  absl::Status Open() override {
    options_ = Options().GetExtension(NonlinearRetargeterCalculatorOptions::ext);
    RET_CHECK_GT(options_.target_aspect_ratio_x(), 0);
    RET_CHECK_GT(options_.target_aspect_ratio_y(), 0);
    if (options_.frame_rate_fps() > 0) frame_rate_ = options_.frame_rate_fps();
    RET_CHECK(frame_rate_ > 0 || Inputs().HasTag(kVideoHeaderTag))
        << "A positive frame_rate_fps is needed without a video header";
    if (options_.video_width() > 0 && options_.video_height() > 0) {
      frame_width_ = options_.video_width();
      frame_height_ = options_.video_height();
      Reset();
    }
    return absl::OkStatus();
  }

  absl::Status Process() override {
    const Timestamp timestamp = InputTimestamp();
    if (timestamp == Timestamp::PreStream() && Inputs().HasTag(kVideoHeaderTag) &&
        !Inputs().Tag(kVideoHeaderTag).IsEmpty()) {
      const auto& header =
          Inputs().Tag(kVideoHeaderTag).Get<korvel::VideoHeader>();
      RETURN_IF_ERROR(ReadFrameSize(header, &frame_width_, &frame_height_));
      if (frame_rate_ == 0.0f) frame_rate_ = static_cast<float>(header.frame_rate);
      RET_CHECK_GT(frame_rate_, 0.0f) << "No positive frame rate in the options "
                                         "or the video header";
      Reset();
      return absl::OkStatus();
    }
    if (HoldsTrue(Inputs(), kShotBoundaryTag)) Reset();
    RET_CHECK_GT(frame_width_, 0);
    RET_CHECK_GT(frame_height_, 0);

    RETURN_IF_ERROR(TakeNewTarget(timestamp));
    if (Inputs().HasTag(kSmartFramingContextTag) &&
        !Inputs().Tag(kSmartFramingContextTag).IsEmpty()) {
      last_context_ = Inputs().Tag(kSmartFramingContextTag).Value();
    }
    if (!Inputs().Tag(kTickSignalTag).IsEmpty()) Tick(timestamp);
    return absl::OkStatus();
  }

 private:
  // Puts the full-frame crop in force.
  void Reset() {
    current_rect_ = RegionUtils::GetCenteringFullCrop(
        frame_width_, frame_height_, options_.target_aspect_ratio_x(),
        options_.target_aspect_ratio_y());
    RegionUtils::RestoreAspectRatio(
        options_.target_aspect_ratio_x(), options_.target_aspect_ratio_y(),
        frame_width_, frame_height_, false, &current_rect_);
    target_rect_ = current_rect_;
    last_pan_duration_ = last_zoom_duration_ = options_.max_transition_time();
    aspect_ratio_angle_ =
        std::atan2(static_cast<float>(options_.target_aspect_ratio_y()),
                   static_cast<float>(options_.target_aspect_ratio_x()));
    in_transition_ = false;
    reset_pending_ = true;
  }

  // An override window always starts a transition; a framing box newer than
  // the last override starts one when it differs enough from the target in
  // force. An inverted framing box is ignored.
  absl::Status TakeNewTarget(Timestamp timestamp) {
    if (Inputs().HasTag(kOverrideRectTag) &&
        !Inputs().Tag(kOverrideRectTag).IsEmpty()) {
      last_override_ = timestamp;
      return StartTransitionTo(Inputs().Tag(kOverrideRectTag).Get<Rect>());
    }
    if (Inputs().Tag(kFramingInfoTag).IsEmpty() ||
        (last_override_.has_value() && timestamp <= *last_override_)) {
      return absl::OkStatus();
    }
    const Rect& target =
        Inputs().Tag(kFramingInfoTag).Get<FramingOutput>().output_crop_box();
    if (!IsValid(target)) return absl::OkStatus();
    if (reset_pending_) {
      current_rect_ = target_rect_ = target;
      reset_pending_ = false;
      VLOG(1) << "Reset retargeter to framer output.";
    }
    if (!StartTransition(target)) return absl::OkStatus();
    return StartTransitionTo(target);
  }

  static bool IsValid(const Rect& rect) {
    return rect.x_min() <= rect.x_max() && rect.y_min() <= rect.y_max();
  }

  // Whether the valid `target` differs enough from the target in force. An
  // inverted target in force (an override) is always left.
  bool StartTransition(const Rect& target) const {
    if (!IsValid(target_rect_)) return true;
    if (options_.has_vertical_overlap_threshold() &&
        options_.has_horizontal_overlap_threshold()) {
      return static_cast<float>(RegionUtils::GetVerticalOverlap(
                 target, target_rect_)) < options_.vertical_overlap_threshold() ||
             static_cast<float>(RegionUtils::GetHorizontalOverlap(
                 target, target_rect_)) < options_.horizontal_overlap_threshold();
    }
    return static_cast<float>(RegionUtils::GetIntersectionOverUnion(
               target, target_rect_)) < options_.overlap_threshold();
  }

  // Replaces the path by one from the current window to `target`, continuing
  // the running transition's motion.
  absl::Status StartTransitionTo(const Rect& target) {
    transition_path_params params;
    params.frame_width = frame_width_;
    params.frame_height = frame_height_;
    params.aspect_ratio_angle = aspect_ratio_angle_;
    params.frame_rate = frame_rate_;
    params.pan_duration_usec = last_pan_duration_;
    params.zoom_duration_usec = last_zoom_duration_;
    SpatialBezierCurve curve;
    if (in_transition_ && next_index_ < path_.size() &&
        path_[next_index_].second.curve.has_value()) {
      params.in_transition = true;
      params.zoom_easing_t = path_[next_index_].second.zoom_easing_t;
      curve = *path_[next_index_].second.curve;
    }
    ASSIGN_OR_RETURN(path_, ComputeTransitionPath(
                                current_rect_, target, options_, &curve, params,
                                &last_pan_duration_, &last_zoom_duration_));
    in_transition_ = true;
    target_rect_ = target;
    next_index_ = 0;
    return absl::OkStatus();
  }

  void Tick(Timestamp timestamp) {
    if (in_transition_) {
      if (path_.size() < 2) {
        current_rect_ = target_rect_;
        in_transition_ = false;
      } else {
        current_rect_ = path_[next_index_].first;
        ++next_index_;
        if (next_index_ == path_.size() - 1) in_transition_ = false;
      }
    }
    EmitOutputs(timestamp);
    reset_pending_ = false;
  }

  // The current window clamped to the frame, and normalised.
  void EmitOutputs(Timestamp timestamp) {
    const auto clamp = [](int32_t value, int32_t size) {
      return value < 0 ? 0 : std::min(value, size - 1);
    };
    const auto normalize = [](int32_t value, int32_t size) {
      return std::clamp(static_cast<float>(value) / size, 0.0f, 1.0f);
    };
    Rect output;
    output.set_x_min(clamp(current_rect_.x_min(), frame_width_));
    output.set_x_max(clamp(current_rect_.x_max(), frame_width_));
    output.set_y_min(clamp(current_rect_.y_min(), frame_height_));
    output.set_y_max(clamp(current_rect_.y_max(), frame_height_));
    FloatRect normalized;
    normalized.set_x_min(normalize(output.x_min(), frame_width_));
    normalized.set_x_max(normalize(output.x_max(), frame_width_));
    normalized.set_y_min(normalize(output.y_min(), frame_height_));
    normalized.set_y_max(normalize(output.y_max(), frame_height_));

    if (Outputs().HasTag(kSmartFramingContextTag)) {
      auto context = std::make_unique<SmartFramingContext>();
      if (!last_context_.IsEmpty()) {
        *context = last_context_.Get<SmartFramingContext>();
      }
      context->set_timestamp_usec(timestamp.Value());
      *context->mutable_retargeter_output() = output;
      SmartFramingOutput* frame = context->mutable_smart_framing_output();
      frame->set_timestamp_usec(timestamp.Value());
      frame->set_image_width(frame_width_);
      frame->set_image_height(frame_height_);
      *frame->mutable_output_frame() = output;
      *frame->mutable_normalized_output_frame() = normalized;
      Outputs().Tag(kSmartFramingContextTag).Add(context.release(), timestamp);
    }
    if (Outputs().HasTag(kOutputRectTag)) {
      Outputs().Tag(kOutputRectTag).AddPacket(
          korvel::MakePacket<Rect>(std::move(output)).At(timestamp));
    }
    if (Outputs().HasTag(kOutputNormalizedRectTag)) {
      Outputs().Tag(kOutputNormalizedRectTag).AddPacket(
          korvel::MakePacket<FloatRect>(std::move(normalized)).At(timestamp));
    }
  }

  int32_t frame_width_ = 0;
  int32_t frame_height_ = 0;
  float frame_rate_ = 0.0f;
  TransitionPath path_;
  size_t next_index_ = 0;
  // The window emitted at the last tick, and the end of the current or last
  // transition.
  Rect current_rect_;
  Rect target_rect_;
  bool in_transition_ = false;
  float aspect_ratio_angle_ = 0.0f;
  // Unset until the first override: no stream timestamp may stand for "none".
  std::optional<Timestamp> last_override_;
  int32_t last_pan_duration_ = 0;
  int32_t last_zoom_duration_ = 0;
  // The last received context packet, shared rather than copied.
  korvel::Packet last_context_;
  NonlinearRetargeterCalculatorOptions options_;
  // Set by Reset until the first tick: a framing box is then adopted at once.
  bool reset_pending_ = false;
};

REGISTER_CALCULATOR(::quillon::NonlinearRetargeterCalculator);

}  // namespace quillon
