/*
 * Resolves a VisualTrackerConfig to a visual tracker class. The name lookup and the creation both
 * pass the config's selected case to the generic module helpers, along with one shared
 * ModuleFamily, so both read the same alias table and report the same error text.
 */
#include "research/quillon/framework/visual_track/visual_tracker_factory.h"

#include <utility>

#include "research/quillon/framework/module_factory.h"

namespace quillon {
namespace {

constexpr std::pair<int, const char*> kAliases[] = {
    {1, "FFTVisualTracker"},
    {2, "OpenCvVisualTracker"},
    {4, "FaceLandmarkerTracker"},
};

constexpr ModuleFamily kVisualTrackers = {
    "VisualTrackerAliasRegisterer::IsValidAlias(visual_tracker_class)",
    "Cannot find visual_tracker with alias: ", kAliases};

}  // namespace

absl::StatusOr<std::string> GetVisualTrackerClassName(
    const VisualTrackerConfig& config) {
  return GetModuleClassName<VisualTracker>(
      kVisualTrackers, config.visual_tracker_config_case(), KV_LOC);
}

absl::StatusOr<std::unique_ptr<VisualTracker>> CreateVisualTracker(
    const VisualTrackerConfig& config) {
  return CreateModule<VisualTracker>(
      kVisualTrackers, config.visual_tracker_config_case(), config, KV_LOC);
}

}  // namespace quillon
