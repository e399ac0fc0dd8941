#ifndef ALBUMEN_VISION_FACENET_FACE_TEMPLATE_UTILS_H_
#define ALBUMEN_VISION_FACENET_FACE_TEMPLATE_UTILS_H_

#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "albumen/vision/facenet/facenet_options.pb.h"
#include "albumen/vision/object_detection/proto/feature_extractor_float_array.pb.h"

// Conversions between a unit-length face embedding and its face template: the
// 20-byte header of face_sdk_template_header.h followed by the values as one
// signed byte each (BYTE, scale 128) or as little-endian floats (NONE).
namespace albumen_vision_facenet {

using ::albumen_vision_object_detection::FeatureFloatArray;

// The template of `features`. INVALID_ARGUMENT for a method other than BYTE or
// NONE, for BYTE when the vector is not of unit length (squared norm off by
// 0.01 or more), and for an empty vector.
absl::StatusOr<std::string> ToFaceSDKTemplate(
    const FeatureFloatArray& features,
    const FaceNetOptions::CompressionMethod& method);

// The embedding held by `face_template`: BYTE values are dequantised and
// renormalised (a body of zeros stays zeros); a bad template gives no values.
// INVALID_ARGUMENT for a method other than BYTE or NONE.
absl::StatusOr<FeatureFloatArray> ToFeatureFloatArray(
    const FaceNetOptions::CompressionMethod& method,
    const std::string& face_template);

// Writes round(128 v) clamped to [-128, 127] for each value into `out`, which
// holds values.size() bytes. INVALID_ARGUMENT, nothing written, unless the
// squared norm is within 0.01 of 1.
absl::Status FixedByteQuantizedCompress(absl::Span<const float> values,
                                        signed char* out);

}  // namespace albumen_vision_facenet

#endif  // ALBUMEN_VISION_FACENET_FACE_TEMPLATE_UTILS_H_
