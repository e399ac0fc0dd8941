#ifndef RESEARCH_QUILLON_FRAMEWORK_TRACK_ANALYZE_TRACK_ANALYZER_FACTORY_H_
#define RESEARCH_QUILLON_FRAMEWORK_TRACK_ANALYZE_TRACK_ANALYZER_FACTORY_H_

#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "research/quillon/framework/track_analyze/track_analyzer.h"
#include "research/quillon/framework/track_analyze/track_analyzer_config.pb.h"

namespace quillon {

// The registered alias of the class that `config` selects; INTERNAL
// "... Cannot find track_analyzer with alias: <alias>" when none is registered.
absl::StatusOr<std::string> GetTrackAnalyzerClassName(
    const TrackAnalyzerConfig& config);

// A new track analyzer of the class that `config` selects, built by its
// registered creator from `config`; owned by the caller.
absl::StatusOr<std::unique_ptr<TrackAnalyzer>> CreateTrackAnalyzer(
    const TrackAnalyzerConfig& config);

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_TRACK_ANALYZE_TRACK_ANALYZER_FACTORY_H_
