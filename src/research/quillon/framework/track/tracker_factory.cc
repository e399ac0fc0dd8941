/*
 * Maps a TrackerConfig to a tracker. The config's oneof case number is looked up in kAliases to
 * get a class alias, and the shared module-factory functions either return that alias or build the
 * registered tracker from the whole config.
 */
#include "research/quillon/framework/track/tracker_factory.h"

#include <utility>

#include "research/quillon/framework/module_factory.h"

namespace quillon {
namespace {

// The keys are tracker_config_case values; a case not listed here has no alias in this table.
constexpr std::pair<int, const char*> kAliases[] = {
    {1, "AssociationTracker"},
    {4, "ProbabilisticTracker"},
};

// The second string is the message prefix for an alias with no registered class.
constexpr ModuleFamily kTrackers = {
    "TrackerAliasRegisterer::IsValidAlias(tracker_class)",
    "Cannot find tracker with alias: ", kAliases};

}  // namespace

absl::StatusOr<std::string> GetTrackerClassName(const TrackerConfig& config) {
  return GetModuleClassName<Tracker>(kTrackers, config.tracker_config_case(),
                                     KV_LOC);
}

absl::StatusOr<std::unique_ptr<Tracker>> CreateTracker(
    const TrackerConfig& config) {
  return CreateModule<Tracker>(kTrackers, config.tracker_config_case(), config,
                               KV_LOC);
}

}  // namespace quillon
