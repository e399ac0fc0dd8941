/*
 * Derives the display name of a node from its name, else its calculator. A 1-based rank is
 * appended only when that base is shared, and the rank comes from one pass over all nodes.
 */
#include "korvel/framework/tool/name_util.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/string_view.h"

namespace korvel {
namespace tool {
namespace {

absl::string_view BaseName(const ostrel::CalculatorGraphConfig::Node& node) {
  return node.name().empty() ? node.calculator() : node.name();
}

}  // namespace

std::string CanonicalNodeName(const ostrel::CalculatorGraphConfig& config,
                              int node_index) {
  const absl::string_view base = BaseName(config.node(node_index));
  int same_before = 0;
  int same_total = 0;
  for (int i = 0; i < config.node_size(); ++i) {
    if (BaseName(config.node(i)) != base) continue;
    ++same_total;
    if (i < node_index) ++same_before;
  }
  // E.g. unnamed nodes with calculators A, B, A: node 1 is "B" and node 2 is "A_2".
  if (same_total == 1) return std::string(base);
  return absl::StrCat(base, "_", same_before + 1);
}

}  // namespace tool
}  // namespace korvel
