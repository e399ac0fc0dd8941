// Nothing refers to this file: it only registers itself at load.
#include "tools/link_check/registry.h"

namespace {
const bool registered = link_check::RegisterName("unreferenced_registrant");
}  // namespace
