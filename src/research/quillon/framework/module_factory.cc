/*
 * Scans a family's case-to-alias pairs in order and returns the first match, or "" when none
 * matches.
 */
#include "research/quillon/framework/module_factory.h"

namespace quillon {

std::string ModuleAlias(const ModuleFamily& family, int config_case) {
  for (const auto& [number, alias] : family.aliases) {
    if (number == config_case) return alias;
  }
  return "";
}

}  // namespace quillon
