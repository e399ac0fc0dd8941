#ifndef RESEARCH_QUILLON_FRAMEWORK_CONFIG_VALIDATOR_H_
#define RESEARCH_QUILLON_FRAMEWORK_CONFIG_VALIDATOR_H_

#include "absl/status/status.h"
#include "research/quillon/proto/config.pb.h"

namespace quillon {

// Checks the rules of a module configuration that span several modules:
// analysis intervals no longer than the shortest valid track, face
// thumbnails before embeddings made from them, track attributes for human
// attributes, which identifier goes with which analyzers, and no appearance
// expiry under a track identifier. Returns OK or the first broken rule as an
// INTERNAL error; changes and logs nothing else.
absl::Status ValidateConfig(const QuillonConfig& config);

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_CONFIG_VALIDATOR_H_
