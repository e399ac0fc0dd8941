#ifndef TOOLS_LINK_CHECK_REGISTRY_H_
#define TOOLS_LINK_CHECK_REGISTRY_H_

#include <string>
#include <vector>

// A name list filled by static initialisers; shows that the build links
// objects nobody references.
namespace link_check {

bool RegisterName(const std::string& name);
std::vector<std::string> RegisteredNames();

}  // namespace link_check

#endif  // TOOLS_LINK_CHECK_REGISTRY_H_
