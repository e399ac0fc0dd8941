#ifndef RESEARCH_QUILLON_FRAMEWORK_IDENTIFY_IDENTIFIER_UTILS_H_
#define RESEARCH_QUILLON_FRAMEWORK_IDENTIFY_IDENTIFIER_UTILS_H_

#include <map>

#include "absl/status/status.h"
#include "research/quillon/proto/appearance.pb.h"
#include "research/quillon/proto/gallery.pb.h"

namespace quillon {

// Adds a copy of each human of `gallery` to `humans` and raises
// `largest_human_id` to its id. Every id must be at least 1 and new; otherwise
// FAILED_PRECONDITION, and `humans` and `largest_human_id` are left as they
// were.
absl::Status LoadGalleryHumans(const Gallery& gallery,
                               std::map<int, Human>* humans,
                               int* largest_human_id);

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_IDENTIFY_IDENTIFIER_UTILS_H_
