/*
 * Computes face-signature similarities between detections, exemplars and collection entries, and
 * turns them into value scores, per-exemplar statistics, an entry similarity matrix and clusters.
 * Anonymous helpers gather pointers to the face signatures stored inside entries and fold pairwise
 * MatchFaceSignatures results. kNeverMerge (-DBL_MAX) flows from ComputeEntrySimilarity into
 * ComputeSimilarityMatrix and then into HierarchicalClustering, where it keeps pairs apart.
 * ComputeGallerySimilarityStats writes into the collection and reads rows that earlier entries
 * wrote, so it has to run over entries in index order. The Update* functions scan one row per call
 * so a caller can fold several rows into running maxima.
 */
#include "research/quillon/framework/identify/similarity_utils.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/logging.h"
#include "research/quillon/framework/identify/common_variables.h"
#include "research/quillon/framework/util/exemplar_utils.h"
#include "research/quillon/framework/util/quillon_error.h"
#include "util/task/status_macros.h"

namespace quillon {
namespace {

// Sentinel for a pair that must never be merged; as the lowest double it loses every max
// comparison, and HierarchicalClustering tests for it by exact equality before combining linkages.
constexpr double kNeverMerge = std::numeric_limits<double>::lowest();

// Calls `visit(is_gallery, index, similarity)` for every value of `row`.
void ForEachSimilarity(
    const ObjectSimilarityInfo::EntrySimilarity& row,
    const std::function<void(bool, int, double)>& visit) {
  // Gallery values are visited first, so on ties a gallery slot is seen before any discovered one;
  // `index` restarts at 0 for the discovered list.
  for (int k = 0; k < row.gallery_exemplar_similarities_size(); ++k) {
    visit(true, k, row.gallery_exemplar_similarities(k));
  }
  for (int k = 0; k < row.discovered_exemplar_similarities_size(); ++k) {
    visit(false, k, row.discovered_exemplar_similarities(k));
  }
}

// True only when entry, gallery flag and index all match, so the same position in another entry's
// row is a different slot.
bool IsSlot(const CandidateExemplarInfo& slot, int entry_id, bool is_gallery,
            int index) {
  return slot.entry_id == entry_id && slot.is_gallery_exemplar == is_gallery &&
         slot.exemplar_index == index;
}

// The similarity of the first pair of signed faces of `a` and `b` that can
// be compared; 0 when none can.
double MatchFirstSignedFaces(const ObjectIdentityExemplar& a,
                             const ObjectIdentityExemplar& b) {
  // Pairs are tried in detection order of `a`, then of `b`; the first pair that
  // MatchFaceSignatures accepts decides, and a failing pair is skipped rather than reported.
  for (const Detection& da : a.appearance().detections()) {
    if (!da.face_detection().has_signature()) continue;
    for (const Detection& db : b.appearance().detections()) {
      if (!db.face_detection().has_signature()) continue;
      double similarity = 0;
      if (MatchFaceSignatures(da.face_detection().signature(),
                              db.face_detection().signature(), &similarity)
              .ok()) {
        return similarity;
      }
    }
  }
  // An exemplar with no comparable faces counts as 0 in ComputeGallerySimilarityStats, not as
  // undetermined.
  return 0.0;
}

// The pushed pointers point into `list` itself, so they are usable only while the entry that owns
// the list is alive.
void AppendFaceSignatures(
    const google::protobuf::RepeatedPtrField<ObjectIdentityExemplar>& list,
    std::vector<const FaceSignature*>* signatures) {
  for (const ObjectIdentityExemplar& exemplar : list) {
    for (const Detection& detection : exemplar.appearance().detections()) {
      if (detection.has_face_detection() &&
          detection.face_detection().has_signature()) {
        signatures->push_back(&detection.face_detection().signature());
      }
    }
  }
}

// Face signatures of the gallery exemplars, the discovered exemplars and the
// face mean embeddings of `entry`, in that order.
std::vector<const FaceSignature*> EntrySignatures(
    const ObjectCollection::Entry& entry) {
  const ObjectExemplars& exemplars = entry.object_instance().exemplars();
  std::vector<const FaceSignature*> signatures;
  AppendFaceSignatures(exemplars.gallery_objects(), &signatures);
  AppendFaceSignatures(exemplars.discovered_objects(), &signatures);
  // Mean embeddings without a face signature are skipped, and their face signatures come after
  // every exemplar face.
  for (const Signature& mean : exemplars.mean_embedding()) {
    if (mean.has_face_signature()) signatures.push_back(&mean.face_signature());
  }
  return signatures;
}

// The face signature of the entry's first face mean embedding, or null.
const FaceSignature* EntryCenter(const ObjectCollection::Entry& entry) {
  for (const Signature& mean :
       entry.object_instance().exemplars().mean_embedding()) {
    // The first face mean wins even when later ones exist; means holding no face signature are
    // passed over.
    if (mean.has_face_signature()) return &mean.face_signature();
  }
  return nullptr;
}

absl::Status ComputeCenterSimilarity(const ObjectCollection::Entry& entry_a,
                                     const ObjectCollection::Entry& entry_b,
                                     double* similarity) {
  const FaceSignature* a = EntryCenter(entry_a);
  const FaceSignature* b = EntryCenter(entry_b);
  // A missing center, or one with empty bytes, yields kNeverMerge with OK rather than an error, so
  // such entries stay out of merges; only a failure of MatchFaceSignatures on two non-empty
  // signatures is returned.
  if (a == nullptr || b == nullptr || a->signature().empty() ||
      b->signature().empty()) {
    *similarity = kNeverMerge;
    return absl::OkStatus();
  }
  QUILLON_RETURN_IF_ERROR(MatchFaceSignatures(*a, *b, similarity));
  return absl::OkStatus();
}

}  // namespace

double GetSimilarityScore(const Detection& detection,
                          const Signature& signature) {
  // The same -1 is returned for missing inputs and for a failed match, so callers cannot tell the
  // two apart.
  const double undetermined = GetUndeterminedSimilarity();
  if (!detection.has_face_detection() ||
      !detection.face_detection().has_signature() ||
      !signature.has_face_signature() ||
      !signature.face_signature().has_signature()) {
    return undetermined;
  }
  double similarity = undetermined;
  // The failure status is dropped after logging. Example: a face signature with empty bytes fails
  // the match and yields -1.
  if (!MatchFaceSignatures(detection.face_detection().signature(),
                           signature.face_signature(), &similarity)
           .ok()) {
    VLOG(1) << "Quillon Logs: Could not compute similarity between the input "
               "detection and signature. Please check the embeddings.";
    return undetermined;
  }
  return similarity;
}

absl::StatusOr<double> SimilarityToValueScore(double max_intra_similarity,
                                              double max_inter_similarity) {
  const double undetermined = GetUndeterminedSimilarity();
  // Exact comparison with -1: NaN is never equal to it, so a NaN input is range-checked and fails
  // the first RET_CHECK.
  const bool has_intra = max_intra_similarity != undetermined;
  const bool has_inter = max_inter_similarity != undetermined;
  if (has_intra) {
    RET_CHECK(max_intra_similarity >= 0.0);
    RET_CHECK(max_intra_similarity <= 1.0);
  }
  if (has_inter) {
    RET_CHECK(max_inter_similarity >= 0.0);
    RET_CHECK(max_inter_similarity <= 1.0);
  }
  // Worked example with w = 0.5: intra 0.2 and inter 0.6 give 0.5 × 0.8 + 0.5 × 0.6 = 0.7; with
  // intra undetermined and inter 0.4 only the second term remains, 0.2; with both undetermined the
  // value is 0.
  const double w = GetIntraObjectSimilarityWeight();
  double value = 0.0;
  if (has_intra) value += w * (1.0 - max_intra_similarity);
  if (has_inter) value += (1.0 - w) * max_inter_similarity;
  return value;
}

void UpdateMaxSimilarities(const ObjectSimilarityInfo::EntrySimilarity& row,
                           int entry_id, const CandidateExemplarInfo& excluded,
                           double* max_similarity,
                           CandidateExemplarInfo* max_exemplar_info) {
  CHECK(max_similarity != nullptr);
  CHECK(max_exemplar_info != nullptr);
  // Strict > keeps the first slot that reaches the maximum: gallery before discovered, lower index
  // first. `max_exemplar_info` changes only when the maximum rises, so a caller whose start value
  // is above every value of the row gets its info back untouched.
  ForEachSimilarity(row, [&](bool is_gallery, int index, double similarity) {
    if (IsSlot(excluded, entry_id, is_gallery, index)) return;
    if (similarity > *max_similarity) {
      *max_similarity = similarity;
      max_exemplar_info->entry_id = entry_id;
      max_exemplar_info->is_gallery_exemplar = is_gallery;
      max_exemplar_info->exemplar_index = index;
    }
  });
}

void UpdateSecondMaxSimilarities(
    const ObjectSimilarityInfo::EntrySimilarity& row, int entry_id,
    const CandidateExemplarInfo& slot_a, const CandidateExemplarInfo& slot_b,
    double* second_max_similarity, double* max_similarity_other_entry) {
  CHECK(second_max_similarity != nullptr);
  CHECK(max_similarity_other_entry != nullptr);
  // Decided once per row: every value of a row belongs to `entry_id`, so either the whole row
  // feeds `max_similarity_other_entry` or none of it does.
  const bool other_entry = entry_id != slot_b.entry_id;
  ForEachSimilarity(row, [&](bool is_gallery, int index, double similarity) {
    // Skipping both slots leaves the best value once these two are removed. Example: a row of 0.9,
    // 0.7 (gallery) and 0.8 (discovered) gives 0.7 when gallery 0 and discovered 0 are the two
    // slots.
    if (IsSlot(slot_b, entry_id, is_gallery, index) ||
        IsSlot(slot_a, entry_id, is_gallery, index)) {
      return;
    }
    *second_max_similarity = std::max(*second_max_similarity, similarity);
    if (other_entry) {
      *max_similarity_other_entry =
          std::max(*max_similarity_other_entry, similarity);
    }
  });
}

void SetSimilarityStats(const CandidateExemplarInfo& slot, double similarity,
                        EntrySimilarityStats* stats) {
  CHECK(stats != nullptr);
  // is_enrolled mirrors the slot's gallery flag; the second-max fields of `stats` are left as they
  // were.
  stats->set_max_similarity(similarity);
  stats->set_max_entry_id(slot.entry_id);
  stats->set_is_enrolled(slot.is_gallery_exemplar);
  stats->set_max_exemplar_index(slot.exemplar_index);
}

absl::Status ComputeGallerySimilarityStats(int entry_index,
                                           const ObjectIdentityExemplar& exemplar,
                                           double* max_intra_similarity,
                                           double* max_inter_similarity,
                                           ObjectCollection* collection) {
  CHECK(max_intra_similarity != nullptr);
  CHECK(max_inter_similarity != nullptr);
  CHECK(collection != nullptr);
  const int num_entries = collection->entries_size();
  RET_CHECK(entry_index >= 0 && entry_index < num_entries);
  const std::string& object_id =
      collection->entries(entry_index).object_instance().object_id();
  // The record is keyed by the exemplar's id in the entry's similarity_info map, and operator[]
  // creates it when absent. Clear drops earlier rows so the loop below appends exactly one row per
  // entry, with row v standing for entry v.
  ObjectSimilarityInfo* record =
      (*collection->mutable_entries(entry_index)
            ->mutable_object_instance()
            ->mutable_similarity_info())[exemplar.exemplar_id()]
          .mutable_similarity_info();
  record->Clear();

  int intra_entry = -1;
  int inter_entry = -1;
  // Each entry v is compared only through its first gallery exemplar.
  for (int v = 0; v < num_entries; ++v) {
    const ObjectInstance& instance = collection->entries(v).object_instance();
    RET_CHECK(instance.exemplars().gallery_objects_size() > 0)
        << "Entry " << v << " has no gallery exemplar.";
    const ObjectIdentityExemplar& first = instance.exemplars().gallery_objects(0);
    const auto it = instance.similarity_info().find(first.exemplar_id());
    // Every entry, this one and later ones included, must already hold a record for its first
    // gallery exemplar, even though only the records of earlier entries are read.
    RET_CHECK(it != instance.similarity_info().end())
        << "Entry " << v << " has no record of exemplar "
        << first.exemplar_id();
    double h = 0.0;
    // h has three sources: 1.0 for the entry itself; for an earlier entry, the value that entry's
    // record stored in row entry_index, which needs that entry to have been processed already; for
    // a later entry, a fresh match of first signed faces.
    if (v == entry_index) {
      h = 1.0;
    } else if (v < entry_index) {
      const auto& rows = it->second.similarity_info().entry_similarities();
      RET_CHECK(entry_index < rows.size() &&
                rows[entry_index].gallery_exemplar_similarities_size() > 0)
          << "Entry " << v << " holds no similarity to entry " << entry_index;
      h = rows[entry_index].gallery_exemplar_similarities(0);
    } else {
      h = MatchFirstSignedFaces(exemplar, first);
    }
    record->add_entry_similarities()->add_gallery_exemplar_similarities(h);
    // Entries with another object id feed the inter maximum, entries with the same id (except
    // self) the intra maximum. Both rise only on strictly greater values, so when the caller's
    // starting maximum already exceeds every h, the entry index stays -1.
    if (instance.object_id() != object_id) {
      if (h > *max_inter_similarity) {
        *max_inter_similarity = h;
        inter_entry = v;
      }
    } else if (v != entry_index && h > *max_intra_similarity) {
      *max_intra_similarity = h;
      intra_entry = v;
    }
  }

  // The second pass reads back the row just written and takes the best value of each kind once its
  // maximum's entry (and self) is removed; it stays -1 when nothing is left. Example: an object
  // whose only other entry is the intra maximum gets -1 for second_intra.
  double second_intra = GetUndeterminedSimilarity();
  double second_inter = GetUndeterminedSimilarity();
  for (int v = 0; v < num_entries; ++v) {
    const double h = record->entry_similarities(v).gallery_exemplar_similarities(0);
    if (collection->entries(v).object_instance().object_id() != object_id) {
      if (v != inter_entry) second_inter = std::max(second_inter, h);
    } else if (v != entry_index && v != intra_entry) {
      second_intra = std::max(second_intra, h);
    }
  }

  // A found maximum is reported as gallery slot 0 of its entry; when none is found the entry and
  // index are -1 and is_enrolled is false. Because each row holds one value per entry, the
  // second-best value also fills the other-entry field.
  const auto fill = [](double max_similarity, int max_entry, double second,
                       EntrySimilarityStats* stats) {
    const bool found = max_entry >= 0;
    stats->set_max_similarity(max_similarity);
    stats->set_max_entry_id(max_entry);
    stats->set_is_enrolled(found);
    stats->set_max_exemplar_index(found ? 0 : -1);
    stats->set_second_max_similarity(second);
    stats->set_max_similarity_other_entry(second);
  };
  fill(*max_intra_similarity, intra_entry, second_intra,
       record->mutable_intra_similarity_stats());
  fill(*max_inter_similarity, inter_entry, second_inter,
       record->mutable_inter_similarity_stats());
  return absl::OkStatus();
}

absl::Status ComputeEntrySimilarity(
    const ObjectCollection::Entry& entry_a,
    const ObjectCollection::Entry& entry_b,
    ClusterEntriesConfig::EntrySimilarityMode mode, double* similarity) {
  CHECK(similarity != nullptr);
  // CENTER returns before the other modes and never looks at exemplar signatures.
  if (mode == ClusterEntriesConfig::CENTER) {
    return ComputeCenterSimilarity(entry_a, entry_b, similarity);
  }
  const std::vector<const FaceSignature*> a = EntrySignatures(entry_a);
  const std::vector<const FaceSignature*> b = EntrySignatures(entry_b);
  // Emptiness is checked before the mode, so an unknown mode with an empty side still returns
  // kNeverMerge and OK.
  if (a.empty() || b.empty()) {
    *similarity = kNeverMerge;
    return absl::OkStatus();
  }
  std::vector<double> pairs;
  pairs.reserve(a.size() * b.size());
  for (const FaceSignature* sa : a) {
    for (const FaceSignature* sb : b) {
      double pair = 0;
      // Any failing pair aborts with its error before the mode is looked at; the vector ends with
      // |a| × |b| values.
      QUILLON_RETURN_IF_ERROR(MatchFaceSignatures(*sa, *sb, &pair));
      pairs.push_back(pair);
    }
  }
  // Sorted in descending order, so MIN is the last element, MAX the first and AVERAGE averages the
  // head of the vector.
  std::sort(pairs.begin(), pairs.end(), std::greater<double>());
  switch (mode) {
    case ClusterEntriesConfig::MIN:
      *similarity = pairs.back();
      return absl::OkStatus();
    case ClusterEntriesConfig::AVERAGE: {
      // k = floor(sqrt(n)) is at least 1 because both sides are non-empty, so the division never
      // divides by zero. Example: 2 × 3 = 6 pairs give k = 2, the mean of the two largest; a
      // single pair gives k = 1, that pair itself.
      const int k = static_cast<int>(std::sqrt(static_cast<double>(pairs.size())));
      double sum = 0;
      for (int i = 0; i < k; ++i) sum += pairs[i];
      *similarity = sum / k;
      return absl::OkStatus();
    }
    case ClusterEntriesConfig::MAX:
      *similarity = pairs.front();
      return absl::OkStatus();
    default:
      return absl::InvalidArgumentError("Invalid entry similarity mode.");
  }
}

absl::Status ComputeSimilarityMatrix(
    const ObjectCollection& collection, int num_entries,
    ClusterEntriesConfig::EntrySimilarityMode mode,
    std::vector<std::vector<double>>* similarity_matrix) {
  CHECK(similarity_matrix != nullptr);
  RET_CHECK(num_entries >= 0 && num_entries <= collection.entries_size());
  // Every cell starts at 1.0, and only the diagonal keeps it, because the loop writes every
  // off-diagonal pair.
  similarity_matrix->assign(num_entries, std::vector<double>(num_entries, 1.0));
  for (int i = 0; i < num_entries; ++i) {
    const ObjectCollection::Entry& entry_i = collection.entries(i);
    // Only the upper triangle is computed, and each value is mirrored, so the matrix is symmetric.
    for (int j = i + 1; j < num_entries; ++j) {
      const ObjectCollection::Entry& entry_j = collection.entries(j);
      double similarity = kNeverMerge;
      // A pair of two GALLERY_ENROLLED entries keeps kNeverMerge without any matching. As soon as
      // one side is not enrolled the pair is computed, and any error aborts the whole matrix.
      if (entry_i.object_instance().enrollment_status() !=
              ObjectIdentityExemplar::GALLERY_ENROLLED ||
          entry_j.object_instance().enrollment_status() !=
              ObjectIdentityExemplar::GALLERY_ENROLLED) {
        QUILLON_RETURN_IF_ERROR(
            ComputeEntrySimilarity(entry_i, entry_j, mode, &similarity));
      }
      (*similarity_matrix)[i][j] = similarity;
      (*similarity_matrix)[j][i] = similarity;
    }
  }
  return absl::OkStatus();
}

absl::Status HierarchicalClustering(
    const std::vector<std::vector<double>>& similarity_matrix,
    double threshold, ClusterEntriesConfig::LinkageOption linkage,
    std::vector<std::vector<int>>* cluster_indices) {
  CHECK(cluster_indices != nullptr);
  RET_CHECK(!similarity_matrix.empty());
  RET_CHECK(similarity_matrix.size() == similarity_matrix[0].size());
  const int n = similarity_matrix.size();
  for (const std::vector<double>& row : similarity_matrix) {
    RET_CHECK_EQ(row.size(), similarity_matrix.size()) << "ragged matrix";
  }
  // Linkage similarities between points, and the same with every pair inside
  // one cluster hidden (-1) for the search.
  std::vector<std::vector<double>> linkage_matrix = similarity_matrix;
  std::vector<std::vector<double>> search_matrix = similarity_matrix;
  // The diagonal is hidden so that a point is never picked against itself; -1 lies below every
  // similarity in [0, 1].
  for (int k = 0; k < n; ++k) search_matrix[k][k] = -1.0;
  std::vector<std::vector<int>>& clusters = *cluster_indices;
  clusters.clear();
  for (int k = 0; k < n; ++k) clusters.push_back({k});

  std::vector<double> merged(n);
  // Each pass merges two clusters, so there are at most n - 1 passes; the loop stops at one
  // cluster or when the best visible value is not above the threshold.
  while (clusters.size() >= 2) {
    int best_i = -1;
    int best_j = -1;
    // Starting at -1 with strict > means hidden pairs (-1) and kNeverMerge pairs are never chosen.
    // If nothing beats -1, best_i stays -1: a threshold of -1 or more stops the loop, while one
    // below -1 lets it reach the cluster lookup with point -1 and fail its check.
    double best = -1.0;
    for (int i = 0; i < n; ++i) {
      for (int j = i + 1; j < n; ++j) {
        if (search_matrix[i][j] > best) {
          best = search_matrix[i][j];
          best_i = i;
          best_j = j;
        }
      }
    }
    if (best <= threshold) break;

    // best_i and best_j are points. Their clusters are found by scanning members, because cluster
    // positions shift after each erase.
    int cluster_i = -1;
    int cluster_j = -1;
    for (int c = 0; c < static_cast<int>(clusters.size()); ++c) {
      for (int member : clusters[c]) {
        if (member == best_i) cluster_i = c;
        if (member == best_j) cluster_j = c;
      }
    }
    const bool found_i = cluster_i >= 0;
    const bool found_j = cluster_j >= 0;
    RET_CHECK(found_i && found_j);
    const double size_i = clusters[cluster_i].size();
    const double size_j = clusters[cluster_j].size();
    std::vector<bool> in_merged(n, false);
    for (int member : clusters[cluster_i]) in_merged[member] = true;
    for (int member : clusters[cluster_j]) in_merged[member] = true;

    // The rows of best_i and best_j stand for their whole clusters, since every member of a
    // cluster was given identical rows when it merged. kNeverMerge on either side overrides every
    // linkage, so a cluster that contains a point barred from k stays barred from k.
    for (int k = 0; k < n; ++k) {
      const double a = linkage_matrix[best_i][k];
      const double b = linkage_matrix[best_j][k];
      if (a == kNeverMerge || b == kNeverMerge) {
        merged[k] = kNeverMerge;
      } else if (linkage == ClusterEntriesConfig::MINIMAL) {
        merged[k] = std::max(a, b);
      } else if (linkage == ClusterEntriesConfig::MAXIMAL) {
        merged[k] = std::min(a, b);
      } else {
        merged[k] = (size_i * a + size_j * b) / (size_i + size_j);
      }
    }
    // Every member of the merged cluster gets the combined row and column, which keeps both
    // matrices symmetric; in the search matrix, pairs inside the merged cluster become -1 so they
    // are not picked again.
    for (int p = 0; p < n; ++p) {
      if (!in_merged[p]) continue;
      for (int k = 0; k < n; ++k) {
        linkage_matrix[p][k] = linkage_matrix[k][p] = merged[k];
        search_matrix[p][k] = search_matrix[k][p] =
            in_merged[k] ? -1.0 : merged[k];
      }
    }
    // Members of cluster j are appended after those of cluster i, and then cluster j is erased;
    // `into` is used before the erase shifts the vector.
    std::vector<int>& into = clusters[cluster_i];
    into.insert(into.end(), clusters[cluster_j].begin(),
                clusters[cluster_j].end());
    clusters.erase(clusters.begin() + cluster_j);
  }
  return absl::OkStatus();
}

}  // namespace quillon
