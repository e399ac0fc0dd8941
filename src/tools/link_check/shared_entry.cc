#include "tools/link_check/registry.h"

// The one entry point of the shared library; the registrant it holds is
// reached by nothing.
std::vector<std::string> SharedRegisteredNames() {
  return link_check::RegisteredNames();
}
