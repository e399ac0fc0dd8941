// Exemplars of a track or a human: a few of its detections held as samples
// of what it looks like, plus the best face and the best person seen. These
// functions update an exemplar record from new detections and compare
// records, detections and the signatures underneath. Similarities lie in
// [0, 1] with 1 for identical; -1 marks signatures that cannot be compared.
//
// Stateless: the exemplar record and the random generator belong to the
// caller, who serialises updates.
#ifndef RESEARCH_QUILLON_FRAMEWORK_UTIL_EXEMPLAR_UTILS_H_
#define RESEARCH_QUILLON_FRAMEWORK_UTIL_EXEMPLAR_UTILS_H_

#include <string>
#include <vector>

#include "absl/random/random.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "research/quillon/proto/appearance.pb.h"
#include "research/quillon/proto/detection.pb.h"
#include "research/quillon/proto/selection_params.pb.h"

namespace quillon {

// Offers every detection of `appearance`, in order, to `exemplars`.
void UpdateExemplars(const Appearance& appearance, bool gallery,
                     const ExemplarSelectionParams& params, absl::BitGen* gen,
                     Exemplars* exemplars);

// Updates the iconic face and person from `detection`, then, when it passes
// the identity gate, offers it to the list of its kind (gallery or
// discovered faces, discovered persons) by the configured selection method.
void UpdateExemplars(const Detection& detection, bool gallery,
                     const ExemplarSelectionParams& params, absl::BitGen* gen,
                     Exemplars* exemplars);

// The mean of the comparable list-pair scores of two records. INTERNAL
// "Exemplars could not be compared." when no pair can be compared.
absl::StatusOr<double> CompareExemplars(const Exemplars& a, const Exemplars& b,
                                        const ExemplarComparisonParams& params);

// The detection against every exemplar of its kind in `exemplars`. INTERNAL
// "Exemplars could not be compared." when none compares.
absl::StatusOr<double> CompareDetectionToExemplars(
    const Detection& detection, const Exemplars& exemplars,
    const ExemplarComparisonParams& params);

// Writes the similarity of two face signatures (-1 when their header sizes
// differ). INVALID_ARGUMENT when a signature is empty.
absl::Status MatchFaceSignatures(const FaceSignature& a, const FaceSignature& b,
                                 double* similarity);

// The similarity of two faces' signatures; INVALID_ARGUMENT when a face has
// none.
absl::StatusOr<double> MatchFaces(const FaceDetection& a,
                                  const FaceDetection& b);

// Similarity of two embeddings after a header of `header_size` bytes: int8
// components (BYTE) or floats (NONE); -1 for lengths that differ or leave no
// component, 0 for any other method.
double ComputeCompressedEmbeddingSimilarity(
    const std::string& a, const std::string& b,
    FaceSignature::CompressionMethod method, int header_size);

// ComputeCompressedEmbeddingSimilarity with BYTE and a 20-byte header.
double ComputeEmbeddingSimilarity(const std::string& a, const std::string& b);

// The mean of the k largest values, k the whole number nearest to the
// square root of their count; 0 for none.
double ComputeWeightedSingleScoreFromVector(const std::vector<double>& values);

// (1 + cosine) / 2 of two descriptors. Failed checks for differing versions
// or sizes and for zero norms.
absl::StatusOr<double> ComputeVintrelSimilarity(const Vintrel& a,
                                                const Vintrel& b);

// Similarity of two int8 person embeddings over the length of `a`; `b`
// shorter than `a` gives -1.
float PersonEmbeddingSimilarity(const std::string& a, const std::string& b);

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_UTIL_EXEMPLAR_UTILS_H_
