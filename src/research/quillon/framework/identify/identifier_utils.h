#ifndef RESEARCH_QUILLON_FRAMEWORK_IDENTIFY_IDENTIFIER_UTILS_H_
#define RESEARCH_QUILLON_FRAMEWORK_IDENTIFY_IDENTIFIER_UTILS_H_

#include <map>
#include <vector>

#include "absl/status/status.h"
#include "research/quillon/proto/appearance.pb.h"
#include "research/quillon/proto/gallery.pb.h"
#include "research/quillon/proto/selection_params.pb.h"

namespace quillon {

// Adds a copy of each human of `gallery` to `humans` and raises
// `largest_human_id` to its id. Every id must be at least 1 and new; otherwise
// FAILED_PRECONDITION, and `humans` and `largest_human_id` are left as they
// were.
absl::Status LoadGalleryHumans(const Gallery& gallery,
                               std::map<int, Human>* humans,
                               int* largest_human_id);

// Similarity of the face and person detections of `appearances` that have a
// signature and pass the identity gate of `selection` to `exemplars`, compared
// as `comparison` says; 0 when nothing can be compared.
double CompareAppearancesAndExemplars(
    const std::vector<Appearance>& appearances, const Exemplars& exemplars,
    const ExemplarSelectionParams& selection,
    const ExemplarComparisonParams& comparison);

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_IDENTIFY_IDENTIFIER_UTILS_H_
