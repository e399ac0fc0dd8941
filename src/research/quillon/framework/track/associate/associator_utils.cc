/*
 * Shared helpers for the detection associators: box and score arithmetic with no state of its own.
 * GetBaselineSize gives the scale that MotionCompensatedDistance divides centre distances by. That
 * distance also uses TimeGapSeconds and detection2's speed to shift detection2's box.
 * DifferenceLikelihood, NeutralPointPower and DistanceSigmoid turn a distance or ratio into a
 * score in [0, 1]. HallucinationFactor and CheckDetectionKinds supply the weight scaling and the
 * first guard that each associator applies before scoring.
 */
#include "research/quillon/framework/track/associate/associator_utils.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "base/logging.h"
#include "research/quillon/framework/util/quillon_error.h"
#include "research/quillon/util/detection_utils.h"
#include "research/quillon/util/region_utils.h"
#include "util/task/status_macros.h"

namespace quillon {
namespace {

// The whole number nearest to `value` (halves away from zero), clamped to
// the int32 range; 0 for NaN.
int32_t RoundToInt32(double value) {
  // std::clamp would let NaN through, and converting NaN to an integer is undefined, so NaN is
  // handled first.
  if (std::isnan(value)) return 0;
  // Rounds before clamping so that 2.5 gives 3 and -2.5 gives -3. The clamp keeps the cast
  // defined: a product such as 1e30 becomes the int32 maximum instead of overflowing.
  const double clamped =
      std::clamp(std::round(value),
                 static_cast<double>(std::numeric_limits<int32_t>::min()),
                 static_cast<double>(std::numeric_limits<int32_t>::max()));
  return static_cast<int32_t>(clamped);
}

// Only these two source types count; DETECTOR, EXTRAPOLATOR and PROVENANCE_UNKNOWN detections are
// treated as seen.
bool IsHallucinated(const Detection& detection) {
  const Detection::Provenance::DetectionSourceType source =
      detection.provenance().detection_source_type();
  return source == Detection::Provenance::HALLUCINATED_FROM_PERSON_POSE ||
         source == Detection::Provenance::TRACKING_ANCHOR;
}

}  // namespace

absl::Status GetBaselineSize(const Detection& detection1,
                             const Detection& detection2, bool use_minimum,
                             double* baseline_width, double* baseline_height) {
  CHECK(baseline_width != nullptr);
  CHECK(baseline_height != nullptr);
  // Both boxes are fetched even when source widths will decide the size, so a detection without a
  // kind fails either way, with the Quillon prefix in front of its message.
  ASSIGN_OR_RETURN(const Rect box1, GetBoundingBoxFromDetection(detection1),
                   _.SetPrepend() << QuillonErrorPrefix(KV_LOC));
  ASSIGN_OR_RETURN(const Rect box2, GetBoundingBoxFromDetection(detection2),
                   _.SetPrepend() << QuillonErrorPrefix(KV_LOC));
  // The inverted-box check comes before the source widths too, and on any error the outputs are
  // left unwritten.
  if (!RegionUtils::IsValidRect(box1) || !RegionUtils::IsValidRect(box2)) {
    return absl::InvalidArgumentError(
        "Cannot take the baseline size of an inverted bounding box.");
  }

  // width_min starts at infinity so that the first present width replaces it. Only widths that are
  // present are counted: with 80 and 120 the minimum is 80 (height 40) and the mean is 100 (height
  // 50); with only 120 both modes give 120 and 60.
  double width_sum = 0;
  double width_min = std::numeric_limits<double>::infinity();
  int source_widths = 0;
  for (const Detection* detection : {&detection1, &detection2}) {
    if (!detection->provenance().has_source_detection_width()) continue;
    const double width = detection->provenance().source_detection_width();
    width_sum += width;
    width_min = std::min(width_min, width);
    ++source_widths;
  }
  if (source_widths > 0) {
    *baseline_width = use_minimum ? width_min : width_sum / source_widths;
    *baseline_height = *baseline_width / 2;
    return absl::OkStatus();
  }

  // Fallback to the inclusive box sizes, with width and height each taken on their own. For 40 x
  // 20 and 60 x 80, the minimum is 40 x 20 and the mean is 50 x 50.
  const double width1 = RegionUtils::GetRectWidth(box1);
  const double width2 = RegionUtils::GetRectWidth(box2);
  const double height1 = RegionUtils::GetRectHeight(box1);
  const double height2 = RegionUtils::GetRectHeight(box2);
  if (use_minimum) {
    *baseline_width = std::min(width1, width2);
    *baseline_height = std::min(height1, height2);
  } else {
    *baseline_width = (width1 + width2) / 2;
    *baseline_height = (height1 + height2) / 2;
  }
  return absl::OkStatus();
}

// Only d / n matters, so 60 against 30 scores the same as 40 against 20. With L 0.5, p 3 and e 5:
// d 10, n 20 gives 1 - 0.5 * 0.125 = 0.9375; d 40, n 20 gives 0.5 * exp(-5), about 0.0034.
absl::StatusOr<double> DifferenceLikelihood(double difference,
                                            double neutral_difference,
                                            double neutral_likelihood,
                                            double curve_shaper_poly,
                                            double curve_shaper_exp) {
  // Written as d >= 0 so that a NaN difference also fails, because every comparison with NaN is
  // false.
  RET_CHECK(difference >= 0) << "(difference " << difference << ")";
  RET_CHECK(neutral_difference != 0);
  const double relative = difference / neutral_difference;
  // The comparison is strict, so d equal to n takes the exponential branch, which also yields 1 -
  // L there.
  if (neutral_difference > difference) {
    return 1 - neutral_likelihood * std::pow(relative, curve_shaper_poly);
  }
  return (1 - neutral_likelihood) *
         std::exp(-curve_shaper_exp * (relative - 1));
}

// The constant is ln 2, so the exponent is ln 0.5 / ln neutral, which is positive for a neutral in
// (0, 1). With neutral 0.25 the exponent is 0.5, and x = 0.25 gives 0.5. With neutral 0.7, x =
// 0.49 = 0.7^2 gives 0.5^2 = 0.25. A NaN x fails the first check.
absl::StatusOr<double> NeutralPointPower(double x, double neutral) {
  RET_CHECK(x >= 0) << "(x = " << x << ")";
  RET_CHECK(neutral > 0 && neutral < 1) << "(neutral = " << neutral << ")";
  return std::pow(x, -0.6931471805599453 / std::log(neutral));
}

double DistanceSigmoid(double distance, double neutral_distance,
                       double steepness) {
  // The jump at exactly 0 is deliberate. A distance of 1e-9 with neutral 0.5 and steepness 10
  // scores about 1 / (1 + e^-5), about 0.9933, not 1.
  if (distance == 0) return 1;
  return 1 / (1 + std::exp((distance - neutral_distance) * steepness));
}

// The division by 1e6 turns the microsecond timestamps into seconds; 1,000,000 apart is 1 second.
// The gap is absolute, so the order of the two detections does not matter.
double TimeGapSeconds(const Detection& detection1,
                      const Detection& detection2) {
  // In double: the difference of two int64 timestamps may overflow.
  return std::abs(static_cast<double>(detection1.timestamp()) -
                  static_cast<double>(detection2.timestamp())) /
         1e6;
}

double HallucinationFactor(const Detection& detection1,
                           const Detection& detection2, double downweight) {
  return IsHallucinated(detection1) || IsHallucinated(detection2) ? downweight
                                                                  : 1.0;
}

// The returned reference points into `face` and is valid only while that proto lives.
const Rect& FaceBox(const FaceDetection& face) {
  return face.has_unclipped_bounding_box() ? face.unclipped_bounding_box()
                                           : face.bounding_box();
}

// The baseline comes from the detections' own boxes, not from box1 and box2. Only detection2's
// speed is used, and box2 is shifted forward by speed times the absolute gap. Taking the minimum
// means motion can only shorten the distance. Example: 20-wide boxes 100 pixels apart, one second
// apart, give 5 at rest; speed 100 gives 0, speed 60 gives 40 / 20 = 2, and speed -100 leaves 5.
absl::StatusOr<double> MotionCompensatedDistance(const Detection& detection1,
                                                 const Rect& box1,
                                                 const Detection& detection2,
                                                 const Rect& box2,
                                                 bool use_minimum) {
  double width = 0;
  double height = 0;
  QUILLON_RETURN_IF_ERROR(
      GetBaselineSize(detection1, detection2, use_minimum, &width, &height));
  const double dt = TimeGapSeconds(detection1, detection2);
  Rect moved = box2;
  // Each shift is rounded to whole pixels, so 50 px/s over 0.01 s moves by 1 pixel, not 0.5.
  RegionUtils::Translate(RoundToInt32(detection2.speed().x() * dt),
                         RoundToInt32(detection2.speed().y() * dt), &moved);
  return std::min(
      RegionUtils::ComputeNormalizedCenterDistance(box1, moved, width, height),
      RegionUtils::ComputeNormalizedCenterDistance(box1, box2, width, height));
}

// The smaller area over the larger keeps the ratio in [0, 1] whatever the order of the arguments.
// The 1e-6 floor stops a zero divisor, so two zero-area boxes give 0. Example: 10 x 10 against 20
// x 20 is 100 / 400 = 0.25, and with neutral 0.25 that scores 0.5. Box errors are passed on
// without the Quillon prefix.
absl::StatusOr<double> SizeSimilarity(const Detection& detection1,
                                      const Detection& detection2,
                                      double neutral_area_ratio) {
  ASSIGN_OR_RETURN(const Rect box1, GetBoundingBoxFromDetection(detection1));
  ASSIGN_OR_RETURN(const Rect box2, GetBoundingBoxFromDetection(detection2));
  const double area1 = RegionUtils::GetRectArea(box1);
  const double area2 = RegionUtils::GetRectArea(box2);
  const double ratio =
      std::min(area1, area2) / std::max(0.000001, std::max(area1, area2));
  return NeutralPointPower(ratio, neutral_area_ratio);
}

absl::Status CheckDetectionKinds(const Detection& detection1,
                                 const Detection& detection2,
                                 Detection::DetectionCase expected,
                                 absl::string_view wrong_kind_message) {
  // A mix of kinds is reported before a wrong kind, even when one of the two has the expected
  // kind.
  if (detection1.detection_case() != detection2.detection_case()) {
    return absl::InvalidArgumentError(
        "Detections of different types cannot be compared.");
  }
  if (detection1.detection_case() != expected) {
    return absl::InvalidArgumentError(wrong_kind_message);
  }
  return absl::OkStatus();
}

}  // namespace quillon
