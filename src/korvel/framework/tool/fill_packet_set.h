#ifndef KORVEL_FRAMEWORK_TOOL_FILL_PACKET_SET_H_
#define KORVEL_FRAMEWORK_TOOL_FILL_PACKET_SET_H_

#include <map>
#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "korvel/framework/packet.h"
#include "korvel/framework/packet_set.h"
#include "korvel/framework/packet_type.h"

namespace korvel {
namespace tool {

// A packet set over the tag map of `input_side_packet_types`, each entry
// taken by name from `input_side_packets` and validated against its type.
// With `missing_packet_count` absent names are only counted (their entries
// stay empty); without it each one is an error. A packet that fails
// validation never reaches the result.
absl::StatusOr<std::unique_ptr<PacketSet>> FillPacketSet(
    const PacketTypeSet& input_side_packet_types,
    const std::map<std::string, Packet>& input_side_packets,
    int* missing_packet_count = nullptr);

}  // namespace tool
}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_TOOL_FILL_PACKET_SET_H_
