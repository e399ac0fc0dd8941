/*
 * Resolves and builds human analyzers by the case the configuration selects, through the shared
 * module-factory helpers, returning their results unchanged.
 */
#include "research/quillon/framework/human_analyze/human_analyzer_factory.h"

#include <utility>

#include "research/quillon/framework/module_factory.h"

namespace quillon {
namespace {

// Numbers 1 and 3 both pair with the same alias.
constexpr std::pair<int, const char*> kAliases[] = {
    {1, "HumanAttributeAnalyzer"},
    {2, "HumanCleaner"},
    {3, "HumanAttributeAnalyzer"},
};

constexpr ModuleFamily kHumanAnalyzers = {
    "HumanAnalyzerAliasRegisterer::IsValidAlias(human_analyzer_class)",
    "Cannot find human_analyzer with alias: ", kAliases};

}  // namespace

absl::StatusOr<std::string> GetHumanAnalyzerClassName(
    const HumanAnalyzerConfig& config) {
  return GetModuleClassName<HumanAnalyzer>(
      kHumanAnalyzers, config.human_analyzer_config_case(), KV_LOC);
}

absl::StatusOr<std::unique_ptr<HumanAnalyzer>> CreateHumanAnalyzer(
    const HumanAnalyzerConfig& config) {
  return CreateModule<HumanAnalyzer>(
      kHumanAnalyzers, config.human_analyzer_config_case(), config, KV_LOC);
}

}  // namespace quillon
