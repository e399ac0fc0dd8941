#ifndef RESEARCH_QUILLON_FRAMEWORK_TRACK_TRACKER_FACTORY_H_
#define RESEARCH_QUILLON_FRAMEWORK_TRACK_TRACKER_FACTORY_H_

#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "research/quillon/framework/track/tracker.h"
#include "research/quillon/framework/track/tracker_config.pb.h"

namespace quillon {

// The registered alias of the class that `config` selects; INTERNAL
// "... Cannot find tracker with alias: <alias>" when none is registered.
absl::StatusOr<std::string> GetTrackerClassName(const TrackerConfig& config);

// A new tracker of the class that `config` selects, built by its
// registered creator from `config`; owned by the caller.
absl::StatusOr<std::unique_ptr<Tracker>> CreateTracker(
    const TrackerConfig& config);

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_TRACK_TRACKER_FACTORY_H_
