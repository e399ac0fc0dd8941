/*
 * Connects the AppearanceAnalyzerConfig oneof to the shared module factory. The config's oneof
 * case is looked up in an alias table to give a class name or a new instance. The family also
 * carries the condition text and error prefix that the factory uses when a case has no alias.
 */
#include "research/quillon/framework/appearance_analyze/appearance_analyzer_factory.h"

#include <utility>

#include "research/quillon/framework/module_factory.h"

namespace quillon {
namespace {

// These are keyed by the value of appearance_analyzer_config_case(); a case not listed here has no
// alias.
constexpr std::pair<int, const char*> kAliases[] = {
    {1, "AppearanceCleaner"},
    {2, "NestedDetectionAnalyzer"},
    {3, "AppearanceSmoother"},
};

// The first string is the condition text and the second is the prefix to which the missing alias
// is appended.
constexpr ModuleFamily kAppearanceAnalyzers = {
    "AppearanceAnalyzerAliasRegisterer::IsValidAlias( "
    "appearance_analyzer_class)",
    "Cannot find appearance_analyzer with alias: ", kAliases};

}  // namespace

absl::StatusOr<std::string> GetAppearanceAnalyzerClassName(
    const AppearanceAnalyzerConfig& config) {
  return GetModuleClassName<AppearanceAnalyzer>(
      kAppearanceAnalyzers, config.appearance_analyzer_config_case(), KV_LOC);
}

absl::StatusOr<std::unique_ptr<AppearanceAnalyzer>> CreateAppearanceAnalyzer(
    const AppearanceAnalyzerConfig& config) {
  return CreateModule<AppearanceAnalyzer>(
      kAppearanceAnalyzers, config.appearance_analyzer_config_case(), config,
      KV_LOC);
}

}  // namespace quillon
