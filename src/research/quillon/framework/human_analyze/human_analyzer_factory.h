#ifndef RESEARCH_QUILLON_FRAMEWORK_HUMAN_ANALYZE_HUMAN_ANALYZER_FACTORY_H_
#define RESEARCH_QUILLON_FRAMEWORK_HUMAN_ANALYZE_HUMAN_ANALYZER_FACTORY_H_

#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "research/quillon/framework/human_analyze/human_analyzer.h"
#include "research/quillon/framework/human_analyze/human_analyzer_config.pb.h"

namespace quillon {

// The registered alias of the class that `config` selects; INTERNAL
// "... Cannot find human_analyzer with alias: <alias>" when none is registered.
absl::StatusOr<std::string> GetHumanAnalyzerClassName(
    const HumanAnalyzerConfig& config);

// A new human analyzer of the class that `config` selects, built by its
// registered creator from `config`; owned by the caller.
absl::StatusOr<std::unique_ptr<HumanAnalyzer>> CreateHumanAnalyzer(
    const HumanAnalyzerConfig& config);

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_HUMAN_ANALYZE_HUMAN_ANALYZER_FACTORY_H_
