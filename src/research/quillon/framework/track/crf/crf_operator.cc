#include "research/quillon/framework/track/crf/crf_operator.h"

#include <utility>

#include "base/logging.h"
#include "research/quillon/framework/track/crf/message_utils.h"
#include "research/quillon/framework/util/quillon_error.h"
#include "util/task/status_macros.h"

namespace quillon {
namespace {

std::vector<std::string> FieldsToErase(const CrfOperatorConfig& config) {
  const auto& names = config.proto_cleaner_config().fields_to_erase().names();
  return std::vector<std::string>(names.begin(), names.end());
}

}  // namespace

absl::StatusOr<std::unique_ptr<CrfOperator>> CrfOperator::Create(
    const CrfOperatorConfig& config, bool online) {
  return std::unique_ptr<CrfOperator>(new CrfOperator(config, online));
}

CrfOperator::CrfOperator(const CrfOperatorConfig& config, bool online)
    : config_(config), online_(online), fields_to_erase_(FieldsToErase(config)) {}

absl::Status CrfOperator::MoveGraphToCrf(const CrfGraph* graph) {
  RET_CHECK(graph != nullptr);
  graph_ = *graph;
  return absl::OkStatus();
}

absl::Status CrfOperator::ExtractAndClearGraph(CrfGraph* graph) {
  CHECK(graph != nullptr);
  QUILLON_RETURN_IF_ERROR(StripGraphToBarebones());
  *graph = graph_;
  graph_.Clear();
  return absl::OkStatus();
}

absl::Status CrfOperator::StripGraphToBarebones() {
  for (int64_t t : graph_.Timestamps()) {
    for (CrfNode* node : graph_.GetNodesMutableAtTimestamp(t)) {
      google::protobuf::RepeatedField<float>().Swap(
          node->mutable_unary_potentials());
      EraseThumbnailFieldsFromAppearance(fields_to_erase_,
                                         node->mutable_appearance());
    }
    for (const std::string& id : graph_.GetNodeIdsAtTimestamp(t)) {
      for (const auto& [edge, message] : graph_.GetEdgesFrom(id)) {
        RETURN_IF_ERROR(ClearPairwisePotentials(message));
        RETURN_IF_ERROR(ClearLogMessageValues(message));
      }
    }
  }
  return absl::OkStatus();
}

absl::Status CrfOperator::WriteGraphToDisk(absl::string_view path) const {
  return absl::InvalidArgumentError(
      "Write to file not supported for portable modules.");
}

absl::Status CrfOperator::ReadGraphFromDisk(absl::string_view path) {
  return absl::InvalidArgumentError(
      "Read from file not supported for portable modules.");
}

void EraseThumbnailFieldsFromAppearance(const std::vector<std::string>& names,
                                        Appearance* appearance) {
  CHECK(appearance != nullptr);
  for (const std::string& name : names) {
    const bool bytes = name == "detections.face_detection.thumbnail";
    const bool array = name == "detections.face_detection.thumbnail_array";
    if (!bytes && !array) continue;
    for (Detection& detection : *appearance->mutable_detections()) {
      if (!detection.has_face_detection()) continue;
      FaceDetection* face = detection.mutable_face_detection();
      if (bytes) {
        face->clear_thumbnail();
        face->clear_thumbnail_version();
      } else {
        face->set_allocated_thumbnail_array(nullptr);
      }
    }
  }
}

}  // namespace quillon
