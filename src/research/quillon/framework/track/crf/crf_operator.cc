#include "research/quillon/framework/track/crf/crf_operator.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "research/quillon/framework/identify/common_parameters.h"
#include "research/quillon/framework/identify/object_collection_utils.h"
#include "research/quillon/framework/track/crf/inference_utils.h"
#include "research/quillon/framework/track/crf/message_utils.h"
#include "research/quillon/framework/util/quillon_error.h"
#include "research/quillon/util/detection_utils.h"
#include "util/operations_research/algorithms/hungarian.h"
#include "util/task/status_macros.h"

namespace quillon {
namespace {

std::vector<std::string> FieldsToErase(const CrfOperatorConfig& config) {
  const auto& names = config.proto_cleaner_config().fields_to_erase().names();
  return std::vector<std::string>(names.begin(), names.end());
}

// log(p) with p clamped to [smallest normal, 1 - smallest normal] (the upper
// bound rounds to 1): never below about -708.4, never above 0.
float ClampedLog(double p) {
  return std::log(std::max(std::min(p, 1 - GetSmallNumber()), GetSmallNumber()));
}

// The face's embedding confidence of `type`; false when it has none or it is
// not a number at least 0.
bool ReadEmbeddingConfidence(const Detection& face,
                             EmbeddingConfidence::ConfidenceSourceType type,
                             double* confidence) {
  return GetEmbeddingConfidence(face, type, confidence) && *confidence >= 0;
}

}  // namespace

absl::StatusOr<std::unique_ptr<CrfOperator>> CrfOperator::Create(
    const CrfOperatorConfig& config, bool online) {
  const double neutral = config.downweight_neutral_embedding_confidence();
  if (!(neutral > 0 && neutral < 1)) {
    return absl::InvalidArgumentError(absl::StrCat(
        "downweight_neutral_embedding_confidence must lie in (0, 1), got ",
        neutral));
  }
  ASSIGN_OR_RETURN(
      std::unique_ptr<AppearanceAssociator> associator,
      AppearanceAssociator::Create(config.appearance_associator_config()));
  return std::unique_ptr<CrfOperator>(
      new CrfOperator(config, online, std::move(associator)));
}

CrfOperator::CrfOperator(
    const CrfOperatorConfig& config, bool online,
    std::unique_ptr<AppearanceAssociator> appearance_associator)
    : config_(config),
      online_(online),
      appearance_associator_(std::move(appearance_associator)),
      fields_to_erase_(FieldsToErase(config)) {}

absl::StatusOr<std::vector<int>> CrfOperator::AssociateAppearancesIntraFrame(
    const std::vector<const Appearance*>& appearances) const {
  std::vector<int> persons;
  std::vector<int> faces;
  for (size_t i = 0; i < appearances.size(); ++i) {
    if (appearances[i] == nullptr || appearances[i]->detections().empty()) {
      continue;
    }
    const DetectionLabelMapping::DetectionType type =
        GetDetectionType(appearances[i]->detections(0));
    if (type == DetectionLabelMapping::PERSON_DETECTION) {
      persons.push_back(i);
    } else if (type == DetectionLabelMapping::FACE_DETECTION) {
      faces.push_back(i);
    } else {
      LOG(WARNING) << "Node with detection type " << static_cast<int>(type)
                   << " is being ignored for association.";
    }
  }
  std::vector<std::vector<double>> scores(persons.size(),
                                          std::vector<double>(faces.size()));
  for (size_t r = 0; r < persons.size(); ++r) {
    for (size_t f = 0; f < faces.size(); ++f) {
      const double score = appearance_associator_->Associate(
          *appearances[persons[r]], *appearances[faces[f]]);
      scores[r][f] =
          score > config_.unidentified_similarity_threshold() ? score : -1.0;
    }
  }
  absl::flat_hash_map<int, int> person_to_face;
  absl::flat_hash_map<int, int> face_to_person;
  if (!persons.empty() && !faces.empty()) {
    const absl::Status solved = operations_research::MaximizeLinearAssignment(
        scores, &person_to_face, &face_to_person);
    if (!solved.ok()) {
      LOG(WARNING) << "Faces and persons left unpaired: " << solved;
      person_to_face.clear();
    }
  }
  std::vector<int> groups(appearances.size(), -1);
  std::vector<bool> paired(faces.size(), false);
  int group = -1;
  for (size_t r = 0; r < persons.size(); ++r) {
    groups[persons[r]] = ++group;
    auto face = person_to_face.find(r);
    if (face != person_to_face.end() && scores[r][face->second] > 0) {
      groups[faces[face->second]] = group;
      paired[face->second] = true;
    }
  }
  for (size_t f = 0; f < faces.size(); ++f) {
    if (!paired[f]) groups[faces[f]] = ++group;
  }
  return groups;
}

absl::Status CrfOperator::UpdateUnaryPotentials(
    int64_t timestamp, const ObjectCollection& collection,
    bool use_embeddings) {
  const int entries = collection.entries_size();
  const CollectionMatchingConfig& matching =
      config_.collection_matching_config();
  const double weight_exponent =
      -std::log(2.0) /
      std::log(config_.downweight_neutral_embedding_confidence());
  std::vector<double> p;
  for (CrfNode* node : graph_.GetNodesMutableAtTimestamp(timestamp)) {
    p.assign(entries + 1, 0.5);
    double weight = 1.0;
    const Detection* face =
        GetFirstDetectionOfType(node->appearance(), Detection::kFaceDetection);
    double confidence = 0;
    if (node->has_created_entry_id() && node->created_entry_id() >= 0 &&
        node->created_entry_id() < entries) {
      p.assign(entries + 1, 0.0);
      p[node->created_entry_id()] = 1.0;
    } else if (use_embeddings && face != nullptr &&
               DoesDetectionHaveEmbedding(*face)) {
      const bool has_confidence = ReadEmbeddingConfidence(
          *face, config_.embedding_confidence_type(), &confidence);
      if (!has_confidence || !(config_.bad_embedding_threshold() > confidence)) {
        QUILLON_RETURN_IF_ERROR(ObjectCollectionMatching(
            collection, node->appearance(),
            matching.neutral_exemplar_similarity(),
            matching.similarity_increase_limit(), timestamp, &p));
        RET_CHECK_EQ(p.size(), static_cast<size_t>(entries + 1));
        weight = has_confidence ? std::pow(confidence, weight_exponent) : 0.5;
      }
    }
    node->clear_unary_potentials();
    for (double probability : p) {
      const double weighted = (probability - 0.5) * weight + 0.5;
      RET_CHECK(!std::isnan(weighted))
          << "matching probability " << probability << ", weight " << weight;
      node->add_unary_potentials(ClampedLog(weighted));
    }
  }
  return absl::OkStatus();
}

absl::Status CrfOperator::ForwardBeliefPropagation(int64_t timestamp) {
  return ::quillon::ForwardBeliefPropagation(
      timestamp, config_.belief_propagation_config(), &graph_);
}

absl::Status CrfOperator::BackwardBeliefPropagation() {
  return ::quillon::BackwardBeliefPropagation(
      config_.belief_propagation_config(), &graph_);
}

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
