/*
 * Turns grouped tracker appearances into object instances, scores a new appearance against every
 * collection entry, keeps the collection's value, embedding-confidence and quality scores, and
 * converts collection objects to and from the tracker's Human records. Scoring runs through
 * ScoreCollection, which values each entry with one of two valuers, averages the entry values,
 * then recomputes the mean embedding confidence before combining both into the quality score.
 * UpdateCollectionMeanEmbeddingConfidence predicts that mean from the stored mean and per-entry
 * sums, so those must be current. The two converters mirror each other: a discovered person
 * exemplar carries its person detection at index 0 plus a hallucinated face, and the reverse
 * conversion splits these back into index-aligned persons and hallucinated faces.
 */
#include "research/quillon/framework/identify/object_collection_utils.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "research/quillon/framework/identify/common_variables.h"
#include "research/quillon/framework/identify/entry_utils.h"
#include "research/quillon/framework/identify/object_exemplar_utils.h"
#include "research/quillon/framework/identify/similarity_utils.h"
#include "research/quillon/framework/track/appearance_utils.h"
#include "research/quillon/framework/util/quillon_error.h"
#include "research/quillon/util/detection_utils.h"
#include "util/task/status_macros.h"

namespace quillon {
namespace {

using ExemplarList = google::protobuf::RepeatedPtrField<ObjectIdentityExemplar>;

// Appends appearance `index` to `object` as its next discovered exemplar.
absl::Status AddDiscoveredExemplar(const Appearance& appearance,
                                   const EntryInfo& info,
                                   ObjectInstance* object) {
  ObjectExemplars* exemplars = object->mutable_exemplars();
  // The id is built from the count of discovered exemplars before this one is appended, so
  // successive calls number them 0, 1, 2 and so on. The same id keys the similarity-info record
  // below.
  const std::string id =
      ConstructExemplarId(false, exemplars->discovered_objects_size());
  ObjectIdentityExemplar* exemplar = exemplars->add_discovered_objects();
  exemplar->set_appearance_node_id(info.node_id);
  exemplar->set_exemplar_id(id);
  exemplar->set_enrollment_status(ObjectIdentityExemplar::DISCOVERED);
  *exemplar->mutable_appearance() = appearance;
  ExemplarAndSimilarityInfo record;
  record.set_exemplar_id(id);
  record.set_must_add(info.must_add);
  record.set_specified_entry_id(info.entry_id);
  record.set_is_duplicate_object(info.is_duplicate_object);
  // The exemplar is already appended when this fails, so a clashing id leaves the object with the
  // exemplar but without its record.
  RET_CHECK(object->mutable_similarity_info()->insert({id, record}).second)
      << "Exemplar id " << id << " is already taken.";
  return absl::OkStatus();
}

// Returns the embedding confidence of `type` on the exemplar's appearance, or 0 when the
// appearance has none of that type, so such exemplars count as 0 in sums instead of failing.
double AppearanceConfidence(const ObjectIdentityExemplar& exemplar,
                            EmbeddingConfidence::ConfidenceSourceType type) {
  double confidence = 0;
  if (!GetEmbeddingConfidence(exemplar.appearance(), type, &confidence)) {
    return 0;
  }
  return confidence;
}

// The mean of the `k` largest of `scores`, k = floor(sqrt(count)).
double MeanOfBestScores(const std::vector<double>& scores) {
  std::vector<int> order;
  SortIndices(scores, SortOrder::kDescending, &order);
  // This is the floor of the square root. The only caller passes a non-empty list, so k >= 1 and
  // the division below is defined. Example: the 5 scores {0.2, 0.9, 0.5, 0.7, 0.1} give k = 2 and
  // a mean of (0.9 + 0.7) / 2 = 0.8.
  const int k = static_cast<int>(std::sqrt(static_cast<double>(scores.size())));
  double sum = 0;
  for (int i = 0; i < k; ++i) sum += scores[order[i]];
  return sum / k;
}

// The face signature of the appearance's last signed face, if any.
bool GetQuerySignature(const Appearance& appearance, Signature* query) {
  bool found = false;
  for (const Detection& detection : appearance.detections()) {
    // Detections are scanned to the end and each signed face overwrites `query`, so a later face
    // wins over an earlier one.
    if (detection.has_face_detection() &&
        detection.face_detection().has_signature()) {
      *query->mutable_face_signature() = detection.face_detection().signature();
      found = true;
    }
  }
  return found;
}

// Rejects the one weight that would make the quality score's denominator w + 1 zero.
absl::Status CheckValueScoreWeight(double value_score_weight) {
  if (value_score_weight + 1 == 0) {
    return absl::InvalidArgumentError(
        "The value score weight must not be -1.");
  }
  return absl::OkStatus();
}

// Sets the value score of entry `e` and of the exemplars it is valued by.
using EntryValuer = absl::Status (*)(int e, ObjectCollection* collection);

// Each exemplar of entry `e` valued against the collection; the entry's value
// is their sum.
absl::Status ValueEntryByAllExemplars(int e, ObjectCollection* collection) {
  CandidateExemplarInfo slot;
  slot.entry_id = e;
  slot.object_id = collection->entries(e).object_instance().object_id();
  double entry_value = 0;
  // Gallery exemplars are valued first, then discovered ones; `slot` names each in turn by list
  // kind and index.
  for (bool gallery : {true, false}) {
    const ExemplarList& list = ExemplarListOf(
        collection->entries(e).object_instance().exemplars(), gallery);
    slot.is_gallery_exemplar = gallery;
    for (int k = 0; k < list.size(); ++k) {
      slot.exemplar_index = k;
      // The exemplar's value_score is read right after this call, so the entry sum relies on the
      // call having stored it.
      QUILLON_RETURN_IF_ERROR(ComputeExemplarValueScore(slot, collection));
      entry_value += list[k].value_score();
    }
  }
  collection->mutable_entries(e)->set_value_score(entry_value);
  return absl::OkStatus();
}

// Entry `e` and its first gallery exemplar valued by that exemplar against
// the first gallery exemplar of every entry.
absl::Status ValueEntryByFirstGalleryExemplar(int e,
                                              ObjectCollection* collection) {
  // Returns INTERNAL rather than indexing past the end when the entry has no gallery exemplar.
  RET_CHECK(collection->entries(e)
                .object_instance()
                .exemplars()
                .gallery_objects_size() > 0)
      << "Entry " << e << " has no gallery exemplar.";
  // The record written below lives beside the exemplar list: the
  // reference stays valid.
  const ObjectIdentityExemplar& first =
      collection->entries(e).object_instance().exemplars().gallery_objects(0);
  // Both statistics start undetermined and are filled by ComputeGallerySimilarityStats.
  // SimilarityToValueScore then turns the pair into one value.
  double intra = GetUndeterminedSimilarity();
  double inter = GetUndeterminedSimilarity();
  QUILLON_RETURN_IF_ERROR(
      ComputeGallerySimilarityStats(e, first, &intra, &inter, collection));
  const absl::StatusOr<double> result = SimilarityToValueScore(intra, inter);
  // A failed conversion surfaces as INTERNAL carrying the conversion's status.
  RET_CHECK(result.ok()) << result.status();
  ObjectCollection::Entry* entry = collection->mutable_entries(e);
  // Only the first gallery exemplar gets a value score here. The entry's value equals that score
  // rather than a sum over exemplars.
  entry->mutable_object_instance()
      ->mutable_exemplars()
      ->mutable_gallery_objects(0)
      ->set_value_score(*result);
  entry->set_value_score(*result);
  return absl::OkStatus();
}

// Values every entry with `value_entry`, then sums the entries' value scores
// into the collection's mean and finishes the quality score.
absl::Status ScoreCollection(
    double value_score_weight,
    EmbeddingConfidence::ConfidenceSourceType source_type,
    EntryValuer value_entry, ObjectCollection* collection) {
  CHECK(collection != nullptr);
  // The weight is checked before any entry is valued, so a bad weight leaves the collection
  // unchanged.
  RETURN_IF_ERROR(CheckValueScoreWeight(value_score_weight));
  for (int e = 0; e < collection->entries_size(); ++e) {
    // Entries are valued in index order. The first failure stops the loop, leaving earlier entries
    // already rescored.
    RETURN_IF_ERROR(value_entry(e, collection));
  }
  double sum = 0;
  for (const ObjectCollection::Entry& entry : collection->entries()) {
    sum += entry.value_score();
  }
  // An empty collection gets value 0 instead of dividing by zero.
  collection->set_value_score(
      collection->entries().empty() ? 0.0 : sum / collection->entries_size());
  // Recomputed here so the quality score uses confidences that match the current exemplars.
  RETURN_IF_ERROR(ComputeMeanEmbeddingConfidence(source_type, collection));
  // This is a weighted mean of value and confidence. Example: value 0.6, weight 2 and confidence
  // 0.9 give (0.6 x 2 + 0.9) / 3 = 0.7.
  collection->set_quality_score(
      (collection->value_score() * value_score_weight +
       collection->mean_embedding_confidence()) /
      (value_score_weight + 1));
  return absl::OkStatus();
}

// Returns the last detection that has a face detection, signed or not, or nullptr when there is
// none.
const Detection* LastFace(const Appearance& appearance) {
  const Detection* face = nullptr;
  for (const Detection& detection : appearance.detections()) {
    if (detection.has_face_detection()) face = &detection;
  }
  return face;
}

// An exemplar of the human record from one of the object's.
IdentityExemplar HumanExemplar(const ObjectIdentityExemplar& exemplar,
                               IdentityExemplar::EnrollmentStatus status,
                               const Detection* detection) {
  // Quality and value score are copied only when set, and the detection only when non-null, so
  // absent inputs stay absent in the result.
  IdentityExemplar result;
  if (exemplar.has_quality()) result.set_quality(exemplar.quality());
  if (exemplar.has_value_score()) result.set_value_score(exemplar.value_score());
  result.set_enrollment_status(status);
  if (detection != nullptr) *result.mutable_detection() = *detection;
  return result;
}

// An exemplar of the object from one of the human's, holding `detections`.
ObjectIdentityExemplar ObjectExemplar(
    const IdentityExemplar& exemplar,
    ObjectIdentityExemplar::ObjectEnrollmentStatus status,
    std::initializer_list<const Detection*> detections) {
  ObjectIdentityExemplar result;
  if (exemplar.has_quality()) result.set_quality(exemplar.quality());
  if (exemplar.has_value_score()) result.set_value_score(exemplar.value_score());
  result.set_enrollment_status(status);
  // Every pointer is dereferenced, so none may be null. Detections are appended in the given
  // order, which fixes their indices in the appearance.
  for (const Detection* detection : detections) {
    *result.mutable_appearance()->add_detections() = *detection;
  }
  return result;
}

}  // namespace

absl::Status AppearancesToObjectInstances(
    const std::vector<Appearance>& appearances,
    const std::vector<EntryInfo>& entry_info, const std::vector<int>& group_id,
    std::vector<ObjectInstance>* object_instances,
    std::map<int, std::vector<int>>* index_map) {
  CHECK(object_instances != nullptr);
  CHECK(index_map != nullptr);
  RET_CHECK(appearances.size() == entry_info.size());
  RET_CHECK(appearances.size() == group_id.size());
  // The map is cleared, but `object_instances` is only appended to. Map keys therefore count from
  // 0 within this call, not from the vector's prior size.
  index_map->clear();
  std::vector<bool> is_processed(appearances.size(), false);
  int object_index = 0;
  for (size_t i = 0; i < appearances.size(); ++i) {
    // An appearance already placed in an earlier group is skipped. Example: group ids {5, 7, 5}
    // give object 0 = appearances {0, 2} and object 1 = {1}.
    if (is_processed[i]) continue;
    std::vector<int>& members = (*index_map)[object_index];
    members.push_back(i);
    for (size_t index = i + 1; index < appearances.size(); ++index) {
      if (group_id[index] != group_id[i]) continue;
      // Groups are opened at their first appearance, so a later member cannot have been placed
      // yet; this check guards that.
      RET_CHECK(!is_processed[index]);
      // Every member of a group must carry the same object id. The overload's default empty ids
      // always agree.
      RET_CHECK(entry_info[i].object_id == entry_info[index].object_id);
      members.push_back(index);
    }
    // Only the group's first appearance is checked, since its first detection sets the object's
    // class.
    RET_CHECK(!appearances[i].detections().empty())
        << "Appearance " << i << " has no detection.";
    ObjectInstance object;
    object.set_object_id(entry_info[i].object_id);
    object.set_object_class(GetObjectClass(appearances[i].detections(0)));
    for (int m : members) {
      // Members are added in ascending index order, so the object's k-th discovered exemplar is
      // the k-th index listed in `index_map`.
      RETURN_IF_ERROR(
          AddDiscoveredExemplar(appearances[m], entry_info[m], &object));
      is_processed[m] = true;
    }
    object_instances->push_back(std::move(object));
    ++object_index;
  }
  return absl::OkStatus();
}

absl::Status AppearancesToObjectInstances(
    const std::vector<Appearance>& appearances, const std::vector<int>& group_id,
    std::vector<ObjectInstance>* object_instances,
    std::map<int, std::vector<int>>* index_map) {
  // Default EntryInfo values give entry id -1 and empty object and node ids.
  return AppearancesToObjectInstances(
      appearances, std::vector<EntryInfo>(appearances.size()), group_id,
      object_instances, index_map);
}

absl::Status ValidateCollectionMatching(double neutral_exemplar_similarity,
                                        double similarity_increase_limit) {
  // Matching uses neutral + f x limit with f = exp(-steepness x gap) in [0, 1], which lies between
  // `neutral_exemplar_similarity` and `raised`. If both ends lie inside (0, 1), so does every
  // value in between. Example: 0.6 with limit 0.3 reaches 0.9 and passes; with limit 0.5 it
  // reaches 1.1 and fails.
  const double raised = neutral_exemplar_similarity + similarity_increase_limit;
  const auto inside = [](double neutral) { return neutral > 0 && neutral < 1; };
  if (inside(neutral_exemplar_similarity) && inside(raised)) {
    return absl::OkStatus();
  }
  return absl::InvalidArgumentError(absl::StrCat(
      "neutral_exemplar_similarity ", neutral_exemplar_similarity,
      " must lie in (0, 1), and so must it plus similarity_increase_limit ",
      similarity_increase_limit, " (", raised,
      "): the limit must lie between -neutral_exemplar_similarity and "
      "1 - neutral_exemplar_similarity"));
}

absl::Status ObjectCollectionMatching(const ObjectCollection& collection,
                                      const Appearance& appearance,
                                      double neutral_exemplar_similarity,
                                      double similarity_increase_limit,
                                      int64_t timestamp,
                                      std::vector<double>* scores) {
  CHECK(scores != nullptr);
  scores->clear();
  const int n = collection.entries_size();
  // With no entries, the appearance is wholly unidentified and gets a single score of 1.0.
  if (n == 0) {
    scores->push_back(1.0);
    return absl::OkStatus();
  }
  scores->assign(n + 1, 0.0);
  // The reference is taken after `assign` sizes the vector, and nothing resizes the vector later,
  // so it stays valid. It starts at the largest double so the first min replaces it.
  double& unidentified = (*scores)[n];
  unidentified = GetDoubleMax();
  Signature query;
  // Without a face signature, no raw scores are computed and every entry gets the neutral score.
  const bool has_query = GetQuerySignature(appearance, &query);
  std::vector<double> raw;
  for (int c = 0; c < n; ++c) {
    const ObjectCollection::Entry& entry = collection.entries(c);
    raw.clear();
    if (has_query) {
      QUILLON_RETURN_IF_ERROR(GetRawExemplarScores(
          entry.object_instance().exemplars(), query, &raw));
    }
    double score = GetNeutralExemplarScore();
    if (!raw.empty()) {
      double neutral = neutral_exemplar_similarity;
      // A negative timestamp turns off the time-dependent rise.
      if (timestamp >= 0) {
        // The difference is divided by 1e6 to fit the header's per-second steepness. An entry that
        // was never updated gets the largest gap, which makes the exponential vanish and leaves
        // the neutral similarity as configured.
        const double time_gap =
            entry.has_last_updated_timestamp()
                ? (timestamp - entry.last_updated_timestamp()) / 1e6
                : GetDoubleMax();
        // A query timestamp earlier than the entry's last update yields INTERNAL.
        RET_CHECK(time_gap >= 0);
        // Recently updated entries get a higher neutral similarity, so the same raw similarity
        // scores lower for them. Example: a gap of 0 adds the full limit, while a gap of 10000 s
        // adds about 0.37 x limit.
        neutral += std::exp(-GetNeutralSimilarityIncreaseSteepness() * time_gap) *
                   similarity_increase_limit;
      }
      // Checked per entry because the rise depends on each entry's gap. The log below must be
      // negative and nonzero.
      if (!(neutral > 0 && neutral < 1)) {
        return absl::InvalidArgumentError(absl::StrCat(
            "The neutral exemplar similarity must lie in (0, 1), got ",
            neutral, "."));
      }
      // An undetermined (-1) similarity counts as none.
      const double mean = std::clamp(MeanOfBestScores(raw), 0.0, 1.0);
      // The exponent ln 0.5 / ln neutral is positive for neutral in (0, 1), and it maps mean ==
      // neutral to exactly 0.5. Example: neutral 0.6 gives an exponent of about 1.357, so mean 0.8
      // scores about 0.74 and mean 0 scores 0.
      score = std::pow(mean, std::log(0.5) / std::log(neutral));
    }
    (*scores)[c] = score;
    // Example: entry scores 0.74 and 0.3 give an unidentified score of min(0.26, 0.7) = 0.26.
    unidentified = std::min(unidentified, 1 - score);
  }
  return absl::OkStatus();
}

absl::Status UpdateCollectionMeanEmbeddingConfidence(
    const ObjectCollection& collection, const ObjectIdentityExemplar& exemplar,
    const CandidateExemplarInfo& info,
    EmbeddingConfidence::ConfidenceSourceType source_type,
    double* mean_embedding_confidence) {
  CHECK(mean_embedding_confidence != nullptr);
  // m x n is the collection's total confidence, because the stored mean is that total divided by
  // the entry count. The collection is only read, so its stored mean and entry sums must already
  // be current.
  const double n = collection.entries_size();
  const double q = AppearanceConfidence(exemplar, source_type);
  const double m = collection.mean_embedding_confidence();
  // A new entry adds q and raises the count by one. Example: m 0.5, n 4 and q 1 give (2 + 1) / 5 =
  // 0.6.
  if (info.is_new_entry) {
    *mean_embedding_confidence = (m * n + q) / (n + 1);
    return absl::OkStatus();
  }
  // In the remaining cases, entry_id must name an existing entry. This also rules out n = 0 before
  // the divisions by n below.
  RET_CHECK(info.entry_id >= 0 && info.entry_id < collection.entries_size());
  const ObjectCollection::Entry& entry = collection.entries(info.entry_id);
  // Replacing an empty entry swaps its whole confidence sum for q, and the count stays n.
  if (info.replaces_empty_entry) {
    *mean_embedding_confidence =
        (m * n - entry.embedding_confidence_sum() + q) / n;
    return absl::OkStatus();
  }
  const ExemplarList& list = ExemplarListOf(entry.object_instance().exemplars(),
                                            info.is_gallery_exemplar);
  double d = q;
  // A valid index means the exemplar replaces the one there, so that one's confidence is
  // subtracted. Any other index treats the exemplar as an addition to the entry.
  if (info.exemplar_index >= 0 && info.exemplar_index < list.size()) {
    d -= AppearanceConfidence(list[info.exemplar_index], source_type);
  }
  *mean_embedding_confidence = (m * n + d) / n;
  return absl::OkStatus();
}

absl::Status ComputeCollectionQualityScore(
    double value_score_weight,
    EmbeddingConfidence::ConfidenceSourceType source_type,
    ObjectCollection* collection) {
  // Values every exemplar of every entry.
  return ScoreCollection(value_score_weight, source_type,
                         ValueEntryByAllExemplars, collection);
}

absl::Status InitializeQualityScore(
    double value_score_weight,
    EmbeddingConfidence::ConfidenceSourceType source_type,
    ObjectCollection* collection) {
  // Values only each entry's first gallery exemplar.
  return ScoreCollection(value_score_weight, source_type,
                         ValueEntryByFirstGalleryExemplar, collection);
}

absl::Status ComputeMeanEmbeddingConfidence(
    EmbeddingConfidence::ConfidenceSourceType source_type,
    ObjectCollection* collection) {
  CHECK(collection != nullptr);
  double total = 0;
  // Each entry's sum counts gallery and discovered exemplars alike. The mean is taken over
  // entries, so an entry's weight in it grows with its exemplar count.
  for (ObjectCollection::Entry& entry : *collection->mutable_entries()) {
    const ObjectExemplars& exemplars = entry.object_instance().exemplars();
    double sum = 0;
    for (const ObjectIdentityExemplar& e : exemplars.gallery_objects()) {
      sum += AppearanceConfidence(e, source_type);
    }
    for (const ObjectIdentityExemplar& e : exemplars.discovered_objects()) {
      sum += AppearanceConfidence(e, source_type);
    }
    entry.set_embedding_confidence_sum(sum);
    total += sum;
  }
  collection->set_mean_embedding_confidence(
      collection->entries().empty() ? 0.0 : total / collection->entries_size());
  return absl::OkStatus();
}

absl::Status GetMaxObjectIdInterpretedAsInt(const ObjectCollection& collection,
                                            int64_t* max_id) {
  CHECK(max_id != nullptr);
  for (const ObjectCollection::Entry& entry : collection.entries()) {
    int64_t id = 0;
    // The first id that is not a decimal int64 stops with INTERNAL, after earlier entries have
    // already raised `max_id`. An empty collection leaves `max_id` unchanged.
    RET_CHECK(absl::SimpleAtoi(entry.object_instance().object_id(), &id));
    *max_id = std::max(*max_id, id);
  }
  return absl::OkStatus();
}

absl::Status ConvertObjectToHuman(const Object& object, Human* human) {
  CHECK(human != nullptr);
  RET_CHECK(object.object_class() == Object::HUMAN);
  int human_id = 0;
  // Human ids are int, so an object id that overflows an int also fails here.
  RET_CHECK(absl::SimpleAtoi(object.object_id(), &human_id));
  human->set_human_id(human_id);
  // `human` is not cleared, so the duplicate and exemplar lists below are appended to whatever it
  // already holds.
  if (object.has_last_seen_timestamp()) {
    human->set_last_seen_timestamp(object.last_seen_timestamp());
  }
  *human->mutable_associated_track_ids() = object.associated_track_ids();
  if (object.has_attributes()) {
    const Object::Attributes& attributes = object.attributes();
    if (attributes.has_name()) {
      human->mutable_identity()->set_name(attributes.name());
    }
    human->mutable_human_attributes()->set_last_updated_timestamp(
        attributes.last_updated_timestamp());
    // The attribute and enrollment enums are cast by number, so each human and object enum pair
    // must have corresponding values.
    human->mutable_human_attributes()->set_specified_by(
        static_cast<Human::Attributes::SpecifiedBy>(attributes.specified_by()));
  }
  for (const ObjectAssociation& association : object.duplicate_object()) {
    int associated_id = 0;
    RET_CHECK(absl::SimpleAtoi(association.object_id(), &associated_id));
    HumanAssociation* duplicate = human->add_duplicate_humans();
    duplicate->set_human_id(associated_id);
    duplicate->set_association_score(association.association_score());
  }
  if (object.has_enrollment_status()) {
    human->set_enrollment_status(static_cast<IdentityExemplar::EnrollmentStatus>(
        object.enrollment_status()));
  }

  const ObjectExemplars& exemplars = object.exemplars();
  Exemplars* out = human->mutable_exemplars();
  for (const ObjectIdentityExemplar& e : exemplars.gallery_objects()) {
    IdentityExemplar* face = out->add_gallery_enrolled_faces();
    *face = HumanExemplar(
        e, IdentityExemplar::GALLERY_ENROLLED,
        GetFirstDetectionOfType(e.appearance(), Detection::kFaceDetection));
    // Set unconditionally after HumanExemplar, so gallery faces always carry a quality and value
    // score, with defaults when unset.
    face->set_quality(e.quality());
    face->set_value_score(e.value_score());
  }
  for (const ObjectIdentityExemplar& e : exemplars.discovered_objects()) {
    const Appearance& appearance = e.appearance();
    const int anchor = appearance.anchor_detection_index();
    // Exemplars with an out-of-range anchor are dropped, as are those whose anchor is neither a
    // face nor a person.
    if (anchor < 0 || anchor >= appearance.detections_size()) continue;
    const Detection& anchor_detection = appearance.detections(anchor);
    // A face anchor yields one discovered face holding the appearance's last face. A person anchor
    // yields a person and a hallucinated face appended together, so both lists stay equal in
    // length and index-aligned, as ConvertHumanToObject requires. The face record has no detection
    // when the appearance has no face.
    if (anchor_detection.has_face_detection()) {
      *out->add_discovered_faces() =
          HumanExemplar(e, IdentityExemplar::DISCOVERED, LastFace(appearance));
    } else if (anchor_detection.has_person_detection()) {
      *out->add_discovered_persons() = HumanExemplar(
          e, IdentityExemplar::DISCOVERED,
          GetFirstDetectionOfType(appearance, Detection::kPersonDetection));
      *out->add_discovered_hallucinated_faces() = HumanExemplar(
          e, IdentityExemplar::DISCOVERED,
          GetFirstDetectionOfType(appearance, Detection::kFaceDetection));
    }
  }
  // Only the first mean embedding that has a face signature is copied, together with the iconic
  // index at the same position when there is one.
  for (int m = 0; m < exemplars.mean_embedding_size(); ++m) {
    if (!exemplars.mean_embedding(m).has_face_signature()) continue;
    *out->mutable_mean_face_embedding() =
        exemplars.mean_embedding(m).face_signature();
    if (m < exemplars.iconic_exemplar_indices_size()) {
      out->set_iconic_face_index(exemplars.iconic_exemplar_indices(m));
    }
    break;
  }
  return absl::OkStatus();
}

absl::Status ConvertHumanToObject(const Human& human, Object* object) {
  CHECK(object != nullptr);
  const Exemplars& exemplars = human.exemplars();
  // Checked before anything is written, so a rejected human leaves `object` unchanged. Surplus
  // hallucinated faces are ignored.
  if (exemplars.discovered_hallucinated_faces_size() <
      exemplars.discovered_persons_size()) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Human ", human.human_id(), " has ",
        exemplars.discovered_persons_size(), " discovered persons but only ",
        exemplars.discovered_hallucinated_faces_size(),
        " hallucinated faces."));
  }
  object->set_object_class(Object::HUMAN);
  // Ids become decimal strings, which ConvertObjectToHuman and GetMaxObjectIdInterpretedAsInt
  // parse back.
  object->set_object_id(absl::StrCat(human.human_id()));
  if (human.has_last_seen_timestamp()) {
    object->set_last_seen_timestamp(human.last_seen_timestamp());
  }
  *object->mutable_associated_track_ids() = human.associated_track_ids();
  if (human.identity().has_name()) {
    object->mutable_attributes()->set_name(human.identity().name());
  }
  if (human.has_human_attributes()) {
    object->mutable_attributes()->set_last_updated_timestamp(
        human.human_attributes().last_updated_timestamp());
    object->mutable_attributes()->set_specified_by(
        static_cast<Object::Attributes::SpecifiedBy>(
            human.human_attributes().specified_by()));
  }
  for (const HumanAssociation& duplicate : human.duplicate_humans()) {
    ObjectAssociation* association = object->add_duplicate_object();
    association->set_object_id(absl::StrCat(duplicate.human_id()));
    association->set_association_score(duplicate.association_score());
  }
  if (human.has_enrollment_status()) {
    object->set_enrollment_status(
        static_cast<ObjectIdentityExemplar::ObjectEnrollmentStatus>(
            human.enrollment_status()));
  }
  // `object` is not cleared, so these exemplar lists are appended to.
  ObjectExemplars* out = object->mutable_exemplars();
  for (const IdentityExemplar& face : exemplars.gallery_enrolled_faces()) {
    *out->add_gallery_objects() = ObjectExemplar(
        face, ObjectIdentityExemplar::GALLERY_ENROLLED, {&face.detection()});
  }
  for (const IdentityExemplar& face : exemplars.discovered_faces()) {
    *out->add_discovered_objects() = ObjectExemplar(
        face, ObjectIdentityExemplar::DISCOVERED, {&face.detection()});
  }
  for (int i = 0; i < exemplars.discovered_persons_size(); ++i) {
    const IdentityExemplar& person = exemplars.discovered_persons(i);
    ObjectIdentityExemplar* exemplar = out->add_discovered_objects();
    *exemplar = ObjectExemplar(
        person, ObjectIdentityExemplar::DISCOVERED,
        {&person.detection(),
         &exemplars.discovered_hallucinated_faces(i).detection()});
    // The person detection comes first in the appearance, so anchor 0 points at it and
    // ConvertObjectToHuman reads the exemplar back as a discovered person.
    exemplar->mutable_appearance()->set_anchor_detection_index(0);
  }
  if (exemplars.has_mean_face_embedding()) {
    *out->add_mean_embedding()->mutable_face_signature() =
        exemplars.mean_face_embedding();
  }
  // Added even without a mean embedding, but ConvertObjectToHuman reads an iconic index only when
  // it is paired with a mean embedding that has a face signature.
  if (exemplars.has_iconic_face_index()) {
    out->add_iconic_exemplar_indices(exemplars.iconic_face_index());
  }
  return absl::OkStatus();
}

}  // namespace quillon
