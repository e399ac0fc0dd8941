/*
 * Keeps the exemplar record of a track up to date and scores records, detections and signatures
 * against each other. A detection offered to UpdateExemplars may first replace the iconic face or
 * person when its score is higher. If it then passes the identity gate, it goes into a bounded
 * list by reservoir sampling or best-quality replacement, with the per-list seen counters stored
 * back in the record. The compare functions score every cross pair of entries, reduce each list
 * pair with IntraScore and average those results. Signature scores map the squared distance d of
 * unit vectors to 1 - d/4, so identical gives 1 and opposite gives 0.
 */
#include "research/quillon/framework/util/exemplar_utils.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <functional>

#include "base/logging.h"
#include "research/quillon/framework/util/quillon_error.h"
#include "research/quillon/util/detection_utils.h"
#include "util/task/status_macros.h"

namespace quillon {
namespace {

using ExemplarList = google::protobuf::RepeatedPtrField<IdentityExemplar>;

// Used when a face signature neither states its header size nor has the headerless converter
// version.
constexpr int kDefaultTemplateHeaderSize = 20;
// Face signatures are always decoded as int8 components here, whatever compression they declare.
constexpr FaceSignature::CompressionMethod kDefaultCompressionMethod =
    FaceSignature::BYTE;

// Squared distance of two unit vectors stored as int8 components of about
// 128 times their values, floored at 0.
float QuantizedSquaredDistance(const char* a, const char* b, size_t size) {
  // With components near 128 times unit values, dot/16384 approximates the cosine, and 2 - 2cos is
  // the squared distance. For example, identical vectors whose squares sum to 16384 give dot 16384
  // and distance 0.
  int64_t dot = 0;
  for (size_t i = 0; i < size; ++i) {
    dot += static_cast<int8_t>(a[i]) * static_cast<int8_t>(b[i]);
  }
  const float distance =
      2.0f + static_cast<float>(dot) * 2.0f * (-1.0f / 16384.0f);
  // Quantization can push the dot product past 16384. The floor keeps the distance from going
  // negative, so similarities derived from it do not exceed 1.
  return std::max(0.0f, distance);
}

void CountSeen(int32_t* count) {
  // Saturates instead of overflowing, so after 2^31-1 offers the reservoir range stops growing.
  if (*count < std::numeric_limits<int32_t>::max()) ++*count;
}

// Adds `candidate` to `list` of capacity `capacity` (negative: unbounded),
// `seen` being the number of candidates offered so far, this one included.
void UpdateExemplar(const IdentityExemplar& candidate, int capacity, int seen,
                    ExemplarSelectionParams::SelectionMethod method,
                    absl::BitGen* gen, ExemplarList* list) {
  CHECK(gen != nullptr);
  CHECK(list != nullptr);
  // A negative capacity is never full, so every candidate is appended.
  const bool full = capacity >= 0 && list->size() >= capacity;
  switch (method) {
    case ExemplarSelectionParams::RANDOM: {
      if (!full) {
        *list->Add() = candidate;
        return;
      }
      // Reservoir sampling: k is uniform in [0, seen), so the newcomer is kept with probability
      // capacity/seen. With capacity 3 and seen 10, it replaces a random slot 3 times in 10.
      const int k = absl::Uniform<int>(*gen, 0, seen);
      if (k < capacity) *list->Mutable(k) = candidate;
      return;
    }
    case ExemplarSelectionParams::BEST: {
      if (!full) {
        *list->Add() = candidate;
        return;
      }
      // Guards the min_element below, which would dereference end() on an empty list.
      if (capacity == 0) return;
      auto lowest = std::min_element(
          list->begin(), list->end(),
          [](const IdentityExemplar& x, const IdentityExemplar& y) {
            return x.quality() < y.quality();
          });
      // Strictly higher only, so on a tie the older exemplar stays.
      if (candidate.quality() > lowest->quality()) *lowest = candidate;
      return;
    }
    default:
      // Any other selection method adds nothing to the list.
      return;
  }
}

double IntraScore(const std::vector<double>& values,
                  const ExemplarComparisonParams& params) {
  // Any intra method other than weighted_average scores every list pair as 0.0.
  return params.intra_scoring_method().weighted_average()
             ? ComputeWeightedSingleScoreFromVector(values)
             : 0.0;
}

// MatchFaces over every pair of the two lists (`a` outer); the successes.
std::vector<double> MatchFaceLists(const ExemplarList& a,
                                   const ExemplarList& b) {
  std::vector<double> scores;
  for (const IdentityExemplar& x : a) {
    for (const IdentityExemplar& y : b) {
      absl::StatusOr<double> score = MatchFaces(x.detection().face_detection(),
                                                y.detection().face_detection());
      // Failed matches, such as faces without signatures or with empty ones, are skipped. The
      // result is empty when no pair matched.
      if (score.ok()) scores.push_back(*score);
    }
  }
  return scores;
}

absl::StatusOr<double> CompareGalleryToDiscoveredFaces(
    const Exemplars& g, const Exemplars& d,
    const ExemplarComparisonParams& params) {
  const std::vector<double> scores =
      MatchFaceLists(g.gallery_enrolled_faces(), d.discovered_faces());
  // Lets the caller tell "nothing comparable" apart from a real score.
  if (scores.empty()) {
    return absl::InternalError("Exemplars could not be compared.");
  }
  return IntraScore(scores, params);
}

absl::StatusOr<double> CompareIdentityExemplars(const IdentityExemplar& x,
                                                const IdentityExemplar& y) {
  const Detection& a = x.detection();
  const Detection& b = y.detection();
  if (a.detection_case() != b.detection_case()) {
    return absl::InvalidArgumentError("Exemplars are not of the same type.");
  }
  switch (a.detection_case()) {
    case Detection::kFaceDetection: {
      absl::StatusOr<double> status_or_score =
          MatchFaces(a.face_detection(), b.face_detection());
      // A failed face match becomes a failed-check status rather than the match's own error.
      RET_CHECK(status_or_score.status().ok());
      return *status_or_score;
    }
    case Detection::kPersonDetection:
      // Never fails; a shorter second signature yields -1, which is returned as a score.
      return static_cast<double>(PersonEmbeddingSimilarity(
          a.person_detection().signature().value(),
          b.person_detection().signature().value()));
    case Detection::kGestureDetection:
      return absl::InvalidArgumentError(
          "Gestures don't have identity exemplars.");
    case Detection::kGeneralDetection:
      return absl::InvalidArgumentError(
          "General detections do not yet have identity exemplars.");
    case Detection::kBodyPartDetection:
      return absl::InvalidArgumentError(
          "Body parts don't have identity exemplars.");
    case Detection::kAnimalDetection:
      return absl::InvalidArgumentError(
          "Animal detections do not yet have identity exemplars.");
    case Detection::DETECTION_NOT_SET:
      break;
  }
  return absl::InvalidArgumentError("Unknown detection type.");
}

int TemplateHeaderSize(const FaceSignature& signature) {
  if (signature.has_template_header_size()) {
    return signature.template_header_size();
  }
  // An explicit header size wins. Otherwise this converter version has no header and all others
  // assume 20 bytes.
  return signature.converter_version() == FaceSignature::FACENET_MOBILE_V1_8BITS
             ? 0
             : kDefaultTemplateHeaderSize;
}

}  // namespace

void UpdateExemplars(const Appearance& appearance, bool gallery,
                     const ExemplarSelectionParams& params, absl::BitGen* gen,
                     Exemplars* exemplars) {
  for (const Detection& detection : appearance.detections()) {
    UpdateExemplars(detection, gallery, params, gen, exemplars);
  }
}

void UpdateExemplars(const Detection& detection, bool gallery,
                     const ExemplarSelectionParams& params, absl::BitGen* gen,
                     Exemplars* exemplars) {
  const DetectionSelectionParams& gates = params.detection_selection_params();

  // Calling mutable_ marks the iconic face as present in the record even when this detection
  // stores nothing in it.
  IconicExemplar* iconic_face = exemplars->mutable_iconic_face();
  if (detection.has_face_detection()) {
    const FaceDetection& face = detection.face_detection();
    // A face qualifies only if it carries a quality score or a confidence, and the comparison
    // value prefers the quality score.
    const bool candidate =
        face.has_quality_score() || face.has_detection_confidence();
    const double value = face.has_quality_score() ? face.quality_score()
                                                  : face.detection_confidence();
    // The strict > keeps the earlier iconic face when the values are equal.
    if (candidate && DoesDetectionPassAppearanceQuality(detection, gates) &&
        value > iconic_face->quality()) {
      *iconic_face->mutable_detection() = detection;
      iconic_face->set_quality(face.quality_score());
    }
  }

  IconicExemplar* iconic_person = exemplars->mutable_iconic_person();
  if (detection.has_person_detection() &&
      DoesDetectionPassAppearanceQuality(detection, gates) &&
      detection.person_detection().detection_confidence() >
          iconic_person->quality()) {
    *iconic_person->mutable_detection() = detection;
    iconic_person->set_quality(
        detection.person_detection().detection_confidence());
  }

  // Iconic updates happen before this gate, so a detection can become iconic without entering any
  // exemplar list.
  if (!DoesDetectionPassIdentityQuality(detection, gates)) return;

  IdentityExemplar candidate;
  candidate.set_enrollment_status(gallery ? IdentityExemplar::GALLERY_ENROLLED
                                          : IdentityExemplar::DISCOVERED);
  *candidate.mutable_detection() = detection;
  candidate.set_quality(GetDetectionIdentityQuality(detection));

  // The gallery flag only selects the list for faces. Persons always go to the discovered list,
  // with the enrollment status set above.
  switch (detection.detection_case()) {
    case Detection::kFaceDetection:
      if (gallery) {
        int32_t seen = exemplars->num_gallery_face_exemplars_seen();
        // The counter is stored back before the offer, so seen includes this candidate and is at
        // least 1 for the reservoir draw.
        CountSeen(&seen);
        exemplars->set_num_gallery_face_exemplars_seen(seen);
        UpdateExemplar(candidate, params.max_gallery_faces(), seen,
                       params.selection_method(), gen,
                       exemplars->mutable_gallery_enrolled_faces());
      } else {
        int32_t seen = exemplars->num_discovered_face_exemplars_seen();
        CountSeen(&seen);
        exemplars->set_num_discovered_face_exemplars_seen(seen);
        UpdateExemplar(candidate, params.max_discovered_faces(), seen,
                       params.selection_method(), gen,
                       exemplars->mutable_discovered_faces());
      }
      return;
    case Detection::kPersonDetection: {
      int32_t seen = exemplars->num_discovered_person_exemplars_seen();
      CountSeen(&seen);
      exemplars->set_num_discovered_person_exemplars_seen(seen);
      UpdateExemplar(candidate, params.max_discovered_persons(), seen,
                     params.selection_method(), gen,
                     exemplars->mutable_discovered_persons());
      return;
    }
    // Other detection kinds are logged and dropped, and no counter changes.
    case Detection::kGestureDetection:
      LOG(WARNING) << "Gestures don't have exemplars.";
      return;
    case Detection::kGeneralDetection:
      LOG(WARNING) << "General detections don't have exemplars.";
      return;
    case Detection::kBodyPartDetection:
      LOG(WARNING) << "Body parts don't have exemplars.";
      return;
    case Detection::kAnimalDetection:
      LOG(WARNING) << "Animal detections don't have exemplars.";
      return;
    case Detection::DETECTION_NOT_SET:
      return;
  }
}

absl::StatusOr<double> CompareExemplars(
    const Exemplars& a, const Exemplars& b,
    const ExemplarComparisonParams& params) {
  // Holds one score per list pair that could be compared; these are averaged at the end.
  std::vector<double> pair_scores;
  if (params.use_discovered_faces() && !a.discovered_faces().empty() &&
      !b.discovered_faces().empty()) {
    const std::vector<double> scores =
        MatchFaceLists(a.discovered_faces(), b.discovered_faces());
    // Discovered faces count only if at least one face pair matched.
    if (!scores.empty()) pair_scores.push_back(IntraScore(scores, params));
  }
  if (params.use_discovered_persons() && !a.discovered_persons().empty() &&
      !b.discovered_persons().empty()) {
    std::vector<double> scores;
    for (const IdentityExemplar& x : a.discovered_persons()) {
      for (const IdentityExemplar& y : b.discovered_persons()) {
        scores.push_back(PersonEmbeddingSimilarity(
            x.detection().person_detection().signature().value(),
            y.detection().person_detection().signature().value()));
      }
    }
    // Person similarity never fails, so whenever both lists are non-empty this pair counts, -1
    // scores included.
    pair_scores.push_back(IntraScore(scores, params));
  }
  if (params.use_gallery_faces()) {
    // Gallery faces on one side are matched against discovered faces on the other, in both
    // directions, and then gallery against gallery.
    if (!a.gallery_enrolled_faces().empty() && !b.discovered_faces().empty()) {
      absl::StatusOr<double> score =
          CompareGalleryToDiscoveredFaces(a, b, params);
      if (score.ok()) pair_scores.push_back(*score);
    }
    if (!a.discovered_faces().empty() && !b.gallery_enrolled_faces().empty()) {
      absl::StatusOr<double> score =
          CompareGalleryToDiscoveredFaces(b, a, params);
      if (score.ok()) pair_scores.push_back(*score);
    }
    if (!a.gallery_enrolled_faces().empty() &&
        !b.gallery_enrolled_faces().empty()) {
      const std::vector<double> scores =
          MatchFaceLists(a.gallery_enrolled_faces(), b.gallery_enrolled_faces());
      if (!scores.empty()) pair_scores.push_back(IntraScore(scores, params));
    }
  }
  if (pair_scores.empty()) {
    return absl::InternalError("Exemplars could not be compared.");
  }
  // Once anything compared, an inter method other than simple_average gives 0.0.
  if (!params.inter_scoring_method().simple_average()) return 0.0;
  double sum = 0;
  for (double score : pair_scores) sum += score;
  // For example, pair scores 0.8 and 0.6 give 0.7.
  return sum / pair_scores.size();
}

absl::StatusOr<double> CompareDetectionToExemplars(
    const Detection& detection, const Exemplars& exemplars,
    const ExemplarComparisonParams& params) {
  // Wraps the detection so the exemplar-to-exemplar comparison can be reused.
  IdentityExemplar wrapper;
  *wrapper.mutable_detection() = detection;
  wrapper.set_quality(GetDetectionIdentityQuality(detection));
  std::vector<double> scores;
  const auto compare_with = [&](const ExemplarList& list) {
    for (const IdentityExemplar& exemplar : list) {
      absl::StatusOr<double> score = CompareIdentityExemplars(wrapper, exemplar);
      // Exemplars of another detection kind fail the type check and are dropped, so only lists of
      // the detection's own kind contribute.
      if (score.ok()) scores.push_back(*score);
    }
  };
  if (params.use_gallery_faces()) compare_with(exemplars.gallery_enrolled_faces());
  if (params.use_discovered_faces()) compare_with(exemplars.discovered_faces());
  if (params.use_discovered_persons()) {
    compare_with(exemplars.discovered_persons());
  }
  if (scores.empty()) {
    return absl::InternalError("Exemplars could not be compared.");
  }
  return IntraScore(scores, params);
}

absl::Status MatchFaceSignatures(const FaceSignature& a, const FaceSignature& b,
                                 double* similarity) {
  CHECK(similarity != nullptr);
  const int header_a = TemplateHeaderSize(a);
  const int header_b = TemplateHeaderSize(b);
  // Differing headers report -1 with OK status, so callers count -1 as a real score.
  if (header_a != header_b) {
    LOG(ERROR) << "Quillon Logs: template_header_size: " << header_a
               << ", template_B_header_size: " << header_b;
    LOG(ERROR) << "signature size: " << a.signature().size()
               << ", signature B size: " << b.signature().size();
    *similarity = -1;
    return absl::OkStatus();
  }
  // The signatures are always decoded as int8 components after the first signature's header,
  // whatever compression they declare.
  if (!a.signature().empty() && !b.signature().empty()) {
    *similarity = ComputeCompressedEmbeddingSimilarity(
        a.signature(), b.signature(), kDefaultCompressionMethod, header_a);
    return absl::OkStatus();
  }
  LOG(ERROR)
      << "Quillon Logs: signature is empty but ComputeEmbeddingSimilarity was "
         "called.";
  return absl::InvalidArgumentError(
      "Embeddings are empty, but ComputeEmbeddingSimilarity was called.");
}

absl::StatusOr<double> MatchFaces(const FaceDetection& a,
                                  const FaceDetection& b) {
  if (!a.has_signature() || !b.has_signature()) {
    return absl::InvalidArgumentError("Faces do not have embeddings.");
  }
  // Overwritten by MatchFaceSignatures on every OK path.
  double similarity = 0;
  QUILLON_RETURN_IF_ERROR(
      MatchFaceSignatures(a.signature(), b.signature(), &similarity));
  return similarity;
}

double ComputeCompressedEmbeddingSimilarity(
    const std::string& a, const std::string& b,
    FaceSignature::CompressionMethod method, int header_size) {
  // A negative header would read before the bytes.
  if (a.size() != b.size() || header_size < 0 ||
      static_cast<int64_t>(a.size()) - header_size <= 0) {
    // For example, 148-byte signatures with a 20-byte header leave 128 components, while a 20-byte
    // signature leaves none and returns -1.
    return -1;
  }
  const size_t size = a.size() - header_size;
  const char* data_a = a.data() + header_size;
  const char* data_b = b.data() + header_size;
  switch (method) {
    case FaceSignature::BYTE:
      // 1 - d/4 maps d in [0, 4] onto [1, 0].
      return 1.0 - 0.25 * QuantizedSquaredDistance(data_a, data_b, size);
    case FaceSignature::NONE: {
      float sum = 0;
      // Trailing bytes that do not form a whole float are ignored. memcpy avoids unaligned float
      // reads.
      for (size_t i = 0; i + sizeof(float) <= size; i += sizeof(float)) {
        float x;
        float y;
        std::memcpy(&x, data_a + i, sizeof(float));
        std::memcpy(&y, data_b + i, sizeof(float));
        sum += (x - y) * (x - y);
      }
      return 1.0 - 0.25 * sum;
    }
    default:
      // Unknown methods score 0, which is distinct from the -1 for unusable lengths.
      return 0;
  }
}

double ComputeEmbeddingSimilarity(const std::string& a, const std::string& b) {
  return ComputeCompressedEmbeddingSimilarity(a, b, FaceSignature::BYTE,
                                              kDefaultTemplateHeaderSize);
}

double ComputeWeightedSingleScoreFromVector(const std::vector<double>& values) {
  if (values.empty()) return 0;
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end(), std::greater<double>());
  // k rounds sqrt(n) to the nearest whole number and never exceeds n for n ≥ 1. For example, 10
  // values give sqrt 3.16, so k = 3 and the top 3 are averaged, while 1 value gives k = 1.
  const int k = static_cast<int>(
      std::sqrt(static_cast<float>(sorted.size())) + 0.5f);
  double sum = 0;
  for (int i = 0; i < k; ++i) sum += sorted[i];
  return sum / k;
}

