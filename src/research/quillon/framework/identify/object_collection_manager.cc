/*
 * Maintains an ObjectCollection of entries. Each entry holds the exemplars of one object id, and
 * exemplars are admitted one at a time, chosen by how much each raises the collection's quality
 * score. InitializeCollection seeds gallery entries and then runs the same update path.
 * UpdateCollection gives fresh numeric ids to unidentified instances, within a cap on discovered
 * entries and possibly by clearing old entries for reuse; it then admits exemplars in rounds,
 * clusters the entries and refreshes the largest id. The manager's state is max_object_id_, which
 * AssignNewId increments, and discovered_entry_cap_, which can grow when the config allows it.
 */
#include "research/quillon/framework/identify/object_collection_manager.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "research/quillon/framework/identify/common_variables.h"
#include "research/quillon/framework/identify/entry_utils.h"
#include "research/quillon/framework/identify/object_collection_utils.h"
#include "research/quillon/framework/identify/object_exemplar_utils.h"
#include "research/quillon/framework/identify/similarity_utils.h"
#include "research/quillon/framework/track/appearance_utils.h"
#include "research/quillon/framework/util/quillon_error.h"
#include "research/quillon/util/detection_utils.h"
#include "research/quillon/util/opencv_image_utils.h"
#include "util/task/status_macros.h"

