#ifndef RESEARCH_QUILLON_FRAMEWORK_DETECTION_ANALYZE_DETECTION_ANALYZER_FACTORY_H_
#define RESEARCH_QUILLON_FRAMEWORK_DETECTION_ANALYZE_DETECTION_ANALYZER_FACTORY_H_

#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "research/quillon/framework/detection_analyze/detection_analyzer.h"
#include "research/quillon/framework/detection_analyze/detection_analyzer_config.pb.h"

namespace quillon {

// The registered alias of the class that `config` selects; INTERNAL
// "... Cannot find detection_analyzer with alias: <alias>" when none is
// registered.
absl::StatusOr<std::string> GetDetectionAnalyzerClassName(
    const DetectionAnalyzerConfig& config);

// A new detection analyzer of the class that `config` selects, built by its
// registered creator from `config`; owned by the caller.
absl::StatusOr<std::unique_ptr<DetectionAnalyzer>> CreateDetectionAnalyzer(
    const DetectionAnalyzerConfig& config);

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_DETECTION_ANALYZE_DETECTION_ANALYZER_FACTORY_H_
