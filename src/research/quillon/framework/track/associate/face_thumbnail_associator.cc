/*
 * Compares two face detections by thumbnail colour and returns a (weight, weight times likelihood)
 * pair. Associate uses the pixel arrays when both faces carry one with channels, otherwise the
 * JPEG thumbnails when both have one. It turns their mean absolute difference into a likelihood
 * with the configured colour curve. A second array of another size is resized to the first's size.
 * A grey array against a colour one is compared with the grey level standing in for each colour
 * channel. Malformed input fails as INTERNAL through RET_CHECK.
 */
#include "research/quillon/framework/track/associate/face_thumbnail_associator.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "absl/memory/memory.h"
#include "opencv2/core.hpp"
#include "opencv2/imgproc.hpp"
#include "research/quillon/framework/track/associate/associator_utils.h"
#include "research/quillon/framework/util/quillon_error.h"
#include "research/quillon/util/opencv_image_utils.h"
#include "util/task/status_macros.h"

namespace quillon {
namespace {

// Red, green and blue of one pixel; a grey pixel gives its level as red.
absl::StatusOr<std::array<float, 3>> GetPixelValue(const PixelArray& image,
                                                   int row, int column) {
  RET_CHECK(row >= 0 && row < image.height());
  RET_CHECK(column >= 0 && column < image.width());
  const int channels = image.num_channels();
  // The offset is computed in 64 bits so row times width times channels cannot overflow int for
  // large declared sizes.
  const int64_t k = (int64_t{row} * image.width() + column) * channels;
  // Guards arrays whose value list is shorter than their declared shape, before any value is read.
  RET_CHECK(k + channels <= image.values_size());
  // A grey pixel puts its level in the red slot and zeros elsewhere; GreyColourDifference reads
  // only the red slot of the grey side.
  if (channels == 1) return std::array<float, 3>{image.values(k), 0, 0};
  return std::array<float, 3>{image.values(k), image.values(k + 1),
                              image.values(k + 2)};
}

// Mean absolute difference per value of two arrays of one size and channel
// count.
absl::StatusOr<double> SameChannelDifference(
    const PixelArray& thumbnail_array1, const PixelArray& thumbnail_array2) {
  RET_CHECK(
      thumbnail_array1.height() == thumbnail_array2.height() &&
      thumbnail_array1.width() == thumbnail_array2.width() &&
      thumbnail_array1.num_channels() == thumbnail_array2.num_channels() &&
      thumbnail_array1.values().size() == thumbnail_array2.values().size());
  double total = 0;
  for (int i = 0; i < thumbnail_array1.values_size(); ++i) {
    total += std::abs(thumbnail_array1.values(i) - thumbnail_array2.values(i));
  }
  // Dividing by channels times pixels gives a mean per value. For example, {0, 30, 90} against
  // {30, 30, 30} sums to 90 per pixel, which is 30 per value.
  return total / (static_cast<double>(thumbnail_array1.num_channels()) *
                  thumbnail_array1.height() * thumbnail_array1.width());
}

// Mean absolute difference per channel of a grey and a colour array of one
// size, the grey level standing for all three channels.
absl::StatusOr<double> GreyColourDifference(
    const PixelArray& thumbnail_array1, const PixelArray& thumbnail_array2) {
  // The caller sends only one grey and one colour array here, because channel counts are 1 or 3
  // and differ. This flag says which side's red slot holds the grey level.
  const bool first_is_colour = thumbnail_array1.num_channels() == 3;
  double total = 0;
  for (int row = 0; row < thumbnail_array1.height(); ++row) {
    for (int column = 0; column < thumbnail_array1.width(); ++column) {
      ASSIGN_OR_RETURN(const auto pixel1,
                       GetPixelValue(thumbnail_array1, row, column),
                       _.SetPrepend() << QuillonErrorPrefix(KV_LOC));
      ASSIGN_OR_RETURN(const auto pixel2,
                       GetPixelValue(thumbnail_array2, row, column),
                       _.SetPrepend() << QuillonErrorPrefix(KV_LOC));
      const auto& [r1, g1, b1] = pixel1;
      const auto& [r2, g2, b2] = pixel2;
      total += std::abs(r1 - r2);
      // Each colour channel is compared with the grey level. For example, grey 100 against colour
      // (130, 100, 100) adds 30 + 0 + 0 for the pixel.
      total += first_is_colour ? std::abs(g1 - r2) + std::abs(b1 - r2)
                               : std::abs(r1 - g2) + std::abs(r1 - b2);
    }
  }
  // Dividing by three channels and the pixel count makes the result a mean per channel value, on
  // the same scale as SameChannelDifference: the example pixel above gives 10.
  return (total / 3) / (static_cast<double>(thumbnail_array1.height()) *
                        thumbnail_array1.width());
}

// Difference of two pixel arrays, the second resized to the first's size
// when they differ.
absl::StatusOr<double> PixelArrayDifference(
    const PixelArray& thumbnail_array1, const PixelArray& thumbnail_array2) {
  // Only grey or three-channel arrays are accepted; any other count fails here, before any pixel
  // is read or resized.
  RET_CHECK(thumbnail_array1.num_channels() == 1 ||
            thumbnail_array1.num_channels() == 3);
  RET_CHECK(thumbnail_array2.num_channels() == 1 ||
            thumbnail_array2.num_channels() == 3);
  RET_CHECK(HasAllPixels(thumbnail_array1)) << "(first thumbnail array)";
  RET_CHECK(HasAllPixels(thumbnail_array2)) << "(second thumbnail array)";
  PixelArray thumbnail_array2_resized;
  // Same-sized arrays are copied unchanged. Otherwise OpenCV resizes the second bilinearly to the
  // first's width and height, so a uniform array stays uniform.
  if (thumbnail_array2.width() == thumbnail_array1.width() &&
      thumbnail_array2.height() == thumbnail_array1.height()) {
    thumbnail_array2_resized = thumbnail_array2;
  } else {
    cv::Mat thumbnail_mat2;
    RET_CHECK(PixelArray2CvMat(thumbnail_array2, &thumbnail_mat2));
    cv::resize(thumbnail_mat2, thumbnail_mat2,
               cv::Size(thumbnail_array1.width(), thumbnail_array1.height()), 0,
               0, cv::INTER_LINEAR);
    RET_CHECK(CvMat2PixelArray(thumbnail_mat2, &thumbnail_array2_resized));
  }
  // Channel counts after resizing choose the path: equal counts compare value by value, and
  // unequal counts mean one grey and one colour array.
  if (thumbnail_array1.num_channels() ==
      thumbnail_array2_resized.num_channels()) {
    return SameChannelDifference(thumbnail_array1, thumbnail_array2_resized);
  }
  return GreyColourDifference(thumbnail_array1, thumbnail_array2_resized);
}

// Mean absolute difference per channel of two decoded JPEG thumbnails, the
// second resized to the first's size when they differ.
absl::StatusOr<double> JpegDifference(const std::string& thumbnail_string1,
                                      const std::string& thumbnail_string2) {
  cv::Mat thumbnail1;
  cv::Mat thumbnail2;
  RET_CHECK(quillon::Jpeg2CvMat(thumbnail_string1, &thumbnail1));
  RET_CHECK(quillon::Jpeg2CvMat(thumbnail_string2, &thumbnail2));
  // Only the second thumbnail is resized, so the result depends on which detection comes first
  // when sizes differ.
  if (thumbnail2.size() != thumbnail1.size()) {
    cv::resize(thumbnail2, thumbnail2, thumbnail1.size(), 0, 0,
               cv::INTER_LINEAR);
  }
  // The L1 norm sums absolute differences over every channel of every pixel. Dividing by rows
  // times columns times three gives the mean per channel value.
  return cv::norm(thumbnail1, thumbnail2, cv::NORM_L1) /
         (static_cast<double>(thumbnail1.rows) * thumbnail1.cols * 3);
}

}  // namespace

absl::StatusOr<std::unique_ptr<DetectionAssociator>>
FaceThumbnailAssociator::Create(const DetectionAssociatorConfig& config) {
  RET_CHECK(config.has_face_thumbnail_associator_config());
  return absl::WrapUnique(
      new FaceThumbnailAssociator(config.face_thumbnail_associator_config()));
}

absl::StatusOr<std::pair<double, double>> FaceThumbnailAssociator::Associate(
    const Detection& detection1, const Detection& detection2) const {
  RETURN_IF_ERROR(CheckDetectionKinds(
      detection1, detection2, Detection::kFaceDetection,
      "Expecting a face detection in FaceThumbnailAssociator."));
  // The weight is checked on each call rather than in Create, so a non-positive weight only
  // surfaces when Associate is first called.
  RET_CHECK(config_.association_weight() > 0)
      << "Not performing thumbnail association since association weight is "
         "invalid.";
  const FaceDetection& face1 = detection1.face_detection();
  const FaceDetection& face2 = detection2.face_detection();
  double difference = 0;
  // Pixel arrays win when both faces have channels in one. JPEG is used only when that fails and
  // both have JPEG bytes. A face with only an array against one with only JPEG gets NOT_FOUND.
  if (face1.thumbnail_array().num_channels() > 0 &&
      face2.thumbnail_array().num_channels() > 0) {
    ASSIGN_OR_RETURN(difference, PixelArrayDifference(face1.thumbnail_array(),
                                                      face2.thumbnail_array()));
  } else if (face1.has_thumbnail() && face2.has_thumbnail()) {
    ASSIGN_OR_RETURN(difference,
                     JpegDifference(face1.thumbnail(), face2.thumbnail()));
  } else {
    return absl::NotFoundError(
        "Thumbnail unavailable for at least one detection.");
  }
  // With the curve the tests use as default, a difference of 10 maps to 1 - 0.5/27, 30 maps to
  // 0.5, and 60 maps to about 0.0034.
  ASSIGN_OR_RETURN(
      const double likelihood,
      DifferenceLikelihood(difference, config_.color_neutral_difference(),
                           config_.color_neutral_likelihood(),
                           config_.color_curve_shaper_poly(),
                           config_.color_curve_shaper_exp()));
  // The weight decays exponentially with the gap in seconds; the tests' default gives e^-1 for a
  // 0.02 s gap.
  double weight = config_.association_weight() *
                  std::exp(-config_.decay_factor() *
                           TimeGapSeconds(detection1, detection2));
  weight *= HallucinationFactor(detection1, detection2,
                                config_.hallucinated_face_downweight());
  // The weighted score is weight times likelihood, so it never exceeds the weight when the
  // likelihood is at most 1.
  return std::make_pair(weight, weight * likelihood);
}

}  // namespace quillon
