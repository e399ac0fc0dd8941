// Two faces compared by their embeddings, when they are close enough in the
// image to be one person: weight association_weight (down-weighted for a
// hallucinated face), score the similarity mapped so that
// neutral_embedding_similarity gives 0.5. No opinion, (0, 0), for faces more
// than two baseline sizes apart, without signatures, with an embedding
// confidence below the minimum, or with signatures that cannot be compared.
#ifndef RESEARCH_QUILLON_FRAMEWORK_TRACK_ASSOCIATE_FACE_EMBEDDING_ASSOCIATOR_H_
#define RESEARCH_QUILLON_FRAMEWORK_TRACK_ASSOCIATE_FACE_EMBEDDING_ASSOCIATOR_H_

#include <memory>
#include <utility>

#include "absl/status/statusor.h"
#include "research/quillon/framework/track/associate/detection_associator.h"
#include "research/quillon/framework/track/associate/detection_associator_config.pb.h"
#include "research/quillon/framework/track/associate/face_embedding_associator_config.pb.h"
#include "research/quillon/proto/detection.pb.h"

namespace quillon {

class FaceEmbeddingAssociator : public DetectionAssociator {
 public:
  // INTERNAL unless `config` holds the face_embedding_associator_config.
  static absl::StatusOr<std::unique_ptr<DetectionAssociator>> Create(
      const DetectionAssociatorConfig& config);

  absl::StatusOr<std::pair<double, double>> Associate(
      const Detection& detection1, const Detection& detection2) const override;

 private:
  explicit FaceEmbeddingAssociator(const FaceEmbeddingAssociatorConfig& config)
      : config_(config) {}

  const FaceEmbeddingAssociatorConfig config_;
};

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_TRACK_ASSOCIATE_FACE_EMBEDDING_ASSOCIATOR_H_
