#ifndef RESEARCH_OSTREL_FRAMEWORK_TOOL_LEGACY_CONFIG_CONVERSION_H_
#define RESEARCH_OSTREL_FRAMEWORK_TOOL_LEGACY_CONFIG_CONVERSION_H_

#include "absl/status/status.h"
#include "korvel/framework/calculator.pb.h"

namespace ostrel {
namespace tool {

// Rewrites the deprecated `external_input` / `external_output` fields of the
// nodes, packet generators, packet factories and status handlers of `config`
// into their side-packet fields. An entry that sets both forms fails; on
// failure the entries already converted stay converted.
absl::Status ConvertExternalInputs(CalculatorGraphConfig* config);

// Replaces every packet factory of `config` by a "PacketFactoryWrapperGenerator"
// packet generator that runs it, placed before the existing generators in
// factory order. Leaves `config` without packet factories.
absl::Status ConvertPacketFactories(CalculatorGraphConfig* config);

}  // namespace tool
}  // namespace ostrel

#endif  // RESEARCH_OSTREL_FRAMEWORK_TOOL_LEGACY_CONFIG_CONVERSION_H_