namespace quillon {
namespace {

using Result = ObjectCollectionUpdateResult;

// Decodes the JPEG thumbnails of the gallery exemplars' faces that have no
// pixel array yet.
absl::Status DecodeGalleryThumbnails(Object* object) {
  for (ObjectIdentityExemplar& exemplar :
       *object->mutable_exemplars()->mutable_gallery_objects()) {
    for (Detection& detection :
         *exemplar.mutable_appearance()->mutable_detections()) {
      if (!detection.has_face_detection()) continue;
      FaceDetection* face = detection.mutable_face_detection();
      // Faces without a thumbnail, or already decoded, are skipped, so the call can be repeated
      // without decoding twice.
      if (!face->has_thumbnail() || face->has_thumbnail_array()) continue;
      // A failed decode ends the load with an error.
      RET_CHECK(Jpeg2PixelArray(face->thumbnail(), face->mutable_thumbnail_array()));
    }
  }
  return absl::OkStatus();
}

// The gallery exemplar holding the detection most similar to `mean`; the
// first one when none compares.
int RepresentativeExemplar(const ObjectExemplars& exemplars,
                           const Signature& mean) {
  // The search starts at the undetermined similarity, so a detection is chosen only if it scores
  // above that; if none does, index 0 is kept.
  double best = GetUndeterminedSimilarity();
  int representative = 0;
  for (int k = 0; k < exemplars.gallery_objects_size(); ++k) {
    for (const Detection& detection :
         exemplars.gallery_objects(k).appearance().detections()) {
      const double score = GetSimilarityScore(detection, mean);
      // The strict comparison keeps the earliest exemplar when scores tie.
      if (score > best) {
        best = score;
        representative = k;
      }
    }
  }
  return representative;
}

// The instance of a gallery object: its representative exemplar first ("1_0",
// the only one with a record, already selected), then the others in order.
ObjectInstance GalleryInstance(const Object& object, int representative) {
  ObjectInstance instance;
  instance.set_object_id(object.object_id());
  instance.set_enrollment_status(object.enrollment_status());
  instance.set_object_class(object.object_class());
  const auto& gallery = object.exemplars().gallery_objects();
  ObjectExemplars* exemplars = instance.mutable_exemplars();
  *exemplars->add_gallery_objects() = gallery[representative];
  for (int k = 0; k < gallery.size(); ++k) {
    if (k != representative) *exemplars->add_gallery_objects() = gallery[k];
  }
  for (int k = 0; k < exemplars->gallery_objects_size(); ++k) {
    exemplars->mutable_gallery_objects(k)->set_exemplar_id(
        ConstructExemplarId(true, k));
  }
  // Only index 0 gets a record, and it is marked selected, so the admission loop skips it;
  // InitializeGalleryObjectEntry needs a record to pick the exemplar it seeds the entry with.
  ExemplarAndSimilarityInfo& record =
      (*instance.mutable_similarity_info())[ConstructExemplarId(true, 0)];
  record.set_exemplar_id(ConstructExemplarId(true, 0));
  record.set_selected(true);
  return instance;
}

// The best offer of one object's candidates.
struct Offer {
  // The index passed to RetrieveCandidateExemplar.
  int candidate = -1;
  // Slot -1 means no specific slot was asked for; a value of 0 or more overwrites that slot of a
  // full list.
  int slot = -1;
  bool is_new_entry = false;
  bool replaces_empty_entry = false;
  // The impact starts at the lowest double, so the first successful offer always replaces it.
  double impact = GetNegativeDoubleMax();
};

}  // namespace

ObjectCollectionManager::ObjectCollectionManager(
    const ObjectCollectionManagerConfig& config)
    : config_(config),
      discovered_entry_cap_(std::max<int64_t>(config.max_num_discovered_entries(),
                                              0)) {}

absl::Status ObjectCollectionManager::InitializeCollection(
    Gallery* gallery, ObjectCollection* collection) {
  CHECK(gallery != nullptr);
  CHECK(collection != nullptr);
  // Entries are cleared even when the gallery turns out to be empty.
  collection->clear_entries();
  std::vector<Object> sources;
  if (gallery->objects_size() > 0) {
    sources.assign(gallery->objects().begin(), gallery->objects().end());
  } else if (gallery->humans_size() > 0) {
    for (const Human& human : gallery->humans()) {
      QUILLON_RETURN_IF_ERROR(ConvertHumanToObject(human, &sources.emplace_back()));
    }
    collection->set_object_class(Object::HUMAN);
  } else {
    return absl::OkStatus();
  }

  std::vector<ObjectInstance> instances;
  for (Object& object : sources) {
    // Objects without gallery exemplars are skipped, and the ones kept must have no discovered
    // exemplars and must have an id.
    if (object.exemplars().gallery_objects().empty()) continue;
    RET_CHECK(object.exemplars().discovered_objects().empty());
    RET_CHECK(object.has_object_id());
    QUILLON_RETURN_IF_ERROR(DecodeGalleryThumbnails(&object));
    Signature mean;
    QUILLON_RETURN_IF_ERROR(
        ComputeMeanEmbeddingFromExemplars(object.exemplars(), &mean));
    ObjectInstance instance =
        GalleryInstance(object, RepresentativeExemplar(object.exemplars(), mean));
    QUILLON_RETURN_IF_ERROR(InitializeGalleryObjectEntry(
        collection->entries_size(), mean, instance, collection->add_entries()));
    instances.push_back(std::move(instance));
  }
  // The quality score is set only after all gallery entries exist, so the first impacts are
  // measured against it.
  QUILLON_RETURN_IF_ERROR(InitializeQualityScore(
      config_.value_score_weight(), config_.embedding_confidence_type(),
      collection));
  std::vector<int> indices_for_creation;
  // Every instance has an id, so none is queued for new ids. Admission then offers only the
  // gallery exemplars left unselected.
  QUILLON_RETURN_IF_ERROR(
      UpdateCollection(-1, &instances, collection, &indices_for_creation));
  RET_CHECK(indices_for_creation.empty());
  return absl::OkStatus();
}

absl::Status ObjectCollectionManager::UpdateCollection(
    int64_t timestamp, std::vector<ObjectInstance>* objects,
    ObjectCollection* collection,
    std::vector<int>* object_indices_for_creation) {
  std::vector<int> replaced_entry_ids;
  // A replacement timestamp of -1 lets only never-seen entries be reused.
  return UpdateCollection(timestamp, -1, objects, collection,
                          &replaced_entry_ids, object_indices_for_creation);
}

absl::Status ObjectCollectionManager::UpdateCollection(
    int64_t timestamp, int64_t replacement_timestamp,
    std::vector<ObjectInstance>* objects, ObjectCollection* collection,
    std::vector<int>* replaced_entry_ids,
    std::vector<int>* object_indices_for_creation) {
  CHECK(objects != nullptr);
  CHECK(collection != nullptr);
  CHECK(replaced_entry_ids != nullptr);
  CHECK(object_indices_for_creation != nullptr);
  // An empty batch returns before the object class or the largest id is touched.
  if (objects->empty()) return absl::OkStatus();
  collection->set_object_class(objects->front().object_class());
  QUILLON_RETURN_IF_ERROR(
      GetMaxObjectIdInterpretedAsInt(*collection, &max_object_id_));
  // Raising the largest id over the incoming ids keeps new ids from colliding with them; a
  // non-numeric id is an error.
  for (const ObjectInstance& object : *objects) {
    if (object.object_id().empty()) continue;
    int64_t id = 0;
    RET_CHECK(absl::SimpleAtoi(object.object_id(), &id));
    max_object_id_ = std::max(max_object_id_, id);
  }
  std::vector<int> unidentified;
  QUILLON_RETURN_IF_ERROR(GetUnidentifiedPriorityQueue(objects, &unidentified));
  // An empty collection with a cap of 0 gets a cap of 1, so the first object can still get an
  // entry.
  if (collection->entries().empty() && discovered_entry_cap_ == 0) {
    discovered_entry_cap_ = 1;
  }
  object_indices_for_creation->clear();

  if (!unidentified.empty()) {
    std::vector<int> replaceable;
    int num_discovered = 0;
    QUILLON_RETURN_IF_ERROR(GetEntryPriorityQueue(
        replacement_timestamp, config_.allow_entry_replace(), *collection,
        &replaceable, &num_discovered));
    // Free places are the cap minus the discovered entries, floored at 0. For example, a cap of 5
    // with 3 discovered entries lets the first 2 unidentified objects take new entries directly.
    const int64_t free_places =
        std::max<int64_t>(discovered_entry_cap_ - num_discovered, 0);
    size_t next = 0;
    for (; next < unidentified.size() &&
           static_cast<int64_t>(next) < free_places;
         ++next) {
      AssignNewId(&(*objects)[unidentified[next]]);
      object_indices_for_creation->push_back(unidentified[next]);
    }
    // The next objects take the replaceable entries in queue order. Each of their discovered
    // records is pinned to the entry so that GetDesiredEntryId targets it, and the entry is
    // cleared now so it can be refilled.
    for (size_t r = 0; r < replaceable.size() && next < unidentified.size();
         ++r, ++next) {
      ObjectInstance* object = &(*objects)[unidentified[next]];
      AssignNewId(object);
      for (const ObjectIdentityExemplar& e :
           object->exemplars().discovered_objects()) {
        (*object->mutable_similarity_info())[e.exemplar_id()]
            .set_specified_entry_id(replaceable[r]);
      }
      ClearEntry(timestamp, collection->mutable_entries(replaceable[r]));
      replaced_entry_ids->push_back(replaceable[r]);
      object_indices_for_creation->push_back(unidentified[next]);
    }
    const int64_t rest = unidentified.size() - next;
    // With raising allowed, the cap grows by the leftover count and each leftover gets an id.
    if (rest > 0 && config_.allow_raise_discovered_entry_cap()) {
      discovered_entry_cap_ += rest;
    }
    for (; next < unidentified.size(); ++next) {
      ObjectInstance* object = &(*objects)[unidentified[next]];
      if (config_.allow_raise_discovered_entry_cap()) {
        AssignNewId(object);
        object_indices_for_creation->push_back(unidentified[next]);
        continue;
      }
      // Otherwise every discovered exemplar of a leftover is excluded, and the object keeps its
      // empty id, so it is never admitted.
      for (const ObjectIdentityExemplar& e :
           object->exemplars().discovered_objects()) {
        (*object->mutable_similarity_info())[e.exemplar_id()].set_excluded(true);
      }
    }
  }

  QUILLON_RETURN_IF_ERROR(DoCollectionUpdate(timestamp, objects, collection));
  // Clustering may rename entries, so the largest id is read back from the collection afterwards.
  QUILLON_RETURN_IF_ERROR(ClusterEntries(config_, max_object_id_, collection));
  QUILLON_RETURN_IF_ERROR(
      GetMaxObjectIdInterpretedAsInt(*collection, &max_object_id_));
  return absl::OkStatus();
}

absl::Status ObjectCollectionManager::GetUnidentifiedPriorityQueue(
    std::vector<ObjectInstance>* objects,
    std::vector<int>* unidentified_indices) const {
  CHECK(objects != nullptr);
  CHECK(unidentified_indices != nullptr);
  unidentified_indices->clear();
  std::vector<int> queued;
  std::vector<double> priorities;
  for (int i = 0; i < static_cast<int>(objects->size()); ++i) {
    ObjectInstance& object = (*objects)[i];
    if (!object.object_id().empty()) continue;
    // An object with no discovered exemplars gets the undetermined id and is not queued.
    if (object.exemplars().discovered_objects().empty()) {
      object.set_object_id(GetUndeterminedId());
      continue;
    }
    RET_CHECK(object.exemplars().gallery_objects_size() == 0);
    double priority = GetUnknownPriorityScore();
    bool considered = false;
    for (const ObjectIdentityExemplar& e : object.exemplars().discovered_objects()) {
      const auto record = object.similarity_info().find(e.exemplar_id());
      const bool has_record = record != object.similarity_info().end();
      // Excluded exemplars are ignored; an object whose exemplars are all excluded also gets the
      // undetermined id.
      if (has_record && record->second.excluded()) continue;
      considered = true;
      // A duplicate object must have exactly one exemplar, and it goes to the front of the queue
      // with the largest double.
      if (has_record && record->second.is_duplicate_object()) {
        RET_CHECK(object.exemplars().discovered_objects_size() == 1);
        priority = GetDoubleMax();
        break;
      }
      // Otherwise the priority is the largest exemplar score on the configured attribute, starting
      // from the unknown-priority score.
      priority = std::max(
          priority,
          GetExemplarPriorityScore(e, config_.attribute_to_sort_unidentified()));
    }
    if (!considered) {
      object.set_object_id(GetUndeterminedId());
      continue;
    }
    queued.push_back(i);
    priorities.push_back(priority);
  }
  std::vector<int> order;
  SortIndices(priorities, SortOrder::kDescending, &order);
  // The order indexes `queued`. For example, queued [1, 3] with priorities [0.2, 0.9] gives [3,
  // 1].
  for (int k : order) unidentified_indices->push_back(queued[k]);
  return absl::OkStatus();
}

absl::Status ObjectCollectionManager::DoCollectionUpdate(
    int64_t timestamp, std::vector<ObjectInstance>* objects,
    ObjectCollection* collection) const {
  CHECK(objects != nullptr);
  CHECK(collection != nullptr);
  bool admitted = true;
  // Each round lets every object admit at most one exemplar, interleaving objects instead of
  // filling one first; the loop stops after a round in which nothing was admitted.
  while (admitted && !objects->empty()) {
    admitted = false;
    for (ObjectInstance& object : *objects) {
      // Empty, "0" and negative ids have no identity to give exemplars to.
      if (!object.has_object_id() || object.object_id() < "1") continue;
      bool admitted_one = false;
      QUILLON_RETURN_IF_ERROR(
          AdmitBestExemplar(timestamp, &object, collection, &admitted_one));
      admitted = admitted || admitted_one;
    }
  }
  return absl::OkStatus();
}

absl::Status ObjectCollectionManager::AdmitBestExemplar(
    int64_t timestamp, ObjectInstance* object, ObjectCollection* collection,
    bool* admitted) const {
  *admitted = false;
  ObjectExemplars* exemplars = object->mutable_exemplars();
  const int total =
      exemplars->gallery_objects_size() + exemplars->discovered_objects_size();
  if (total == 0) return absl::OkStatus();
  // The desired entry is read once from the records, before any candidate changes them.
  const int desired = GetDesiredEntryId(*object);
  const auto info_for = [&](int slot) {
    CandidateExemplarInfo info;
    info.object_id = object->object_id();
    info.entry_id = desired;
    info.exemplar_index = slot;
    return info;
  };

  Offer best;
  bool must_add_seen = false;
  for (int k = 0; k < total; ++k) {
    ObjectIdentityExemplar* candidate = nullptr;
    QUILLON_RETURN_IF_ERROR(RetrieveCandidateExemplar(k, exemplars, &candidate));
    const auto record = object->similarity_info().find(candidate->exemplar_id());
    const bool has_record = record != object->similarity_info().end();
    // Selected and excluded exemplars are skipped, so each exemplar is admitted at most once.
    if (has_record && (record->second.selected() || record->second.excluded())) {
      continue;
    }
    const bool must_add = has_record && record->second.must_add();
    // A must-add candidate resets the best offer so its own offers win, and the scan stops after
    // it.
    if (must_add) {
      must_add_seen = true;
      best.impact = GetNegativeDoubleMax();
    }
    const auto offer = [&](int slot, const CandidateExemplarInfo& info,
                           double impact) {
      // Ties are accepted, so among equal impacts the later offer wins.
      if (impact < best.impact) return;
      best = {k, slot, info.is_new_entry, info.replaces_empty_entry, impact};
    };
    CandidateExemplarInfo info = info_for(-1);
    double impact = 0;
    Result result = Result::kSuccess;
    QUILLON_RETURN_IF_ERROR(
        ComputeExemplarImpact(*collection, candidate, &info, &impact, &result));
    // The first try uses no slot. If the list is full, each slot is tried as a replacement until
    // the index runs out of range; any other result makes no offer.
    if (result == Result::kSuccess) {
      offer(-1, info, impact);
    } else if (result == Result::kExemplarListFull) {
      for (int slot = 0;; ++slot) {
        info = info_for(slot);
        impact = 0;
        QUILLON_RETURN_IF_ERROR(ComputeExemplarImpact(*collection, candidate,
                                                      &info, &impact, &result));
        if (result == Result::kExemplarIndexOutOfRange) break;
        if (result == Result::kSuccess) offer(slot, info, impact);
      }
    }
    if (must_add) break;
  }
  if (best.candidate < 0) return absl::OkStatus();
  // Unless a must-add was seen, an offer that neither opens an entry nor reuses an empty one must
  // raise the quality score.
  if (!must_add_seen && !best.is_new_entry && !best.replaces_empty_entry &&
      best.impact <= 0.0) {
    return absl::OkStatus();
  }

  ObjectIdentityExemplar* candidate = nullptr;
  QUILLON_RETURN_IF_ERROR(
      RetrieveCandidateExemplar(best.candidate, exemplars, &candidate));
  ExemplarAndSimilarityInfo& record =
      (*object->mutable_similarity_info())[candidate->exemplar_id()];
  // Marking the record selected stops later rounds from offering this exemplar again.
  record.set_selected(true);
  CandidateExemplarInfo info = info_for(best.slot);
  info.timestamp = timestamp;
  Result result = Result::kSuccess;
  // The update repeats the analysis for the chosen slot and must reach the same success the offer
  // had.
  QUILLON_RETURN_IF_ERROR(UpdateOneExemplar(candidate, &info, collection, &result));
  RET_CHECK(result == ObjectCollectionUpdateResult::kSuccess);
  if (best.is_new_entry) {
    // A new entry is appended last. Pinning the record to it makes GetDesiredEntryId send this
    // object's later exemplars there.
    record.set_specified_entry_id(collection->entries_size() - 1);
  }
  *admitted = true;
  return absl::OkStatus();
}

absl::Status ObjectCollectionManager::UpdateOneExemplar(
    const ObjectIdentityExemplar* candidate_exemplar,
    CandidateExemplarInfo* candidate_exemplar_info, ObjectCollection* collection,
    ObjectCollectionUpdateResult* result) const {
  CHECK(collection != nullptr);
  Signature signature;
  QUILLON_RETURN_IF_ERROR(AnalyzeCandidateExemplar(
      *collection, candidate_exemplar, candidate_exemplar_info, &signature,
      result));
  // A result other than success leaves the collection untouched and still returns OK; the caller
  // reads the result.
  if (*result != Result::kSuccess) return absl::OkStatus();
  // The pool is updated before the similarities so the new slot exists for them, and the quality
  // score is recomputed last from both.
  QUILLON_RETURN_IF_ERROR(UpdateExemplarPool(
      *candidate_exemplar, signature, *candidate_exemplar_info, collection));
  QUILLON_RETURN_IF_ERROR(UpdateAllEntrySimilarities(
      signature, *candidate_exemplar_info, collection));
  QUILLON_RETURN_IF_ERROR(ComputeCollectionQualityScore(
      config_.value_score_weight(), config_.embedding_confidence_type(),
      collection));
  *result = Result::kSuccess;
  return absl::OkStatus();
}

absl::Status ObjectCollectionManager::AnalyzeCandidateExemplar(
    const ObjectCollection& collection,
    const ObjectIdentityExemplar* candidate_exemplar,
    CandidateExemplarInfo* candidate_exemplar_info,
    Signature* candidate_signature, ObjectCollectionUpdateResult* result) const {
  CHECK(candidate_exemplar != nullptr);
  CHECK(candidate_exemplar_info != nullptr);
  CHECK(candidate_signature != nullptr);
  CHECK(result != nullptr);
  if (config_.object_class() == Object::HUMAN) {
    // With the human class configured, every candidate must be a human appearance.
    RET_CHECK(IsHumanAppearance(candidate_exemplar->appearance()));
  }
  CandidateExemplarInfo& info = *candidate_exemplar_info;
  info.is_gallery_exemplar = candidate_exemplar->enrollment_status() ==
                             ObjectIdentityExemplar::GALLERY_ENROLLED;
  bool has_signature = false;
  // The first face detection with an embedding gives the signature; without one, the signature
  // stays empty and has_signature is false.
  for (const Detection& detection : candidate_exemplar->appearance().detections()) {
    if (detection.has_face_detection() && DoesDetectionHaveEmbedding(detection)) {
      *candidate_signature->mutable_face_signature() =
          detection.face_detection().signature();
      has_signature = true;
      break;
    }
  }
  QUILLON_RETURN_IF_ERROR(
      DetermineEntryIdToUpdate(collection, *candidate_exemplar, &info));
  const int num_entries = collection.entries_size();
  // An entry id equal to the entry count marks a new entry, as returned for an object that has no
  // entry yet.
  info.is_new_entry = info.entry_id == num_entries;
  // An existing entry that CanEntryBeReplaced reports as reusable, such as one emptied by
  // ClearEntry, counts as refilling an empty entry.
  info.replaces_empty_entry = info.entry_id >= 0 &&
                              info.entry_id < num_entries &&
                              CanEntryBeReplaced(collection.entries(info.entry_id));
  *result = DetermineExemplarId(collection, has_signature, config_, &info);
  return absl::OkStatus();
}

absl::Status ObjectCollectionManager::ComputeExemplarImpact(
    const ObjectCollection& collection,
    const ObjectIdentityExemplar* candidate_exemplar,
    CandidateExemplarInfo* candidate_exemplar_info, double* delta_quality_score,
    ObjectCollectionUpdateResult* result) const {
  CHECK(delta_quality_score != nullptr);
  Signature signature;
  QUILLON_RETURN_IF_ERROR(AnalyzeCandidateExemplar(
      collection, candidate_exemplar, candidate_exemplar_info, &signature,
      result));
  if (*result != Result::kSuccess) return absl::OkStatus();
  const CandidateExemplarInfo& info = *candidate_exemplar_info;
  // Both maxima start at 0 and are only raised as each entry is scored.
  double max_intra = 0;
  double max_inter = 0;
  double sum = 0;
  for (int e = 0; e < collection.entries_size(); ++e) {
    // The target entry is skipped here and scored separately below.
    if (e == info.entry_id) continue;
    double value = 0;
    QUILLON_RETURN_IF_ERROR(UpdateEntryValueScore(collection.entries(e), e, info,
                                                  signature, &value, &max_intra,
                                                  &max_inter));
    sum += value;
  }
  double target_value = 0;
  // A new or empty target has nothing stored, so the candidate's own value comes only from the
  // maxima turned into a value score.
  if (!info.is_new_entry && !info.replaces_empty_entry) {
    QUILLON_RETURN_IF_ERROR(UpdateEntryValueScore(
        collection.entries(info.entry_id), info.entry_id, info, signature,
        &target_value, &max_intra, &max_inter));
  }
  const absl::StatusOr<double> value_score =
      SimilarityToValueScore(max_intra, max_inter);
  RET_CHECK(value_score.ok()) << value_score.status();
  // A new entry adds one to the divisor: 3 entries plus a new one average the total over 4.
  const int n = collection.entries_size() + (info.is_new_entry ? 1 : 0);
  const double total = sum + target_value + *value_score;
  // With n at 0 the total is used as is, which avoids dividing by zero.
  const double mean = n > 0 ? total / n : total;
  double confidence = 0;
  QUILLON_RETURN_IF_ERROR(UpdateCollectionMeanEmbeddingConfidence(
      collection, *candidate_exemplar, info, config_.embedding_confidence_type(),
      &confidence));
  // The impact blends the mean value and the confidence by weight w, less the current score. For
  // example, w = 1, mean 0.6 and confidence 0.8 give 0.7; against a score of 0.65 the impact is
  // 0.05.
  const double w = config_.value_score_weight();
  *delta_quality_score =
      (mean * w + confidence) / (w + 1) - collection.quality_score();
  return absl::OkStatus();
}

absl::Status ObjectCollectionManager::ResetLastUpdatedTimestamp(
    ObjectCollection* collection) const {
  CHECK(collection != nullptr);
  for (ObjectCollection::Entry& entry : *collection->mutable_entries()) {
    entry.clear_last_updated_timestamp();
  }
  return absl::OkStatus();
}

// Ids are decimal strings of an increasing counter; UpdateCollection refreshes the counter from
// the collection and the batch before any id is given.
void ObjectCollectionManager::AssignNewId(ObjectInstance* object) {
  ++max_object_id_;
  object->set_object_id(absl::StrCat(max_object_id_));
}

}  // namespace quillon
