#ifndef RESEARCH_QUILLON_FRAMEWORK_IDENTIFY_TRACK_IDENTIFIER_H_
#define RESEARCH_QUILLON_FRAMEWORK_IDENTIFY_TRACK_IDENTIFIER_H_

#include <map>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "research/quillon/framework/identify/identifier_config.pb.h"
#include "research/quillon/proto/appearance.pb.h"

namespace quillon {

// Holds the humans of the configured gallery for the tracks of a pipeline; it
// identifies nothing itself. Thread-safe.
class TrackIdentifier {
 public:
  // Loads the gallery of `config`, when it has one.
  explicit TrackIdentifier(const IdentifierConfig& config);

  TrackIdentifier(const TrackIdentifier&) = delete;
  TrackIdentifier& operator=(const TrackIdentifier&) = delete;

  // OK, or why the gallery was refused (then no human is held).
  absl::Status gallery_status() const;
  // A copy of the humans by id.
  std::map<int, Human> GetHumans() const;

 private:
  const IdentifierConfig config_;
  mutable absl::Mutex mutex_;
  std::map<int, Human> humans_ ABSL_GUARDED_BY(mutex_);
  absl::Status gallery_status_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_IDENTIFY_TRACK_IDENTIFIER_H_
