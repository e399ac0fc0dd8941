/*
 * Keeps the exemplar lists of collection entries in step with their similarity records, mean
 * embeddings and iconic indices. Exemplars are addressed either by a list index plus a gallery
 * flag, or by a flat index that counts gallery exemplars first and then discovered ones; iconic
 * indices and RetrieveCandidateExemplar use the flat form. A candidate's slot is first chosen or
 * checked by DetermineExemplarId and CheckExemplarIdFeasibility. UpdateExemplarPool then writes
 * the candidate through StartEntry or AddToEntry and recomputes the iconic indices. Value scores
 * come from the maximum intra-object and inter-object similarities kept in each exemplar's record.
 * ComputeExemplarValueScore rebuilds those maxima from the record's per-entry rows, and
 * UpdateExemplarValueScore predicts them for a hypothetical candidate.
 */
#include "research/quillon/framework/identify/object_exemplar_utils.h"

#include <algorithm>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "research/quillon/embedding/utils/embedding_utils.h"
#include "research/quillon/framework/identify/common_variables.h"
#include "research/quillon/framework/identify/similarity_utils.h"
#include "research/quillon/framework/util/exemplar_utils.h"
#include "research/quillon/framework/util/quillon_error.h"
#include "research/quillon/util/detection_utils.h"
#include "util/task/status_macros.h"

