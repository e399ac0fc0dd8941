/*
 * Converts embeddings to and from face templates. ToFaceSDKTemplate quantises the values (BYTE) or
 * copies their float bytes (NONE), refuses an empty body, and hands the body to AddFaceSDKHeader.
 * ToFeatureFloatArray checks the method first and strips the header with RemoveFaceSDKHeader. It
 * then copies the floats back, or dequantises the bytes and renormalises them.
 */
#include "albumen/vision/facenet/face_template_utils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "absl/strings/str_cat.h"
#include "albumen/vision/facenet/face_sdk_template_header.h"

namespace albumen_vision_facenet {
namespace {

// A unit maps to 128 steps, so 1.0 rounds to 128 and has to be clamped.
constexpr float kScale = 128.0f;

absl::Status UnsupportedMethod(FaceNetOptions::CompressionMethod method) {
  return absl::InvalidArgumentError(absl::StrCat(
      "Unsupported compression method: ",
      FaceNetOptions::CompressionMethod_Name(method)));
}

}  // namespace

absl::Status FixedByteQuantizedCompress(absl::Span<const float> values,
                                        signed char* out) {
  float sqr_norm = 0;
  for (float v : values) sqr_norm += v * v;
  // Written as `!(x < 0.01)` so that a NaN squared norm is rejected too. An empty span has norm 0
  // and fails either way.
  if (values.empty() || !(std::fabs(sqr_norm - 1.0f) < 0.01f)) {
    return absl::InvalidArgumentError(
        absl::StrCat("Vector not L2 normalized: has squared norm = ", sqr_norm,
                     ". Possible fix: use the cortil_embedder_options option "
                     "tflite_renormalize_outputs: true."));
  }
  for (size_t i = 0; i < values.size(); ++i) {
    // The clamp runs on the float before the cast, so 1.0 → 128 becomes 127 instead of overflowing
    // the byte. -0.8 × 128 = -102.4 rounds to -102.
    out[i] = static_cast<signed char>(
        std::clamp(std::round(values[i] * kScale), -128.0f, 127.0f));
  }
  return absl::OkStatus();
}

absl::StatusOr<std::string> ToFaceSDKTemplate(
    const FeatureFloatArray& features,
    const FaceNetOptions::CompressionMethod& method) {
  std::string body;
  switch (method) {
    case FaceNetOptions::BYTE: {
      // One byte per value; the quantiser writes straight into the string's buffer.
      body.resize(features.values_size());
      const absl::Status status = FixedByteQuantizedCompress(
          features.values(), reinterpret_cast<signed char*>(body.data()));
      // On failure the status is returned and the body is dropped.
      if (!status.ok()) return status;
      break;
    }
    case FaceNetOptions::NONE:
      // Floats are stored as they lie in memory: little-endian hosts only.
      body.resize(features.values_size() * sizeof(float));
      if (!body.empty()) {
        std::memcpy(body.data(), features.values().data(), body.size());
      }
      break;
    default:
      return absl::InvalidArgumentError(
          absl::StrCat("Unknown compression method: ",
                       FaceNetOptions::CompressionMethod_Name(method)));
  }
  // Only NONE can reach this with no values, because BYTE with no values already failed in
  // FixedByteQuantizedCompress.
  if (body.empty()) {
    return absl::InvalidArgumentError("Cannot make a template of no values.");
  }
  return AddFaceSDKHeader(body);
}

absl::StatusOr<FeatureFloatArray> ToFeatureFloatArray(
    const FaceNetOptions::CompressionMethod& method,
    const std::string& face_template) {
  // Checked before the template is read, so an unsupported method fails whatever the template
  // holds.
  if (method != FaceNetOptions::BYTE && method != FaceNetOptions::NONE) {
    return UnsupportedMethod(method);
  }
  // A template of bad size gives an empty body, which leads below to a successful result with no
  // values.
  const std::string body = RemoveFaceSDKHeader(face_template);
  FeatureFloatArray features;
  if (method == FaceNetOptions::NONE) {
    // A non-empty body is a multiple of 4 bytes, since the template size is and the header is 20,
    // so the float count is exact.
    features.mutable_values()->Resize(body.size() / sizeof(float), 0);
    if (!body.empty()) {
      std::memcpy(features.mutable_values()->mutable_data(), body.data(),
                  body.size());
    }
    return features;
  }
  float sqr_norm = 0;
  for (char byte : body) {
    // Each byte is read as signed, so 0xC0 gives -64, which is -0.5.
    const float value = static_cast<signed char>(byte) / kScale;
    features.add_values(value);
    sqr_norm += value * value;
  }
  // A body of zeros has norm 0. Skipping the division keeps it zeros instead of NaN.
  if (sqr_norm > 0) {
    const float norm = std::sqrt(sqr_norm);
    // Undoes the norm drift from rounding. Bytes 77 and -102 give 0.6016 and -0.7969, squared norm
    // ≈ 0.9969, scaled back to 1.
    for (float& value : *features.mutable_values()) value /= norm;
  }
  return features;
}

}  // namespace albumen_vision_facenet
