/*
 * Maps each oneof case of IntervalAnalyzerConfig to a class alias and hands that table to the
 * shared module factory templates. Those templates either report the alias or build the module
 * from the config.
 */
#include "research/quillon/framework/interval_analyze/interval_analyzer_factory.h"

#include <utility>

#include "research/quillon/framework/module_factory.h"

namespace quillon {
namespace {

// Keys are oneof field numbers of IntervalAnalyzerConfig; a case absent from the table, such as
// the unset case 0, has no alias here.
constexpr std::pair<int, const char*> kAliases[] = {
    {1, "VisualSpeechIntervalAnalyzer"},
    {2, "ActionRecognitionIntervalAnalyzer"},
    {3, "HotwordIntervalAnalyzer"},
    {5, "FlowGestureIntervalAnalyzer"},
    {6, "LandmarkActionRecognitionIntervalAnalyzer"},
    {7, "AVActiveSpeakerIntervalAnalyzer"},
    {8, "VisualSpeechIntervalAnalyzerMobile"},
    {9, "VocalBurstIntervalAnalyzer"},
};

// module_factories_test.cc looks for both strings in the error, so changing either text breaks its
// expectations.
constexpr ModuleFamily kIntervalAnalyzers = {
    "IntervalAnalyzerAliasRegisterer::IsValidAlias(interval_analyzer_class)",
    "Cannot find interval_analyzer with alias: ", kAliases};

}  // namespace

absl::StatusOr<std::string> GetIntervalAnalyzerClassName(
    const IntervalAnalyzerConfig& config) {
  return GetModuleClassName<IntervalAnalyzer>(
      kIntervalAnalyzers, config.interval_analyzer_config_case(), KV_LOC);
}

absl::StatusOr<std::unique_ptr<IntervalAnalyzer>> CreateIntervalAnalyzer(
    const IntervalAnalyzerConfig& config) {
  return CreateModule<IntervalAnalyzer>(kIntervalAnalyzers,
                                        config.interval_analyzer_config_case(),
                                        config, KV_LOC);
}

}  // namespace quillon
