/*
 * Scans an appearance's detections in order and stops at the first one that decides whether it is
 * human, has an embedding, or has a confidence of the asked source. It also merges a random-field
 * node's identity beliefs into the appearance's potential human associations. The first call
 * creates the associations, and later calls keep a running mean per identity. That needs every
 * later node to list the same identities in the same order.
 */
#include "research/quillon/framework/track/appearance_utils.h"

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "research/quillon/util/detection_utils.h"
#include "util/task/status_macros.h"

namespace quillon {

bool IsHumanAppearance(const Appearance& appearance) {
  for (const Detection& detection : appearance.detections()) {
    if (detection.has_face_detection() || detection.has_person_detection()) {
      return true;
    }
  }
  return false;
}

bool DoesAppearanceHaveEmbedding(const Appearance& appearance) {
  for (const Detection& detection : appearance.detections()) {
    if (DoesDetectionHaveEmbedding(detection)) return true;
  }
  return false;
}

bool GetEmbeddingConfidence(
    const Appearance& appearance,
    EmbeddingConfidence::ConfidenceSourceType source_type, double* confidence) {
  CHECK(confidence != nullptr);
  for (const Detection& detection : appearance.detections()) {
    if (GetEmbeddingConfidence(detection, source_type, confidence)) return true;
  }
  return false;
}

absl::Status AddAssociationsFromCrfNode(const CrfNode& node,
                                        Appearance* appearance) {
  CHECK(appearance != nullptr);
  // Checked before the human and size tests, so a mismatched node is an error even for a non-human
  // appearance.
  RET_CHECK(node.beliefs_size() == node.object_ids_size());
  if (!IsHumanAppearance(*appearance) || node.beliefs_size() < 2) {
    return absl::OkStatus();
  }
  // For example, beliefs {0.5, 0.3, 0.2} give two identities; the trailing state is never stored.
  const int identities = node.beliefs_size() - 1;
  if (appearance->potential_human_associations().empty()) {
    for (int j = 0; j < identities; ++j) {
      int human_id = 0;
      RET_CHECK(absl::SimpleAtoi(node.object_ids(j), &human_id));
      HumanAssociation* association =
          appearance->add_potential_human_associations();
      association->set_human_id(human_id);
      association->set_association_score(node.beliefs(j));
      association->set_num_associations_seen(1);
    }
    return absl::OkStatus();
  }
  // Stored associations are matched to node identities by position, not by searching for the id.
  RET_CHECK(appearance->potential_human_associations_size() ==
            node.beliefs_size() - 1);
  for (int j = 0; j < identities; ++j) {
    HumanAssociation* human_association =
        appearance->mutable_potential_human_associations(j);
    // Compares the stored id printed in decimal with the node's string, so "04" does not match 4;
    // entries before index j have already been updated when this check fails.
    RET_CHECK(absl::StrCat(human_association->human_id()) == node.object_ids(j));
    const int n = human_association->num_associations_seen();
    // Running mean over n+1 beliefs: a stored 0.5 seen once and a new belief 0.1 give (1*0.5 +
    // 0.1)/2 = 0.3.
    human_association->set_association_score(
        (n * human_association->association_score() + node.beliefs(j)) /
        (n + 1));
    human_association->set_num_associations_seen(n + 1);
  }
  return absl::OkStatus();
}

}  // namespace quillon
