// Identity questions about one appearance (a tracked person at one time: its
// face and person detections), and the identity beliefs of its random-field
// node written back into it. Stateless; any thread.
#ifndef RESEARCH_QUILLON_FRAMEWORK_TRACK_APPEARANCE_UTILS_H_
#define RESEARCH_QUILLON_FRAMEWORK_TRACK_APPEARANCE_UTILS_H_

#include "absl/status/status.h"
#include "research/quillon/framework/track/crf/crf.pb.h"
#include "research/quillon/proto/appearance.pb.h"
#include "research/quillon/proto/embedding_confidence.pb.h"

namespace quillon {

// True when any detection is a face or a person.
bool IsHumanAppearance(const Appearance& appearance);

// True when any detection carries an embedding.
bool DoesAppearanceHaveEmbedding(const Appearance& appearance);

// Writes the embedding confidence of `source_type` of the first detection
// that has one; false, nothing written, when none has.
bool GetEmbeddingConfidence(
    const Appearance& appearance,
    EmbeddingConfidence::ConfidenceSourceType source_type, double* confidence);

// Adds the node's beliefs in its identities (all states but the last,
// "unidentified") to the appearance's potential human associations, or
// folds them into the running means already there. Nothing happens for an
// appearance without a face or person, or a node with fewer than two
// states. INTERNAL when beliefs and object ids differ in number, an object
// id is not an integer, or existing associations do not match the node.
absl::Status AddAssociationsFromCrfNode(const CrfNode& node,
                                        Appearance* appearance);

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_TRACK_APPEARANCE_UTILS_H_
