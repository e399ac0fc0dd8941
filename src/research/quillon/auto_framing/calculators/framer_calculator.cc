// Turns a frame's salient points into a target crop box in full-frame
// pixels: the box of the points, grown by margins, brought to the target
// aspect ratio and to a minimum size, kept inside the frame. When the points
// cannot be framed at the aspect ratio it falls back to the full-frame crop,
// or in best-effort mode frames the group of the widest face for a while.
// Without salient points it repeats its last box and, after a configured
// time, returns to the full frame.
//
// Inputs: "VIDEO_HEADER" (korvel::VideoHeader at the pre-stream timestamp),
// "SALIENCY" (quillon.SalientPoints); optional "SHOT_BOUNDARY" (bool) and
// "SMART_FRAMING_CONTEXT" (quillon.SmartFramingContext). Outputs:
// "FRAMING_OUTPUT" (quillon.FramingOutput); "SHOT_BOUNDARY" (bool) when that
// input exists; optional "SMART_FRAMING_CONTEXT", which needs the input.
// Options: quillon.FramerCalculatorOptions.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "base/logging.h"
#include "korvel/framework/calculator_framework.h"
#include "korvel/framework/formats/video_header.h"
#include "research/quillon/auto_framing/calculators/framer_calculator.pb.h"
#include "research/quillon/auto_framing/calculators/framing_calculator_utils.h"
#include "research/quillon/auto_framing/util/math_util.h"
#include "research/quillon/proto/primitives.pb.h"
#include "research/quillon/proto/smart_framing.pb.h"
#include "research/quillon/util/region_utils.h"
#include "util/task/status_macros.h"
#include "video/content_analysis/motion_stabilization/region_flow.pb.h"

namespace quillon {

using ::korvel::Timestamp;
using ::video::stabilization::SalientPoint;
using ::video::stabilization::SalientPointFrame;

constexpr char kVideoHeaderTag[] = "VIDEO_HEADER";
constexpr char kSalientPointsTag[] = "SALIENCY";
constexpr char kShotBoundaryTag[] = "SHOT_BOUNDARY";
constexpr char kFramingOutputTag[] = "FRAMING_OUTPUT";
constexpr char kSmartFramingContextTag[] = "SMART_FRAMING_CONTEXT";

namespace {

// Only included points of positive weight are framed.
bool IsFramed(const SalientPoint& point) {
  return point.type() == SalientPoint::TYPE_INCLUDE && point.weight() > 0;
}

bool HasFramedPoint(const SalientPointFrame& frame) {
  return std::any_of(frame.point().begin(), frame.point().end(), IsFramed);
}

// `later - earlier` in microseconds, saturated to the int64 range: streams
// may carry timestamps whose gap does not fit.
int64_t SaturatingGap(int64_t later, int64_t earlier) {
  int64_t gap;
  if (!__builtin_sub_overflow(later, earlier, &gap)) return gap;
  return later > earlier ? std::numeric_limits<int64_t>::max()
                         : std::numeric_limits<int64_t>::min();
}

}  // namespace

class FramerCalculator : public ostrel::Calculator {
 public:
  static absl::Status FillExpectations(
      const ostrel::CalculatorOptions& options, korvel::PacketTypeSet* inputs,
      korvel::PacketTypeSet* outputs,
      korvel::PacketTypeSet* input_side_packets) {
    RETURN_IF_ERROR(DeclareSmartFramingContext(inputs, outputs));
    inputs->Tag(kVideoHeaderTag).Set<korvel::VideoHeader>();
    inputs->Tag(kSalientPointsTag).Set<SalientPoints>();
    if (inputs->HasTag(kShotBoundaryTag)) {
      inputs->Tag(kShotBoundaryTag).Set<bool>();
      SetIfPresent<bool>(kShotBoundaryTag, outputs);
    }
    outputs->Tag(kFramingOutputTag).Set<FramingOutput>();
    return absl::OkStatus();
  }

  absl::Status Open() override {
    options_ = Options().GetExtension(FramerCalculatorOptions::ext);
    RET_CHECK_GT(options_.target_aspect_ratio_x(), 0);
    RET_CHECK_GT(options_.target_aspect_ratio_y(), 0);
    return absl::OkStatus();
  }

