#ifndef RESEARCH_QUILLON_FRAMEWORK_APPEARANCE_ANALYZE_APPEARANCE_ANALYZER_FACTORY_H_
#define RESEARCH_QUILLON_FRAMEWORK_APPEARANCE_ANALYZE_APPEARANCE_ANALYZER_FACTORY_H_

#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "research/quillon/framework/appearance_analyze/appearance_analyzer.h"
#include "research/quillon/framework/appearance_analyze/appearance_analyzer_config.pb.h"

namespace quillon {

// The registered alias of the class that `config` selects; INTERNAL
// "... Cannot find appearance_analyzer with alias: <alias>" when none is
// registered.
absl::StatusOr<std::string> GetAppearanceAnalyzerClassName(
    const AppearanceAnalyzerConfig& config);

// A new appearance analyzer of the class that `config` selects, built by its
// registered creator from `config`; owned by the caller.
absl::StatusOr<std::unique_ptr<AppearanceAnalyzer>> CreateAppearanceAnalyzer(
    const AppearanceAnalyzerConfig& config);

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_APPEARANCE_ANALYZE_APPEARANCE_ANALYZER_FACTORY_H_
