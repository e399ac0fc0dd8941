/*
 * Assigns stable human ids to tracked appearances by scoring each track's recent appearances
 * against the face exemplars of known humans, who are loaded from a configured gallery or
 * discovered along the way. Identify passes each appearance to IdentifyAppearance. That method
 * appends it to its track's history, picks the best-scoring human or else the track's previous
 * human, and maps that id to its earliest duplicate; with no match it may create a new human.
 * Candidates that score alike against each other are linked as duplicates. One mutex guards the
 * humans, history, id counter, generator and gallery status, and after each batch history older
 * than a configured window is dropped.
 */
#include "research/quillon/framework/identify/appearance_identifier.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <utility>

#include "base/logging.h"
#include "research/quillon/framework/identify/identifier_utils.h"
#include "research/quillon/framework/util/exemplar_utils.h"
#include "research/quillon/framework/util/quillon_error.h"
#include "research/quillon/util/detection_utils.h"
#include "util/task/status_macros.h"

namespace quillon {
namespace {

// Drops every link to `human_id`, so a pair rechecked in UpdateDuplicateHumans is never listed
// twice.
void RemoveDuplicate(int human_id, Human* human) {
  auto* duplicates = human->mutable_duplicate_humans();
  duplicates->erase(
      std::remove_if(duplicates->begin(), duplicates->end(),
                     [human_id](const HumanAssociation& association) {
                       return association.human_id() == human_id;
                     }),
      duplicates->end());
}

void AddDuplicate(int human_id, double score, Human* human) {
  HumanAssociation* association = human->add_duplicate_humans();
  association->set_human_id(human_id);
  association->set_association_score(score);
}

// True when any face detection both has a signature and passes the identity-quality gates; only
// such an appearance may found a new human.
bool HasQualifyingFaceSignature(const Appearance& appearance,
                                const DetectionSelectionParams& gates) {
  for (const Detection& detection : appearance.detections()) {
    if (detection.has_face_detection() &&
        detection.face_detection().has_signature() &&
        DoesDetectionPassIdentityQuality(detection, gates)) {
      return true;
    }
  }
  return false;
}

}  // namespace

AppearanceIdentifier::AppearanceIdentifier(const IdentifierConfig& config)
    : AppearanceIdentifier(config, absl::BitGen()) {}

// Splits the 64-bit seed into its low and high 32-bit halves so both feed the seed sequence; equal
// seeds give equal exemplar sampling.
AppearanceIdentifier::AppearanceIdentifier(const IdentifierConfig& config,
                                           uint64_t seed)
    : AppearanceIdentifier(config, [seed] {
        std::seed_seq seq{static_cast<uint32_t>(seed),
                          static_cast<uint32_t>(seed >> 32)};
        return absl::BitGen(seq);
      }()) {}

AppearanceIdentifier::AppearanceIdentifier(const IdentifierConfig& config,
                                           absl::BitGen generator)
    : config_(config), generator_(std::move(generator)) {
  // LoadGallery is annotated as needing the mutex, so the constructor takes it.
  absl::MutexLock lock(&mutex_);
  LoadGallery();
}

void AppearanceIdentifier::LoadGallery() {
  // Reset to OK first so a successful reload forgets an earlier failure. A failed load stays
  // stored, and each later Identify returns it until a Reset loads successfully.
  gallery_status_ = absl::OkStatus();
  if (!config_.has_gallery()) return;
  gallery_status_ =
      LoadGalleryHumans(config_.gallery(), &humans_, &largest_human_id_);
  if (!gallery_status_.ok()) LOG(ERROR) << gallery_status_.message();
}

void AppearanceIdentifier::Reset() {
  absl::MutexLock lock(&mutex_);
  humans_.clear();
  history_.clear();
  // Zeroing the counter before reloading lets new ids again start just above the gallery's largest
  // id, e.g. 6 after a gallery human 5.
  largest_human_id_ = 0;
  LoadGallery();
}

std::map<int, Human> AppearanceIdentifier::GetHumans() const {
  absl::MutexLock lock(&mutex_);
  return humans_;
}

IdentifierConfig AppearanceIdentifier::GetIdentifierConfig() const {
  return config_;
}

absl::Status AppearanceIdentifier::Identify(
    std::vector<Appearance>* appearances) {
  {
    // The lock covers only this check and is released before the loop, because IdentifyAppearance
    // takes the same mutex itself.
    absl::MutexLock lock(&mutex_);
    if (!gallery_status_.ok()) return gallery_status_;
  }
  // An appearance that already has a human is identified again. The first failure stops the batch,
  // leaving earlier appearances identified and skipping history expiry.
  for (Appearance& appearance : *appearances) {
    if (appearance.has_associated_human_id()) {
      LOG(WARNING) << "Quillon logs: Appearance at " << appearance.timestamp()
                   << " belonging to track "
                   << appearance.associated_track_id()
                   << " has already been identified with human "
                   << appearance.associated_human_id();
    }
    QUILLON_RETURN_IF_ERROR(IdentifyAppearance(&appearance));
  }
  if (!appearances->empty()) {
    // The expiry window is measured back from the first appearance's timestamp.
    ClearExpiredHistory(appearances->front().timestamp());
  }
  return absl::OkStatus();
}

absl::Status AppearanceIdentifier::IdentifyAppearance(Appearance* appearance) {
  absl::MutexLock lock(&mutex_);
  const int track_id = appearance->associated_track_id();
  // This call has already appended the appearance to its track's history, which the last line
  // below relies on.
  int human_id = FindCandidateHumanMatches(appearance);
  if (human_id != -1) human_id = EarliestDuplicate(human_id);

  // No human found: a new one is created only if discovery is on and the appearance has a
  // qualifying face signature. Each early return leaves the history copy without a human, so the
  // track's next appearance has no fallback.
  if (human_id == -1) {
    if (!config_.discover_humans()) return absl::OkStatus();
    if (appearance->detections().empty()) {
      VLOG(1) << "Quillon logs: Appearance associated with track: " << track_id
              << " has no detections at timestamp: "
              << appearance->timestamp();
      return absl::OkStatus();
    }
    if (!HasQualifyingFaceSignature(
            *appearance,
            config_.exemplar_selection_params().detection_selection_params())) {
      VLOG(1) << "Quillon logs: Could not associate appearance with a human.";
      return absl::OkStatus();
    }
    // E.g. 1, 2, ... with no gallery, or 6 onward after a gallery whose largest id is 5.
    human_id = ++largest_human_id_;
    appearance->set_associated_human_id(human_id);
    Human human;
    human.set_human_id(human_id);
    human.add_associated_track_ids(track_id);
    human.set_enrollment_status(IdentityExemplar::DISCOVERED);
    human.set_last_seen_timestamp(appearance->timestamp());
    UpdateExemplars(*appearance, false, config_.exemplar_selection_params(),
                    &generator_, human.mutable_exemplars());
    RET_CHECK(humans_.emplace(human_id, std::move(human)).second)
        << "human " << human_id << " exists";
    VLOG(1) << "Quillon logs: Created new human: " << human_id
            << " for appearance at " << appearance->timestamp()
            << " belonging to track: " << track_id;
  } else {
    auto it = humans_.find(human_id);
    Human* human = it == humans_.end() ? nullptr : &it->second;
    RET_CHECK(human != nullptr);
    appearance->set_associated_human_id(human_id);
    const auto& tracks = human->associated_track_ids();
    if (std::find(tracks.begin(), tracks.end(), track_id) == tracks.end()) {
      human->add_associated_track_ids(track_id);
    }
    // Keeps the later time, so an appearance handed in out of order does not move last-seen back.
    human->set_last_seen_timestamp(
        std::max(human->last_seen_timestamp(), appearance->timestamp()));
    // Only discovered humans collect exemplars; gallery humans keep their enrolled ones.
    if (human->enrollment_status() == IdentityExemplar::DISCOVERED) {
      UpdateExemplars(*appearance, false, config_.exemplar_selection_params(),
                      &generator_, human->mutable_exemplars());
    }
    VLOG(1) << "Quillon logs: Appearance at " << appearance->timestamp()
            << " belonging to track " << track_id
            << " has been associated with " << human_id;
  }
  // Marks the history copy so the track's next appearance can fall back to this human.
  history_[track_id].back().set_associated_human_id(human_id);
  return absl::OkStatus();
}

int AppearanceIdentifier::FindCandidateHumanMatches(Appearance* appearance) {
  std::vector<Appearance>& history = history_[appearance->associated_track_id()];
  // Read before the push, so it is the human of the track's previous appearance in history; it is
  // -1 when that history is empty or its last appearance got no human.
  const int fallback =
      !history.empty() && history.back().has_associated_human_id()
          ? history.back().associated_human_id()
          : -1;
  history.push_back(*appearance);
  const bool has_face_signature = std::any_of(
      appearance->detections().begin(), appearance->detections().end(),
      [](const Detection& detection) {
        return detection.has_face_detection() &&
               detection.face_detection().has_signature();
      });
  // Without a face signature nothing is scored, no candidates are recorded and duplicates are not
  // updated.
  if (!has_face_signature) return fallback;

  // Because these start at 0, a human must score above 0 to become best; otherwise best_id stays
  // -1.
  double best = 0, second = 0;
  int best_id = -1;
  for (const auto& [id, human] : humans_) {
    if (!human.has_exemplars()) continue;
    if (human.enrollment_status() == IdentityExemplar::DISCOVERED &&
        !config_.identify_discovered_humans()) {
      continue;
    }
    // The score weighs the track's whole history, this appearance included, against the human's
    // exemplars.
    const double score = CompareAppearancesAndExemplars(
        history, human.exemplars(), config_.exemplar_selection_params(),
        config_.exemplar_comparison_params());
    if (score > best) {
      second = best;
      best = score;
      best_id = id;
    } else if (score > second) {
      second = score;
    }
    if (score > config_.facenet_score_match_low_threshold()) {
      HumanAssociation* candidate =
          appearance->add_potential_human_associations();
      candidate->set_human_id(id);
      candidate->set_association_score(score);
    }
  }
  UpdateDuplicateHumans(*appearance);
  // A match needs a score above the low threshold and a clear margin. E.g. with threshold 0.5 and
  // margin 0.1, a best of 0.8 over a second of 0.75 falls back.
  if (best > config_.facenet_score_match_low_threshold() &&
      best - second >= config_.facenet_match_delta_over_second_best()) {
    return best_id;
  }
  return fallback;
}

// Follows one level of links only: human 4 with duplicate 2 gives 2, but a duplicate of 2 that is
// not also linked to 4 is not reached. An unknown id comes back unchanged.
int AppearanceIdentifier::EarliestDuplicate(int human_id) const {
  const auto it = humans_.find(human_id);
  if (it == humans_.end()) return human_id;
  int earliest = human_id;
  for (const HumanAssociation& duplicate : it->second.duplicate_humans()) {
    earliest = std::min(earliest, duplicate.human_id());
  }
  return earliest;
}

// Rechecks each unordered pair of this appearance's candidates. Old links are removed both ways
// and re-added both ways only when the exemplars still score at least the merge threshold, so
// stale links disappear.
void AppearanceIdentifier::UpdateDuplicateHumans(const Appearance& appearance) {
  const auto& candidates = appearance.potential_human_associations();
  for (int i = 0; i < candidates.size(); ++i) {
    for (int j = i + 1; j < candidates.size(); ++j) {
      const int p_id = candidates[i].human_id();
      const int q_id = candidates[j].human_id();
      const auto p_it = humans_.find(p_id);
      const auto q_it = humans_.find(q_id);
      if (p_it == humans_.end() || q_it == humans_.end()) {
        VLOG(1) << "Quillon logs: Invalid humans.";
        continue;
      }
      Human& p = p_it->second;
      Human& q = q_it->second;
      RemoveDuplicate(q_id, &p);
      RemoveDuplicate(p_id, &q);
      const absl::StatusOr<double> score = CompareExemplars(
          p.exemplars(), q.exemplars(), config_.exemplar_comparison_params());
      if (!score.ok()) {
        LOG(WARNING) << "Quillon logs: Could not compare humans: " << p_id
                     << " and " << q_id;
        continue;
      }
      if (*score < config_.facenet_score_merge_threshold()) continue;
      AddDuplicate(q_id, *score, &p);
      AddDuplicate(p_id, *score, &q);
      // When only one of two alike humans has attributes, the other gets a copy.
      if (p.has_human_attributes() != q.has_human_attributes()) {
        if (p.has_human_attributes()) {
          *q.mutable_human_attributes() = p.human_attributes();
        } else {
          *p.mutable_human_attributes() = q.human_attributes();
        }
      }
    }
  }
}

void AppearanceIdentifier::ClearExpiredHistory(int64_t timestamp) {
  const double seconds = config_.appearance_history_sec();
  // A negative window keeps all history.
  if (seconds < 0) return;
  // Whole microseconds, held to what a timestamp can hold.
  const double micros = std::min(
      std::round(seconds * 1e6),
      static_cast<double>(std::numeric_limits<int64_t>::max() / 2));
  // The cap at half of int64 max keeps the cast defined; e.g. 3 s gives a span of 3,000,000
  // timestamp units.
  const int64_t span = static_cast<int64_t>(micros);
  // Clamps to int64 min instead of subtracting when the subtraction would underflow; e.g.
  // timestamp 10,000,000 with 3 s gives 7,000,000.
  const int64_t oldest = timestamp < std::numeric_limits<int64_t>::min() + span
                             ? std::numeric_limits<int64_t>::min()
                             : timestamp - span;
  absl::MutexLock lock(&mutex_);
  for (auto it = history_.begin(); it != history_.end();) {
    std::vector<Appearance>& appearances = it->second;
    // Lists are oldest first, so this erases the leading run of expired appearances. A track left
    // empty is removed from the map, which also clears its fallback human.
    const auto keep = std::find_if(
        appearances.begin(), appearances.end(),
        [oldest](const Appearance& a) { return a.timestamp() >= oldest; });
    appearances.erase(appearances.begin(), keep);
    it = appearances.empty() ? history_.erase(it) : std::next(it);
  }
}

}  // namespace quillon