namespace quillon {
namespace {

using ExemplarList = google::protobuf::RepeatedPtrField<ObjectIdentityExemplar>;

// Detections made from a person pose or a tracking anchor; raw scoring skips them.
bool IsHallucinated(const Detection& detection) {
  const auto source = detection.provenance().detection_source_type();
  return source == Detection::Provenance::HALLUCINATED_FROM_PERSON_POSE ||
         source == Detection::Provenance::TRACKING_ANCHOR;
}

// True when any face detection of the exemplar carries an embedding; such slots are shielded from
// candidates without a signature.
bool HasFaceSignature(const ObjectIdentityExemplar& exemplar) {
  for (const Detection& detection : exemplar.appearance().detections()) {
    if (detection.has_face_detection() &&
        DoesDetectionHaveEmbedding(detection)) {
      return true;
    }
  }
  return false;
}

ExemplarList* MutableListOf(ObjectExemplars* exemplars, bool gallery) {
  return gallery ? exemplars->mutable_gallery_objects()
                 : exemplars->mutable_discovered_objects();
}

// Calls `visit(flat_index, exemplar)` for the gallery, then the discovered
// exemplars.
template <typename Visit>
void ForEachExemplar(const ObjectExemplars& exemplars, Visit visit) {
  // Gallery exemplars get flat indices 0..g-1 and discovered ones continue from g, the numbering
  // used by the iconic indices.
  int flat = 0;
  for (const ObjectIdentityExemplar& e : exemplars.gallery_objects()) {
    visit(flat++, e);
  }
  for (const ObjectIdentityExemplar& e : exemplars.discovered_objects()) {
    visit(flat++, e);
  }
}

// Fills an emptied or new entry with `candidate` as its only exemplar of its
// kind.
void StartEntry(const ObjectIdentityExemplar& candidate,
                const Signature& candidate_signature,
                const CandidateExemplarInfo& info,
                ObjectCollection::Entry* entry) {
  ObjectInstance* instance = entry->mutable_object_instance();
  ObjectExemplars* exemplars = instance->mutable_exemplars();
  instance->set_object_id(info.object_id);
  ExemplarList* list = MutableListOf(exemplars, info.is_gallery_exemplar);
  // Only the list of the candidate's kind is emptied; the other kind keeps its exemplars.
  list->Clear();
  const std::string id = ConstructExemplarId(info.is_gallery_exemplar, 0);
  ObjectIdentityExemplar* placed = list->Add();
  *placed = candidate;
  placed->set_exemplar_id(id);
  instance->set_enrollment_status(info.is_gallery_exemplar
                                      ? ObjectIdentityExemplar::GALLERY_ENROLLED
                                      : ObjectIdentityExemplar::DISCOVERED);
  // ConstructExemplarId prefixes ids with "1_" or "0_", so erasing by prefix drops every record of
  // the old exemplars of this kind and keeps the other kind's.
  const std::string prefix = info.is_gallery_exemplar ? "1_" : "0_";
  auto* records = instance->mutable_similarity_info();
  for (auto it = records->begin(); it != records->end();) {
    if (absl::StartsWith(it->first, prefix)) {
      // erase returns the next iterator, so the loop advances without skipping entries.
      it = records->erase(it);
    } else {
      ++it;
    }
  }
  (*records)[id].set_exemplar_id(id);
  // An emptied entry loses all its old means; a new entry has none to lose.
  if (info.replaces_empty_entry) exemplars->clear_mean_embedding();
  // A candidate without a signature leaves the entry with no mean of its own.
  if (candidate_signature.signature_case() != Signature::SIGNATURE_NOT_SET) {
    Signature* mean = exemplars->add_mean_embedding();
    *mean = candidate_signature;
    mean->set_num_embeddings(1);
  }
  entry->set_id_occur_count(0);
}

// Appends `candidate` or writes it over slot `info.exemplar_index`, then
// folds its signature into the mean of its kind.
absl::Status AddToEntry(const ObjectIdentityExemplar& candidate,
                        const Signature& candidate_signature,
                        const CandidateExemplarInfo& info,
                        ObjectCollection::Entry* entry) {
  ObjectInstance* instance = entry->mutable_object_instance();
  ObjectExemplars* exemplars = instance->mutable_exemplars();
  ExemplarList* list = MutableListOf(exemplars, info.is_gallery_exemplar);
  const int index = info.exemplar_index;
  // Index equal to the size appends: with two discovered exemplars, index 2 adds "0_2" and indices
  // 0 and 1 overwrite.
  RET_CHECK(index >= 0 && index <= list->size())
      << "No slot " << index << " in entry " << info.entry_id;
  auto* records = instance->mutable_similarity_info();
  std::string id;
  if (index == list->size()) {
    id = ConstructExemplarId(info.is_gallery_exemplar, index);
    ObjectIdentityExemplar* placed = list->Add();
    *placed = candidate;
    placed->set_exemplar_id(id);
    (*records)[id];
  } else {
    ObjectIdentityExemplar* placed = list->Mutable(index);
    // An overwritten slot keeps its id so its record stays keyed by it, and the record is reset to
    // drop the old exemplar's statistics.
    id = placed->exemplar_id();
    *placed = candidate;
    placed->set_exemplar_id(id);
    (*records)[id] = ExemplarAndSimilarityInfo();
  }
  (*records)[id].set_exemplar_id(id);

  // The first mean with the same signature kind as the candidate is the one updated.
  Signature* mean = nullptr;
  for (Signature& m : *exemplars->mutable_mean_embedding()) {
    if (m.signature_case() == candidate_signature.signature_case()) {
      mean = &m;
      break;
    }
  }
  // With no mean of that kind, the candidate becomes the mean with a count of 1.
  if (mean == nullptr) {
    mean = exemplars->add_mean_embedding();
    *mean = candidate_signature;
    mean->set_num_embeddings(1);
    return absl::OkStatus();
  }
  // Only face signatures are blended; for other kinds the count grows but the values stay.
  if (candidate_signature.has_face_signature()) {
    // A running average while 1/(n+1) is large, e.g. n = 3 gives 0.25, but never below
    // GetMinMeanEmbeddingUpdateRate, so later faces still move the mean.
    const float rate =
        std::max(1.0 / (mean->num_embeddings() + 1.0),
                 GetMinMeanEmbeddingUpdateRate());
    QUILLON_RETURN_IF_ERROR(UpdateFaceMeanEmbedding(
        candidate_signature.face_signature(), rate, GetIdentityEmbeddingSize(),
        mean->mutable_face_signature()));
  }
  mean->set_num_embeddings(mean->num_embeddings() + 1);
  return absl::OkStatus();
}

}  // namespace

// For example, (false, 1) gives "0_1" and (true, 0) gives "1_0".
std::string ConstructExemplarId(bool is_gallery_exemplar, int index) {
  return absl::StrCat(is_gallery_exemplar ? 1 : 0, "_", index);
}

const ExemplarList& ExemplarListOf(const ObjectExemplars& exemplars,
                                   bool gallery) {
  return gallery ? exemplars.gallery_objects() : exemplars.discovered_objects();
}

// Clears `scores`, then adds one score per non-hallucinated detection with a determined
// similarity, but only for a face query; the scores of the face means follow, kept even when
// undetermined.
absl::Status GetRawExemplarScores(const ObjectExemplars& exemplars,
                                  const Signature& query,
                                  std::vector<double>* scores) {
  CHECK(scores != nullptr);
  scores->clear();
  if (query.has_face_signature()) {
    ForEachExemplar(exemplars, [&](int, const ObjectIdentityExemplar& e) {
      for (const Detection& detection : e.appearance().detections()) {
        if (IsHallucinated(detection)) continue;
        const double score = GetSimilarityScore(detection, query);
        if (score != GetUndeterminedSimilarity()) scores->push_back(score);
      }
    });
  }
  for (const Signature& mean : exemplars.mean_embedding()) {
    if (!mean.has_face_signature()) continue;
    double score = GetUndeterminedSimilarity();
    QUILLON_RETURN_IF_ERROR(MatchFaceSignatures(
        mean.face_signature(), query.face_signature(), &score));
    scores->push_back(score);
  }
  return absl::OkStatus();
}

// The maximum over all detections, hallucinated ones included; without detections it stays
// undetermined.
absl::Status GetExemplarSignatureSimilarity(
    const ObjectIdentityExemplar& exemplar, const Signature& signature,
    double* max_similarity) {
  CHECK(max_similarity != nullptr);
  *max_similarity = GetUndeterminedSimilarity();
  for (const Detection& detection : exemplar.appearance().detections()) {
    *max_similarity =
        std::max(*max_similarity, GetSimilarityScore(detection, signature));
  }
  return absl::OkStatus();
}

// Resolves a flat index: with 2 gallery and 3 discovered exemplars, index 3 is
// discovered_objects(1) and the valid range is [0, 5).
absl::Status RetrieveCandidateExemplar(int exemplar_index,
                                       ObjectExemplars* exemplars,
                                       ObjectIdentityExemplar** exemplar) {
  CHECK(exemplars != nullptr);
  CHECK(exemplar != nullptr);
  RET_CHECK(exemplar_index >= 0);
  RET_CHECK(exemplar_index < exemplars->gallery_objects_size() +
                                 exemplars->discovered_objects_size());
  const int gallery_size = exemplars->gallery_objects_size();
  *exemplar = exemplar_index < gallery_size
                  ? exemplars->mutable_gallery_objects(exemplar_index)
                  : exemplars->mutable_discovered_objects(exemplar_index -
                                                          gallery_size);
  return absl::OkStatus();
}

// Predicts `exemplar`'s value score if the candidate were placed; a candidate going into the
// exemplar's own slot gives value 0 and an undetermined similarity.
absl::Status UpdateExemplarValueScore(
    const ObjectIdentityExemplar& exemplar,
    const ObjectSimilarityInfo& similarity_info,
    const CandidateExemplarInfo& exemplar_info,
    const CandidateExemplarInfo& candidate_info,
    const Signature& candidate_signature, double* value_score,
    double* similarity) {
  CHECK(value_score != nullptr);
  CHECK(similarity != nullptr);
  if (IsSameSlot(exemplar_info, candidate_info)) {
    *value_score = 0.0;
    *similarity = GetUndeterminedSimilarity();
    return absl::OkStatus();
  }
  *similarity = exemplar.appearance().detections().empty()
                    ? GetUndeterminedSimilarity()
                    : GetSimilarityScore(exemplar.appearance().detections(0),
                                         candidate_signature);
  const bool same_object = exemplar_info.object_id == candidate_info.object_id;
  double intra = similarity_info.intra_similarity_stats().max_similarity();
  double inter = similarity_info.inter_similarity_stats().max_similarity();
  // The maximum on the candidate's side loses what the candidate displaces.
  const EntrySimilarityStats& side =
      same_object ? similarity_info.intra_similarity_stats()
                  : similarity_info.inter_similarity_stats();
  double side_max = side.max_similarity();
  // When the stored maximum belongs to the candidate's entry, emptying that entry falls back to
  // the best of the other entries, and overwriting the very slot holding the maximum falls back to
  // the second maximum.
  if (side.max_entry_id() == candidate_info.entry_id) {
    if (candidate_info.replaces_empty_entry) {
      side_max = side.max_similarity_other_entry();
    } else if (side.is_enrolled() == candidate_info.is_gallery_exemplar &&
               side.max_exemplar_index() == candidate_info.exemplar_index) {
      side_max = side.second_max_similarity();
    }
  }
  (same_object ? intra : inter) = std::max(side_max, *similarity);
  const absl::StatusOr<double> result = SimilarityToValueScore(intra, inter);
  RET_CHECK(result.ok()) << result.status();
  *value_score = *result;
  return absl::OkStatus();
}

// Rebuilds both similarity statistics of one exemplar from its record's rows, where row i holds
// the similarities to entry i, and stores the resulting value score on the exemplar.
absl::Status ComputeExemplarValueScore(const CandidateExemplarInfo& info,
                                       ObjectCollection* collection) {
  CHECK(collection != nullptr);
  RET_CHECK(info.entry_id >= 0 && info.entry_id < collection->entries_size());
  ObjectInstance* instance =
      collection->mutable_entries(info.entry_id)->mutable_object_instance();
  ExemplarList* list =
      MutableListOf(instance->mutable_exemplars(), info.is_gallery_exemplar);
  RET_CHECK(info.exemplar_index >= 0 && info.exemplar_index < list->size());
  ObjectIdentityExemplar* exemplar = list->Mutable(info.exemplar_index);
  auto record = instance->mutable_similarity_info()->find(exemplar->exemplar_id());
  RET_CHECK(record != instance->mutable_similarity_info()->end())
      << "No similarity record of exemplar " << exemplar->exemplar_id();
  ObjectSimilarityInfo* s = record->second.mutable_similarity_info();
  const std::string& object_id = instance->object_id();
  // Rows exist for the entries that were there when the record was built.
  const int rows =
      std::min(s->entry_similarities_size(), collection->entries_size());
  const auto same_object = [&](int i) {
    return collection->entries(i).object_instance().object_id() == object_id;
  };

  double max_intra_similarity = GetUndeterminedSimilarity();
  double max_inter_similarity = GetUndeterminedSimilarity();
  CandidateExemplarInfo intra_owner;
  CandidateExemplarInfo inter_owner;
  // The first pass finds each side's maximum and the slot that owns it.
  for (int i = 0; i < rows; ++i) {
    if (same_object(i)) {
      UpdateMaxSimilarities(s->entry_similarities(i), i, info,
                            &max_intra_similarity, &intra_owner);
    } else {
      UpdateMaxSimilarities(s->entry_similarities(i), i, info,
                            &max_inter_similarity, &inter_owner);
    }
  }
  SetSimilarityStats(intra_owner, max_intra_similarity,
                     s->mutable_intra_similarity_stats());
  SetSimilarityStats(inter_owner, max_inter_similarity,
                     s->mutable_inter_similarity_stats());

  double second_max_intra_similarity = GetUndeterminedSimilarity();
  double max_intra_similarity_other_entry = GetUndeterminedSimilarity();
  double second_max_inter_similarity = GetUndeterminedSimilarity();
  double max_inter_similarity_other_entry = GetUndeterminedSimilarity();
  // The second pass, given those owners, finds each side's second maximum and its maximum over
  // entries other than the owner's.
  for (int i = 0; i < rows; ++i) {
    if (same_object(i)) {
      UpdateSecondMaxSimilarities(s->entry_similarities(i), i, info,
                                  intra_owner, &second_max_intra_similarity,
                                  &max_intra_similarity_other_entry);
    } else {
      UpdateSecondMaxSimilarities(s->entry_similarities(i), i, info,
                                  inter_owner, &second_max_inter_similarity,
                                  &max_inter_similarity_other_entry);
    }
  }
  // Values from the second pass can never exceed the first pass maxima; these checks guard that
  // order.
  RET_CHECK(second_max_intra_similarity <= max_intra_similarity);
  RET_CHECK(max_intra_similarity_other_entry <= max_intra_similarity);
  RET_CHECK(second_max_inter_similarity <= max_inter_similarity);
  RET_CHECK(max_inter_similarity_other_entry <= max_inter_similarity);
  s->mutable_intra_similarity_stats()->set_second_max_similarity(
      second_max_intra_similarity);
  s->mutable_intra_similarity_stats()->set_max_similarity_other_entry(
      max_intra_similarity_other_entry);
  s->mutable_inter_similarity_stats()->set_second_max_similarity(
      second_max_inter_similarity);
  s->mutable_inter_similarity_stats()->set_max_similarity_other_entry(
      max_inter_similarity_other_entry);

  const absl::StatusOr<double> result =
      SimilarityToValueScore(max_intra_similarity, max_inter_similarity);
  RET_CHECK(result.ok()) << result.status();
  exemplar->set_value_score(*result);
  return absl::OkStatus();
}

// New and emptied entries always take slot 0; a preset index is only checked; otherwise the
// candidate goes after the last exemplar unless the list has reached its cap, e.g. 5 exemplars
// with a cap of 5 gives kExemplarListFull.
ObjectCollectionUpdateResult DetermineExemplarId(
    const ObjectCollection& collection, bool candidate_has_signature,
    const ObjectCollectionManagerConfig& config, CandidateExemplarInfo* info) {
  CHECK(info != nullptr);
  if (info->is_new_entry || info->replaces_empty_entry) {
    info->exemplar_index = 0;
    return ObjectCollectionUpdateResult::kSuccess;
  }
  // A bad entry id aborts here instead of returning a status.
  CHECK(info->entry_id >= 0 && info->entry_id < collection.entries_size());
  const ObjectExemplars& exemplars =
      collection.entries(info->entry_id).object_instance().exemplars();
  if (info->exemplar_index >= 0) {
    return CheckExemplarIdFeasibility(exemplars, info->exemplar_index,
                                      info->is_gallery_exemplar,
                                      candidate_has_signature);
  }
  const int size = ExemplarListOf(exemplars, info->is_gallery_exemplar).size();
  const int64_t cap = info->is_gallery_exemplar
                          ? config.max_num_gallery_exemplars_per_entry()
                          : config.max_num_discovered_exemplars_per_entry();
  if (size >= cap) return ObjectCollectionUpdateResult::kExemplarListFull;
  info->exemplar_index = size;
  return ObjectCollectionUpdateResult::kSuccess;
}

// A slot is refused when it is out of range, holds an iconic exemplar, or holds a face signature
// that a candidate without one would replace.
ObjectCollectionUpdateResult CheckExemplarIdFeasibility(
    const ObjectExemplars& exemplars, int index, bool is_gallery_exemplar,
    bool candidate_has_signature) {
  const ExemplarList& list = ExemplarListOf(exemplars, is_gallery_exemplar);
  if (index < 0 || index >= list.size()) {
    return ObjectCollectionUpdateResult::kExemplarIndexOutOfRange;
  }
  // Iconic indices are flat, so with 2 gallery exemplars discovered index 1 is checked as 3.
  const int flat =
      is_gallery_exemplar ? index : exemplars.gallery_objects_size() + index;
  const auto& iconic = exemplars.iconic_exemplar_indices();
  if (std::find(iconic.begin(), iconic.end(), flat) != iconic.end() ||
      (!candidate_has_signature && HasFaceSignature(list.Get(index)))) {
    return ObjectCollectionUpdateResult::kExemplarSlotProtected;
  }
  return ObjectCollectionUpdateResult::kSuccess;
}

absl::Status UpdateExemplarPool(const ObjectIdentityExemplar& candidate,
                                const Signature& candidate_signature,
                                const CandidateExemplarInfo& info,
                                ObjectCollection* collection) {
  CHECK(collection != nullptr);
  ObjectCollection::Entry* entry = nullptr;
  // A new entry is appended at the end, and its entry_id is set from info rather than from its
  // position.
  if (info.is_new_entry) {
    entry = collection->add_entries();
    entry->set_entry_id(info.entry_id);
  } else {
    RET_CHECK(info.entry_id >= 0 && info.entry_id < collection->entries_size());
    entry = collection->mutable_entries(info.entry_id);
  }
  if (info.is_new_entry || info.replaces_empty_entry) {
    StartEntry(candidate, candidate_signature, info, entry);
  } else {
    QUILLON_RETURN_IF_ERROR(
        AddToEntry(candidate, candidate_signature, info, entry));
  }
  // The lists and means just changed, so the iconic indices are recomputed from scratch.
  QUILLON_RETURN_IF_ERROR(DetermineIconicExemplars(
      entry->mutable_object_instance()->mutable_exemplars()));
  // A negative timestamp leaves the last update time unchanged.
  if (info.timestamp >= 0) entry->set_last_updated_timestamp(info.timestamp);
  return absl::OkStatus();
}

// Gives one iconic index per mean embedding, in mean order: the flat index of the exemplar with a
// detection most similar to that mean.
absl::Status DetermineIconicExemplars(ObjectExemplars* exemplars) {
  CHECK(exemplars != nullptr);
  exemplars->clear_iconic_exemplar_indices();
  for (int m = 0; m < exemplars->mean_embedding_size(); ++m) {
    const Signature& mean = exemplars->mean_embedding(m);
    double best = GetUndeterminedSimilarity();
    int best_index = -1;
    ForEachExemplar(*exemplars, [&](int flat, const ObjectIdentityExemplar& e) {
      for (const Detection& detection : e.appearance().detections()) {
        const double score = GetSimilarityScore(detection, mean);
        // A strict comparison keeps the first exemplar on ties; if nothing beats the undetermined
        // similarity the index stays -1 and is still stored.
        if (score > best) {
          best = score;
          best_index = flat;
        }
      }
    });
    if (best_index < 0) {
      VLOG(1) << "Iconic exemplar cannot be determined for mean embedding "
              << m;
    }
    exemplars->add_iconic_exemplar_indices(best_index);
  }
  return absl::OkStatus();
}

// With DISTILLED_CONFIDENCE this is the highest DISTILLED_NORM confidence among the detections; if
// the priority is still below 0, the widest face box is used instead.
double GetExemplarPriorityScore(
    const ObjectIdentityExemplar& exemplar,
    ObjectCollectionManagerConfig::AttributeToSort attribute) {
  double priority = GetUnknownPriorityScore();
  const auto& detections = exemplar.appearance().detections();
  if (attribute == ObjectCollectionManagerConfig::DISTILLED_CONFIDENCE) {
    for (const Detection& detection : detections) {
      double confidence = 0;
      if (GetEmbeddingConfidence(detection, EmbeddingConfidence::DISTILLED_NORM,
                                 &confidence)) {
        priority = std::max(priority, confidence);
      }
    }
  }
  if (priority < 0) {
    for (const Detection& detection : detections) {
      if (!detection.has_face_detection()) continue;
      const Rect& box = detection.face_detection().bounding_box();
      priority = std::max(
          priority, static_cast<double>(box.x_max()) - box.x_min());
    }
  }
  return priority;
}

absl::Status ComputeMeanEmbeddingFromExemplars(const ObjectExemplars& exemplars,
                                               Signature* mean_embedding) {
  CHECK(mean_embedding != nullptr);
  const int size = GetIdentityEmbeddingSize();
  FeatureFloatArray sum;
  int header_size = 0;
  bool found = false;
  FaceSignature::Version version = FaceSignature::UNKNOWN_VERSION;
  absl::Status status;
  // Every face signature of every exemplar is added to one sum; after the first error the
  // remaining detections are skipped and the error is returned below.
  ForEachExemplar(exemplars, [&](int, const ObjectIdentityExemplar& e) {
    for (const Detection& detection : e.appearance().detections()) {
      if (!status.ok() || !detection.has_face_detection() ||
          !detection.face_detection().has_signature()) {
        continue;
      }
      const FaceSignature& signature = detection.face_detection().signature();
      // The converter version comes from the first signature found.
      if (!found) version = signature.converter_version();
      found = true;
      status = AccumulateFaceMeanEmbedding(signature, size, &sum);
      if (status.ok() && !signature.signature().empty()) {
        // Header sizes come only from non-empty signatures, and the last one resolved decides
        // whether the template gets a header.
        status = ResolveFaceSignatureHeaderSize(signature, size, &header_size);
      }
    }
  });
  QUILLON_RETURN_IF_ERROR(status);
  // With no face signature at all, the output is left unchanged and the call still succeeds.
  if (sum.values().empty()) return absl::OkStatus();
  QUILLON_RETURN_IF_ERROR(Normalize(&sum));
  absl::StatusOr<std::string> face_template =
      ToByteFaceTemplate(sum, /*with_header=*/header_size != 0);
  QUILLON_RETURN_IF_ERROR(face_template.status());
  FaceSignature* mean = mean_embedding->mutable_face_signature();
  mean->set_signature(*face_template);
  mean->set_compression_method(FaceSignature::BYTE);
  mean->set_converter_version(version);
  return absl::OkStatus();
}

}  // namespace quillon