absl::StatusOr<double> ComputeVintrelSimilarity(const Vintrel& vintrel_a,
                                                const Vintrel& vintrel_b) {
  // Failed RET_CHECKs return an error status rather than aborting.
  RET_CHECK(vintrel_a.version() == vintrel_b.version())
      << "Vintrel embedding versions do not match.";
  RET_CHECK(vintrel_a.embedding_size() == vintrel_b.embedding_size())
      << "Vintrel embedding sizes do not match.";
  float a_norm = 0;
  float b_norm = 0;
  for (float v : vintrel_a.embedding()) a_norm += v * v;
  for (float v : vintrel_b.embedding()) b_norm += v * v;
  RET_CHECK(a_norm > 0.0) << "Vintrel embedding norm == 0.0";
  RET_CHECK(b_norm > 0.0) << "Vintrel embedding norm == 0.0";
  a_norm = std::sqrt(a_norm);
  b_norm = std::sqrt(b_norm);
  double sum = 0;
  for (int k = 0; k < vintrel_a.embedding_size(); ++k) {
    const float d =
        vintrel_a.embedding(k) / a_norm - vintrel_b.embedding(k) / b_norm;
    sum += d * d;
  }
  // Both vectors are normalized, so sum is 2 - 2cos and the result is (1 + cos) / 2.
  return 1.0 - 0.25 * sum;
}

float PersonEmbeddingSimilarity(const std::string& a, const std::string& b) {
  // Reading past the end of a shorter `b` is refused.
  if (b.size() < a.size()) return -1;
  // Only the first a.size() bytes are used, so extra bytes in a longer b are ignored. Unlike face
  // signatures, no header is skipped.
  return 1.0f - 0.25f * QuantizedSquaredDistance(a.data(), b.data(), a.size());
}

}  // namespace quillon