  absl::Status Process() override {
    const Timestamp timestamp = InputTimestamp();
    if (timestamp == Timestamp::PreStream()) {
      if (Inputs().Tag(kVideoHeaderTag).IsEmpty()) return absl::OkStatus();
      RETURN_IF_ERROR(ReadFrameSize(
          Inputs().Tag(kVideoHeaderTag).Get<korvel::VideoHeader>(),
          &frame_width_, &frame_height_));
      Reset();
      return absl::OkStatus();
    }
    if (Inputs().HasTag(kShotBoundaryTag) &&
        !Inputs().Tag(kShotBoundaryTag).IsEmpty()) {
      shot_boundary_ = Inputs().Tag(kShotBoundaryTag).Get<bool>();
      if (shot_boundary_) Reset();
    }
    if (Inputs().Tag(kSalientPointsTag).IsEmpty()) return absl::OkStatus();
    RET_CHECK_GT(frame_width_, 0) << "No video header at the pre-stream timestamp";
    RET_CHECK_GT(frame_height_, 0);

    const auto& salient_points =
        Inputs().Tag(kSalientPointsTag).Get<SalientPoints>();
    const bool stabilized = options_.use_stabilized_salient_points();
    const SalientPointFrame& points =
        stabilized ? salient_points.stabilized_salient_points()
                   : salient_points.salient_points();
    const auto& groups = stabilized
                             ? salient_points.stabilized_saliency_groups()
                             : salient_points.saliency_groups();
    if (HasFramedPoint(points)) {
      FramePoints(timestamp, points, groups);
    } else {
      RepeatLastFraming(timestamp);
    }
    Emit(timestamp);
    return absl::OkStatus();
  }

 private:
  void Reset() {
    no_saliency_start_.reset();
    best_effort_id_ = -1;
    best_effort_time_ = -1;
    full_frame_crop_ = RegionUtils::GetCenteringFullCrop(
        frame_width_, frame_height_, options_.target_aspect_ratio_x(),
        options_.target_aspect_ratio_y());
    SetLastCropBox(full_frame_crop_);
  }

  // Replaces the last framing by a new computation.
  void FramePoints(
      Timestamp timestamp, const SalientPointFrame& points,
      const google::protobuf::RepeatedPtrField<SaliencyGroup>& groups) {
    no_saliency_start_.reset();
    FramingOutput* framing = ClearedLastFraming();
    if (FindAcceptableFrameForSaliency(points, framing).ok()) {
      best_effort_id_ = -1;
      best_effort_time_ = -1;
      return;
    }
    if (options_.best_effort_framing()) {
      VLOG(1) << "Cannot frame all saliency. Switching to best effort framing.";
      if (FindAcceptableFrameForSaliency(
              ComputeSPFForHighestWeightGroup(timestamp.Value(), groups),
              framing)
              .ok()) {
        return;
      }
    }
    *framing->mutable_output_crop_box() = full_frame_crop_;
  }

  // Keeps the last framing, or its boxes with the full-frame crop once the
  // points have been missing for the configured time.
  void RepeatLastFraming(Timestamp timestamp) {
    if (!no_saliency_start_.has_value()) {
      no_saliency_start_ = timestamp.Value();
    }
    if (options_.go_full_frame_when_no_saliency() &&
        SaturatingGap(timestamp.Value(), *no_saliency_start_) >=
            options_.full_frame_reset_duration_usec()) {
      SetLastCropBox(full_frame_crop_);
    }
  }

  // The last framing emptied for a new computation: rewritten in place once
  // no other packet holds it, else a new record.
  FramingOutput* ClearedLastFraming() {
    FramingOutput* framing = last_framing_.GetMutableOrRemake<FramingOutput>(
        [] { return FramingOutput(); });
    framing->Clear();
    return framing;
  }

  // Sets the crop box of the last framing, keeping its other boxes; a record
  // that another packet holds is copied first.
  void SetLastCropBox(const Rect& box) {
    FramingOutput* framing = last_framing_.GetMutableOrRemake<FramingOutput>(
        [this] { return last_framing_.Get<FramingOutput>(); });
    *framing->mutable_output_crop_box() = box;
  }

