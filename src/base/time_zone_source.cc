/*
 * Resolves time-zone names for the time library. It first asks the fallback finder it is given,
 * then looks in a name-sorted table of compiled-in zones, which it serves from memory after a raw
 * warning. "Etc/Unknown" is resolved as "Etc/GMT", and a "crit:" prefix is removed only for the
 * table lookup. Defining the library's factory variable is what sends every zone load through
 * CustomFactory.
 */
#include "base/time_zone_source.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "base/mem_zone_info_source.h"
#include "base/raw_logging.h"

namespace base {
namespace {

#include "base/critical_zone_info.inc"

struct ZoneEntry {
  const char* name;
  const unsigned char* data;
  size_t size;
};

// Sorted by name.
constexpr ZoneEntry kCriticalZones[] = {
    {"America/Los_Angeles", kLosAngelesZoneInfo, sizeof(kLosAngelesZoneInfo)},
};

// Binary search by name, so kCriticalZones must stay sorted. The exact comparison after
// lower_bound means a prefix such as "America/Los_Angele" finds nothing.
const ZoneEntry* FindCritical(const std::string& name) {
  const auto* it = std::lower_bound(
      std::begin(kCriticalZones), std::end(kCriticalZones), name,
      [](const ZoneEntry& e, const std::string& n) { return e.name < n; });
  if (it == std::end(kCriticalZones) || name != it->name) return nullptr;
  return it;
}

}  // namespace

std::unique_ptr<absl::time_internal::cctz::ZoneInfoSource> CustomFactory(
    const std::string& name, const ZoneInfoSourceFinder& fallback) {
  // One level of recursion: "Etc/GMT" is not rewritten again, so the fallback only ever sees
  // "Etc/GMT".
  if (name == "Etc/Unknown") return CustomFactory("Etc/GMT", fallback);
  // The fallback gets the name as given, "crit:" prefix included.
  if (auto source = fallback(name)) return source;
  constexpr char kCrit[] = "crit:";
  // rfind at position 0 is a prefix test. "crit:America/Los_Angeles" becomes
  // "America/Los_Angeles", and any other name is kept whole.
  const std::string bare =
      name.rfind(kCrit, 0) == 0 ? name.substr(std::strlen(kCrit)) : name;
  const ZoneEntry* entry = FindCritical(bare);
  if (entry == nullptr) return nullptr;
  RAW_LOG(WARNING, "Falling back to critical %s zoneinfo data", bare.c_str());
  // The source reads the table's static bytes, which live for the whole process.
  return std::make_unique<MemZoneInfoSource>(entry->data, entry->size);
}

}  // namespace base

// Installs the finder in the time library (replacing its default).
namespace absl {
ABSL_NAMESPACE_BEGIN
namespace time_internal {
namespace cctz_extension {

ZoneInfoSourceFactory zone_info_source_factory = base::CustomFactory;

}  // namespace cctz_extension
}  // namespace time_internal
ABSL_NAMESPACE_END
}  // namespace absl
