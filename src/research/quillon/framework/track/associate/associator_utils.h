// Shared pieces of the detection associators: the baseline size that
// normalises centre distances, the score curves, the time gap and the
// motion-compensated distance of two detections. Pure functions; any thread.
#ifndef RESEARCH_QUILLON_FRAMEWORK_TRACK_ASSOCIATE_ASSOCIATOR_UTILS_H_
#define RESEARCH_QUILLON_FRAMEWORK_TRACK_ASSOCIATE_ASSOCIATOR_UTILS_H_

#include <array>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "research/quillon/proto/detection.pb.h"
#include "research/quillon/proto/primitives.pb.h"

namespace quillon {

// Label words of person-like and face-like detections.
inline constexpr std::array<absl::string_view, 6> kPersonLabels = {
    "PERSON", "BABY", "MAN", "WOMAN", "BOY", "GIRL"};
inline constexpr std::array<absl::string_view, 2> kFaceLabels = {"FACE",
                                                                 "HEAD"};

// The size that centre distances of the two detections are divided by. From
// the provenance's `source_detection_width` when either detection has one
// (the smallest with `use_minimum`, else the mean; height = width / 2),
// otherwise from the inclusive box sizes (the smaller or the mean of each).
// INVALID_ARGUMENT for a detection without a kind or with an inverted box.
absl::Status GetBaselineSize(const Detection& detection1,
                             const Detection& detection2, bool use_minimum,
                             double* baseline_width, double* baseline_height);

// 1 - L (d / n)^p below the neutral difference n, (1 - L) exp(-e (d / n - 1))
// from it on; both give 1 - L at d = n. INTERNAL when n is 0 and for a
// negative or NaN difference d.
absl::StatusOr<double> DifferenceLikelihood(double difference,
                                            double neutral_difference,
                                            double neutral_likelihood,
                                            double curve_shaper_poly,
                                            double curve_shaper_exp);

// x to the power ln 0.5 / ln n: maps 0 to 0, n to 0.5 and 1 to 1. INTERNAL
// for a negative x and for n outside (0, 1), where the curve has no such
// meaning or no finite value.
absl::StatusOr<double> NeutralPointPower(double x, double neutral);

// 1 for a distance of exactly 0, else the falling logistic curve that is 0.5
// at `neutral_distance`.
double DistanceSigmoid(double distance, double neutral_distance,
                       double steepness);

// |timestamp1 - timestamp2| in seconds.
double TimeGapSeconds(const Detection& detection1, const Detection& detection2);

// `downweight` when either detection was derived from a person's pose or is a
// tracking anchor rather than seen by a detector, else 1.
double HallucinationFactor(const Detection& detection1,
                           const Detection& detection2, double downweight);

// The face's unclipped box when it has one, else its box.
const Rect& FaceBox(const FaceDetection& face);

// The centre distance of `box1` (of detection1) and `box2` (of detection2) in
// baseline units (GetBaselineSize with `use_minimum`): the smaller of the
// distance to `box2` and to `box2` moved by detection2's speed over the time
// gap, in whole pixels. Errors of GetBaselineSize are passed on.
absl::StatusOr<double> MotionCompensatedDistance(const Detection& detection1,
                                                 const Rect& box1,
                                                 const Detection& detection2,
                                                 const Rect& box2,
                                                 bool use_minimum = false);

// NeutralPointPower of the ratio of the smaller to the larger box area.
absl::StatusOr<double> SizeSimilarity(const Detection& detection1,
                                      const Detection& detection2,
                                      double neutral_area_ratio);

// The guard every detection associator runs first: INVALID_ARGUMENT
// "Detections of different types cannot be compared." for two kinds, else
// INVALID_ARGUMENT `wrong_kind_message` unless both are of `expected`.
absl::Status CheckDetectionKinds(const Detection& detection1,
                                 const Detection& detection2,
                                 Detection::DetectionCase expected,
                                 absl::string_view wrong_kind_message);

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_TRACK_ASSOCIATE_ASSOCIATOR_UTILS_H_
