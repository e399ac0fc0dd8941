// The process's time-zone data finder, installed in the time library at load:
// zones come from the system's zone files, and when those lack a zone, from
// a small built-in set of critical zones (America/Los_Angeles), with a
// warning. "Etc/Unknown" is served as "Etc/GMT". Nothing in this library
// loads a zone by itself. Thread-safe.
#ifndef BASE_TIME_ZONE_SOURCE_H_
#define BASE_TIME_ZONE_SOURCE_H_

#include <functional>
#include <memory>
#include <string>

#include "absl/time/internal/cctz/include/cctz/zone_info_source.h"

namespace base {

using ZoneInfoSourceFinder =
    std::function<std::unique_ptr<absl::time_internal::cctz::ZoneInfoSource>(
        const std::string&)>;

// The data of zone `name`: what `fallback` (the system's finder) returns,
// else a built-in zone (a "crit:" prefix is allowed), else null.
std::unique_ptr<absl::time_internal::cctz::ZoneInfoSource> CustomFactory(
    const std::string& name, const ZoneInfoSourceFinder& fallback);

}  // namespace base

#endif  // BASE_TIME_ZONE_SOURCE_H_
