#ifndef RESEARCH_QUILLON_FRAMEWORK_VISUAL_TRACK_VISUAL_TRACKER_FACTORY_H_
#define RESEARCH_QUILLON_FRAMEWORK_VISUAL_TRACK_VISUAL_TRACKER_FACTORY_H_

#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "research/quillon/framework/visual_track/visual_tracker.h"
#include "research/quillon/framework/visual_track/visual_tracker_config.pb.h"

namespace quillon {

// The registered alias of the class that `config` selects; INTERNAL
// "... Cannot find visual_tracker with alias: <alias>" when none is registered.
absl::StatusOr<std::string> GetVisualTrackerClassName(
    const VisualTrackerConfig& config);

// A new visual tracker of the class that `config` selects, built by its
// registered creator from `config`; owned by the caller.
absl::StatusOr<std::unique_ptr<VisualTracker>> CreateVisualTracker(
    const VisualTrackerConfig& config);

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_VISUAL_TRACK_VISUAL_TRACKER_FACTORY_H_
