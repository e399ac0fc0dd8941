#ifndef KORVEL_FRAMEWORK_TOOL_NAME_UTIL_H_
#define KORVEL_FRAMEWORK_TOOL_NAME_UTIL_H_

#include <string>

#include "korvel/framework/calculator.pb.h"

namespace korvel {
namespace tool {

// The name that identifies node `node_index` of `config` throughout the
// framework: its `name`, else its `calculator`; when several nodes share that
// base name, base + "_" + its 1-based rank among them (X_1, X_2, ...).
std::string CanonicalNodeName(const ostrel::CalculatorGraphConfig& config,
                              int node_index);

}  // namespace tool
}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_TOOL_NAME_UTIL_H_
