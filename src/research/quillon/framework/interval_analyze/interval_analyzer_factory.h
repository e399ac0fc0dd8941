#ifndef RESEARCH_QUILLON_FRAMEWORK_INTERVAL_ANALYZE_INTERVAL_ANALYZER_FACTORY_H_
#define RESEARCH_QUILLON_FRAMEWORK_INTERVAL_ANALYZE_INTERVAL_ANALYZER_FACTORY_H_

#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "research/quillon/framework/interval_analyze/interval_analyzer.h"
#include "research/quillon/framework/interval_analyze/interval_analyzer_config.pb.h"

namespace quillon {

// The registered alias of the class that `config` selects; INTERNAL
// "... Cannot find interval_analyzer with alias: <alias>" when none is
// registered.
absl::StatusOr<std::string> GetIntervalAnalyzerClassName(
    const IntervalAnalyzerConfig& config);

// A new interval analyzer of the class that `config` selects, built by its
// registered creator from `config`; owned by the caller.
absl::StatusOr<std::unique_ptr<IntervalAnalyzer>> CreateIntervalAnalyzer(
    const IntervalAnalyzerConfig& config);

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_INTERVAL_ANALYZE_INTERVAL_ANALYZER_FACTORY_H_
