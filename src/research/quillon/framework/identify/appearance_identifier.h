#ifndef RESEARCH_QUILLON_FRAMEWORK_IDENTIFY_APPEARANCE_IDENTIFIER_H_
#define RESEARCH_QUILLON_FRAMEWORK_IDENTIFY_APPEARANCE_IDENTIFIER_H_

#include <cstdint>
#include <map>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/random/random.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "research/quillon/framework/identify/appearance_identifier_base.h"
#include "research/quillon/framework/identify/identifier_config.pb.h"
#include "research/quillon/proto/appearance.pb.h"

namespace quillon {

// Identifies appearances by comparing the face exemplars of their track's
// recent history with those of the known humans (the gallery's, and those it
// discovers), creating a human for an unmatched appearance with a good face
// signature. Records candidate matches on the appearance and humans that look
// alike as each other's duplicates. Thread-safe: one mutex guards the humans
// and the history, taken once per appearance.
class AppearanceIdentifier : public AppearanceIdentifierBase {
 public:
  // Seeds the exemplar sampling from system entropy.
  explicit AppearanceIdentifier(const IdentifierConfig& config);
  // Seeds it from `seed`, for repeatable runs.
  AppearanceIdentifier(const IdentifierConfig& config, uint64_t seed);

  void Reset() override;
  // Fails with FAILED_PRECONDITION when the configured gallery has a human id
  // below 1 or twice.
  absl::Status Identify(std::vector<Appearance>* appearances) override;
  std::map<int, Human> GetHumans() const override;
  IdentifierConfig GetIdentifierConfig() const override;

 private:
  AppearanceIdentifier(const IdentifierConfig& config, absl::BitGen generator);

  void LoadGallery() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  absl::Status IdentifyAppearance(Appearance* appearance);
  // The best-matching human's id, or the track's previous human, or -1.
  int FindCandidateHumanMatches(Appearance* appearance)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // The smallest id among `human_id` and its duplicates.
  int EarliestDuplicate(int human_id) const
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void UpdateDuplicateHumans(const Appearance& appearance)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void ClearExpiredHistory(int64_t timestamp);

  const IdentifierConfig config_;
  mutable absl::Mutex mutex_;
  std::map<int, Human> humans_ ABSL_GUARDED_BY(mutex_);
  int largest_human_id_ ABSL_GUARDED_BY(mutex_) = 0;
  // Recent appearances by track id, oldest first.
  std::map<int, std::vector<Appearance>> history_ ABSL_GUARDED_BY(mutex_);
  absl::BitGen generator_ ABSL_GUARDED_BY(mutex_);
  absl::Status gallery_status_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_IDENTIFY_APPEARANCE_IDENTIFIER_H_
