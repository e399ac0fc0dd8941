// Face mean embeddings: running and summed means of face signatures kept as
// int8 (BYTE) face templates, with or without their 20-byte header.
// Stateless; any thread, on data the caller owns.
#ifndef RESEARCH_QUILLON_EMBEDDING_UTILS_EMBEDDING_UTILS_H_
#define RESEARCH_QUILLON_EMBEDDING_UTILS_EMBEDDING_UTILS_H_

#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "albumen/vision/object_detection/proto/feature_extractor_float_array.pb.h"
#include "research/quillon/proto/detection.pb.h"

namespace quillon {

using ::albumen_vision_object_detection::FeatureFloatArray;

// The header size of `signature`, whose body holds `embedding_size` values
// (4 bytes each for NONE, else 1): its `template_header_size` when set, else
// 0 for FACENET_MOBILE_V1_8BITS and 20 for any other set version, else what
// the byte length leaves. OUT_OF_RANGE "Method only supports signatures of
// length <body>" when header and body do not make up the bytes; INTERNAL
// without bytes.
absl::Status ResolveFaceSignatureHeaderSize(const FaceSignature& signature,
                                            int embedding_size,
                                            int* header_size);

// Scales `values` to unit length (single precision). INTERNAL for a zero
// norm, `values` unchanged.
absl::Status Normalize(FeatureFloatArray* values);

// `values`, of unit length, as a BYTE face template; without its 20-byte
// header when `with_header` is false. INVALID_ARGUMENT for other lengths.
absl::StatusOr<std::string> ToByteFaceTemplate(const FeatureFloatArray& values,
                                               bool with_header);

// Moves `mean_embedding` towards `embedding` by `rate` (new = old x (1 -
// rate) + embedding x rate), renormalised and stored back as a BYTE template
// with the mean's own header form. The two must share converter version and
// header size (INTERNAL otherwise).
absl::Status UpdateFaceMeanEmbedding(const FaceSignature& embedding, float rate,
                                     int embedding_size,
                                     FaceSignature* mean_embedding);

// Adds the values of `signature`, read as a BYTE template, to `sum` (or
// makes `sum` those values when it is empty). A signature without bytes adds
// nothing. INTERNAL when the value counts differ.
absl::Status AccumulateFaceMeanEmbedding(const FaceSignature& signature,
                                         int embedding_size,
                                         FeatureFloatArray* sum);

}  // namespace quillon

#endif  // RESEARCH_QUILLON_EMBEDDING_UTILS_EMBEDDING_UTILS_H_