  void Emit(Timestamp timestamp) {
    if (Outputs().HasTag(kSmartFramingContextTag)) {
      auto context = std::make_unique<SmartFramingContext>();
      if (!Inputs().Tag(kSmartFramingContextTag).IsEmpty()) {
        *context = Inputs().Tag(kSmartFramingContextTag).Get<SmartFramingContext>();
      }
      *context->mutable_framing_output() = last_framing_.Get<FramingOutput>();
      Outputs().Tag(kSmartFramingContextTag).Add(context.release(), timestamp);
    }
    Outputs().Tag(kFramingOutputTag).AddPacket(last_framing_.At(timestamp));
    if (Outputs().HasTag(kShotBoundaryTag)) {
      Outputs().Tag(kShotBoundaryTag).AddPacket(
          korvel::MakePacket<bool>(shot_boundary_).At(timestamp));
    }
  }

  // Sets the five boxes of one framing computation in `framing`; fails with
  // "Saliency too wide." when the points cannot be framed at the aspect
  // ratio, or when no point is framed, and then leaves `framing` as it was.
  absl::Status FindAcceptableFrameForSaliency(const SalientPointFrame& points,
                                              FramingOutput* framing) const {
    if (!HasFramedPoint(points)) {
      return absl::InvalidArgumentError("No salient point to frame.");
    }
    const Rect enclosing = GetMinimumEnclosingBox(points);
    const Rect with_buffers = AddBuffersToBoundingBox(enclosing);
    ASSIGN_OR_RETURN(const Rect adjusted,
                     AdjustAspectRatioOfBoundingBox(
                         with_buffers, options_.target_aspect_ratio_x(),
                         options_.target_aspect_ratio_y()));
    const Rect zoomed = AdjustZoomingOfBoundingBox(
        adjusted, options_.max_zoom_in_x(), options_.max_zoom_in_y(),
        options_.target_aspect_ratio_x(), options_.target_aspect_ratio_y());
    *framing->mutable_min_enclosing_box() = enclosing;
    *framing->mutable_min_enclosing_box_with_buffers() = with_buffers;
    *framing->mutable_aspect_ratio_adjusted_box() = adjusted;
    *framing->mutable_zooming_adjusted_box() = zoomed;
    *framing->mutable_output_crop_box() = zoomed;
    return absl::OkStatus();
  }

  Rect TrimBoxToImageCoordinates(const Rect& box) const {
    Rect trimmed = box;
    trimmed.set_x_min(std::max(box.x_min(), 0));
    trimmed.set_y_min(std::max(box.y_min(), 0));
    trimmed.set_x_max(std::min(box.x_max(), frame_width_ - 1));
    trimmed.set_y_max(std::min(box.y_max(), frame_height_ - 1));
    return trimmed;
  }

  Rect GetMinimumEnclosingBox(const SalientPointFrame& points) const {
    float min_x = FLT_MAX, max_x = -FLT_MAX, min_y = FLT_MAX, max_y = -FLT_MAX;
    for (const SalientPoint& point : points.point()) {
      if (!IsFramed(point)) continue;
      min_x = std::min(min_x, point.norm_point_x());
      max_x = std::max(max_x, point.norm_point_x());
      min_y = std::min(min_y, point.norm_point_y());
      max_y = std::max(max_y, point.norm_point_y());
    }
    const float width = frame_width_;
    const float height = frame_height_;
    return TrimBoxToImageCoordinates(
        MakeRect(MathUtil::SaturatingTrunc(width * min_x),
                 MathUtil::SaturatingTrunc(width * max_x),
                 MathUtil::SaturatingTrunc(height * min_y),
                 MathUtil::SaturatingTrunc(height * max_y)));
  }

  Rect AddBuffersToBoundingBox(const Rect& box) const {
    const double w = static_cast<double>(box.x_max()) - box.x_min() + 1;
    const double h = static_cast<double>(box.y_max()) - box.y_min() + 1;
    const auto grow = [](double fraction, double size) -> int64_t {
      return MathUtil::SaturatingTrunc(fraction * size);
    };
    return TrimBoxToImageCoordinates(
        MakeRect(int64_t{box.x_min()} - grow(options_.bound_left(), w),
                 int64_t{box.x_max()} + grow(options_.bound_right(), w),
                 int64_t{box.y_min()} - grow(options_.bound_top(), h),
                 int64_t{box.y_max()} + grow(options_.bound_bottom(), h)));
  }

