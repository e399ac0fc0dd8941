/*
 * Stores names in a vector built on first use and never freed, so static initialisers anywhere can
 * register in any order.
 */
#include "tools/link_check/registry.h"

namespace link_check {
namespace {
std::vector<std::string>& Names() {
  static auto* names = new std::vector<std::string>;
  return *names;
}
}  // namespace

bool RegisterName(const std::string& name) {
  Names().push_back(name);
  return true;
}

std::vector<std::string> RegisteredNames() { return Names(); }

}  // namespace link_check
