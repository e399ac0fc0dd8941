/*
 * Turns a track analyzer config into a class alias or into a new module. Both functions hand the
 * config's selected case and the alias table below to the shared module-factory templates.
 */
#include "research/quillon/framework/track_analyze/track_analyzer_factory.h"

#include <utility>

#include "research/quillon/framework/module_factory.h"

namespace quillon {
namespace {

// Each row ties a config case number to the class alias looked up for it. A config case without a
// row has no alias to find, so adding a case to the config needs a row here.
constexpr std::pair<int, const char*> kAliases[] = {
    {1, "TrackAttributeAnalyzer"},
    {2, "TrackSmoother"},
    {3, "TrackCleaner"},
    {4, "TrackAppearanceThinner"},
    {5, "NestedAppearanceAnalyzer"},
    {6, "TrackVelocityAnalyzer"},
    {7, "TrackThinner"},
};

// Bundles the check text, the error prefix and the alias table that both public functions below
// pass on unchanged.
constexpr ModuleFamily kTrackAnalyzers = {
    "TrackAnalyzerAliasRegisterer::IsValidAlias(track_analyzer_class)",
    "Cannot find track_analyzer with alias: ", kAliases};

}  // namespace

absl::StatusOr<std::string> GetTrackAnalyzerClassName(
    const TrackAnalyzerConfig& config) {
  return GetModuleClassName<TrackAnalyzer>(
      kTrackAnalyzers, config.track_analyzer_config_case(), KV_LOC);
}

absl::StatusOr<std::unique_ptr<TrackAnalyzer>> CreateTrackAnalyzer(
    const TrackAnalyzerConfig& config) {
  return CreateModule<TrackAnalyzer>(
      kTrackAnalyzers, config.track_analyzer_config_case(), config, KV_LOC);
}

}  // namespace quillon
