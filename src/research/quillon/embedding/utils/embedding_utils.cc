/*
 * Decodes face signatures stored as int8 (BYTE) face templates into float arrays, blends or sums
 * them, and re-encodes a blended mean. Each path first resolves how many header bytes precede the
 * body. DecodeByteBody then drops those bytes and puts on the header that AddFaceSDKHeader
 * produces, so the converter reads one layout whatever the stored form. UpdateFaceMeanEmbedding
 * writes the mean back with a header only when the mean had a nonzero header before.
 */
#include "research/quillon/embedding/utils/embedding_utils.h"

#include <cmath>
#include <string>

#include "absl/status/statusor.h"
#include "absl/strings/str_cat.h"
#include "albumen/vision/facenet/face_sdk_template_header.h"
#include "albumen/vision/facenet/face_template_utils.h"
#include "base/logging.h"
#include "util/task/status_macros.h"

namespace quillon {
namespace {

using ::albumen_vision_facenet::AddFaceSDKHeader;
using ::albumen_vision_facenet::FaceNetOptions;
using ::albumen_vision_facenet::RemoveFaceSDKHeader;

// The values of the BYTE body that follows `header_size` bytes.
absl::StatusOr<FeatureFloatArray> DecodeByteBody(const FaceSignature& signature,
                                                 int header_size) {
  // A stored header of any resolved size (0, 20, 22 …) is replaced by the header AddFaceSDKHeader
  // produces, and the body is always decoded as BYTE.
  const std::string face_template =
      AddFaceSDKHeader(signature.signature().substr(header_size));
  return albumen_vision_facenet::ToFeatureFloatArray(FaceNetOptions::BYTE,
                                                     face_template);
}

}  // namespace

absl::StatusOr<std::string> ToByteFaceTemplate(const FeatureFloatArray& values,
                                               bool with_header) {
  ASSIGN_OR_RETURN(std::string face_template,
                   albumen_vision_facenet::ToFaceSDKTemplate(
                       values, FaceNetOptions::BYTE));
  // ToFaceSDKTemplate always yields a template with its header, so the headerless form is made by
  // stripping it afterwards.
  if (!with_header) return RemoveFaceSDKHeader(face_template);
  return face_template;
}

absl::Status ResolveFaceSignatureHeaderSize(const FaceSignature& signature,
                                            int embedding_size,
                                            int* header_size) {
  // A null output pointer aborts the process, while a signature without bytes comes back as an
  // INTERNAL status.
  CHECK(header_size != nullptr);
  RET_CHECK(signature.has_signature());
  // The body takes 4 bytes per value for NONE and 1 byte per value otherwise. It is computed in
  // int64 so that embedding_size × 4 cannot overflow int.
  const int64_t body_size = signature.compression_method() == FaceSignature::NONE
                                ? int64_t{embedding_size} * 4
                                : embedding_size;
  const int64_t total = signature.signature().size();
  // This fallback is the bytes left over after the body. For example, 150 bytes with a BYTE body
  // of 128 gives a header of 22.
  int64_t header = total - body_size;
  // An explicit template_header_size overrides the version, and either one overrides the
  // length-derived value. Whatever is chosen is still checked against the real length below.
  if (signature.has_template_header_size()) {
    header = signature.template_header_size();
  } else if (signature.has_converter_version()) {
    header = signature.converter_version() ==
                     FaceSignature::FACENET_MOBILE_V1_8BITS
                 ? 0
                 : 20;
  }
  // For example, 100 bytes with a body of 128 derive a header of −28, and a declared header of 20
  // gives 148 ≠ 100; both fail. The message names the body size, not the expected total.
  if (header < 0 || header + body_size != total) {
    return absl::OutOfRangeError(
        absl::StrCat("Method only supports signatures of length ", body_size));
  }
  *header_size = static_cast<int>(header);
  return absl::OkStatus();
}

absl::Status Normalize(FeatureFloatArray* values) {
  CHECK(values != nullptr);
  // An empty array also has norm 0, so it is refused too.
  float squared = 0;
  for (float v : values->values()) squared += v * v;
  const float norm = std::sqrt(squared);
  // This is checked before dividing so that a zero vector is left as it was instead of being
  // divided by zero.
  RET_CHECK(norm > 0);
  for (float& v : *values->mutable_values()) v /= norm;
  return absl::OkStatus();
}

absl::Status UpdateFaceMeanEmbedding(const FaceSignature& embedding, float rate,
                                     int embedding_size,
                                     FaceSignature* mean_embedding) {
  CHECK(mean_embedding != nullptr);
  // Every check and decode happens before the single set_signature at the end, so `mean_embedding`
  // keeps its bytes on any error.
  RET_CHECK(embedding.converter_version() ==
            mean_embedding->converter_version());
  int header_size = 0;
  RETURN_IF_ERROR(
      ResolveFaceSignatureHeaderSize(embedding, embedding_size, &header_size));
  int header_size_mean = 0;
  RETURN_IF_ERROR(ResolveFaceSignatureHeaderSize(
      *mean_embedding, embedding_size, &header_size_mean));
  RET_CHECK(header_size == header_size_mean);
  ASSIGN_OR_RETURN(FeatureFloatArray values,
                   DecodeByteBody(embedding, header_size));
  ASSIGN_OR_RETURN(FeatureFloatArray mean,
                   DecodeByteBody(*mean_embedding, header_size_mean));
  RET_CHECK_EQ(values.values_size(), mean.values_size());
  // Each value is blended linearly. With rate 0.5, an old 1 and a new 0 give 0.5. Rate 0 keeps the
  // old mean and rate 1 takes the new embedding, both before normalising.
  for (int i = 0; i < mean.values_size(); ++i) {
    mean.set_values(i, mean.values(i) * (1 - rate) + values.values(i) * rate);
  }
  // A blend of two unit vectors is shorter than unit length (√0.5 for orthogonal ones), so it is
  // rescaled before encoding.
  RETURN_IF_ERROR(Normalize(&mean));
  ASSIGN_OR_RETURN(std::string bytes,
                   ToByteFaceTemplate(mean, header_size_mean != 0));
  mean_embedding->set_signature(bytes);
  return absl::OkStatus();
}

absl::Status AccumulateFaceMeanEmbedding(const FaceSignature& signature,
                                         int embedding_size,
                                         FeatureFloatArray* sum) {
  CHECK(sum != nullptr);
  // Empty bytes return OK here, before header resolution, which would otherwise report
  // OUT_OF_RANGE for a length of 0.
  if (signature.signature().empty()) return absl::OkStatus();
  int header_size = 0;
  RETURN_IF_ERROR(
      ResolveFaceSignatureHeaderSize(signature, embedding_size, &header_size));
  ASSIGN_OR_RETURN(FeatureFloatArray values,
                   DecodeByteBody(signature, header_size));
  // The first decoded signature sets the length of `sum`, and later ones must match it. The result
  // stays a sum; nothing here divides by the count.
  if (sum->values().empty()) {
    *sum = values;
    return absl::OkStatus();
  }
  RET_CHECK_EQ(sum->values_size(), values.values_size());
  for (int i = 0; i < values.values_size(); ++i) {
    sum->set_values(i, sum->values(i) + values.values(i));
  }
  return absl::OkStatus();
}

}  // namespace quillon