  absl::StatusOr<Rect> AdjustAspectRatioOfBoundingBox(const Rect& box, int32_t ax,
                                                      int32_t ay) const {
    Rect grown = box;
    if (RegionUtils::RestoreAspectRatio(ax, ay, frame_width_, frame_height_,
                                        true, &grown)) {
      return TrimBoxToImageCoordinates(grown);
    }
    const int64_t excess =
        int64_t{grown.x_max()} - grown.x_min() - frame_width_;
    if (excess <= 0) return absl::InvalidArgumentError("Saliency too wide.");
    // Too tall to be widened inside the frame: cut rows off the bottom.
    Rect cut = box;
    cut.set_y_max(ClampToInt32(
        int64_t{box.y_max()} -
        (MathUtil::SaturatingTrunc(static_cast<double>(ay) * excess / ax) + 1)));
    if (RegionUtils::RestoreAspectRatio(ax, ay, frame_width_, frame_height_,
                                        true, &cut)) {
      return TrimBoxToImageCoordinates(cut);
    }
    return full_frame_crop_;
  }

  Rect AdjustZoomingOfBoundingBox(const Rect& box, double zoom_x, double zoom_y,
                                  int32_t ax, int32_t ay) const {
    const int64_t min_w = MathUtil::SaturatingTrunc(frame_width_ * zoom_x);
    const int64_t min_h = MathUtil::SaturatingTrunc(frame_height_ * zoom_y);
    const int64_t w = int64_t{box.x_max()} - box.x_min() + 1;
    const int64_t h = int64_t{box.y_max()} - box.y_min() + 1;
    if (w >= min_w && h >= min_h) return TrimBoxToImageCoordinates(box);
    const auto [x_min, x_max] =
        Grow(box.x_min(), box.x_max(), (min_w - w) / 2, frame_width_);
    const auto [y_min, y_max] =
        Grow(box.y_min(), box.y_max(), (min_h - h) / 2, frame_height_);
    Rect grown = TrimBoxToImageCoordinates(MakeRect(x_min, x_max, y_min, y_max));
    if (!RegionUtils::RestoreAspectRatio(ax, ay, frame_width_, frame_height_,
                                         true, &grown)) {
      return MakeRect(0, frame_width_ - 1, 0, frame_height_ - 1);
    }
    return grown;
  }

  // Moves [lo, hi] apart by `g` on each side; what does not fit below 0
  // goes above, and what does not fit below `size` goes below.
  static std::pair<int64_t, int64_t> Grow(int64_t lo, int64_t hi, int64_t g,
                                          int64_t size) {
    if (g > lo) return {0, hi + 2 * g - lo};
    if (hi + g >= size) return {lo - g - (hi + g - size), hi + g};
    return {lo - g, hi + g};
  }

  SalientPointFrame ComputeSPFForHighestWeightGroup(
      int64_t timestamp,
      const google::protobuf::RepeatedPtrField<SaliencyGroup>& groups) {
    if (best_effort_id_ >= 0 &&
        SaturatingGap(timestamp, best_effort_time_) <
            options_.best_effort_framing_timeout_usec()) {
      for (const SaliencyGroup& group : groups) {
        if (group.group_id() == best_effort_id_) return group.salient_points();
      }
    }
    const SaliencyGroup* chosen = nullptr;
    float best_weight = FLT_MIN;
    for (const SaliencyGroup& group : groups) {
      if (group.group_weight() > best_weight) {
        best_weight = group.group_weight();
        chosen = &group;
      }
    }
    const int64_t chosen_id = chosen == nullptr ? -1 : chosen->group_id();
    if (chosen_id != best_effort_id_) {
      VLOG(1) << "Switching subject in best effort framing.";
      shot_boundary_ = true;
    }
    best_effort_id_ = chosen_id;
    best_effort_time_ = timestamp;
    return chosen == nullptr ? SalientPointFrame() : chosen->salient_points();
  }

  int32_t frame_width_ = -1;
  int32_t frame_height_ = -1;
  FramerCalculatorOptions options_;
  // The packet of the last framing (quillon.FramingOutput), emitted again
  // while there are no points.
  korvel::Packet last_framing_ = korvel::MakePacket<FramingOutput>();
  Rect full_frame_crop_;
  // Start of the current run of packets without salient points; unset
  // outside one (every timestamp may start one).
  std::optional<int64_t> no_saliency_start_;
  // The group framed in best-effort mode and when it was chosen, or -1.
  int64_t best_effort_id_ = -1;
  int64_t best_effort_time_ = -1;
  bool shot_boundary_ = false;
};

REGISTER_CALCULATOR(::quillon::FramerCalculator);

}  // namespace quillon
