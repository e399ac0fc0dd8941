/*
 * Loads the configured gallery once, in the constructor, and afterwards hands out only copies of
 * the humans and of the load status, each read taken under the mutex.
 */
#include "research/quillon/framework/identify/track_identifier.h"

#include "base/logging.h"
#include "research/quillon/framework/identify/identifier_utils.h"

namespace quillon {

TrackIdentifier::TrackIdentifier(const IdentifierConfig& config)
    : config_(config) {
  // Without a gallery the status stays OK and no human is held.
  if (!config_.has_gallery()) return;
  absl::MutexLock lock(&mutex_);
  int largest_human_id = 0;
  gallery_status_ =
      LoadGalleryHumans(config_.gallery(), &humans_, &largest_human_id);
  if (!gallery_status_.ok()) LOG(ERROR) << gallery_status_.message();
}

absl::Status TrackIdentifier::gallery_status() const {
  absl::MutexLock lock(&mutex_);
  return gallery_status_;
}

std::map<int, Human> TrackIdentifier::GetHumans() const {
  absl::MutexLock lock(&mutex_);
  return humans_;
}

}  // namespace quillon
