/*
 * Builds a packet set laid out by the tag map of a packet type set, copying each side packet found
 * by name and checking it against its declared type. Every problem goes into one list, and the
 * list comes back as a single combined status. A caller therefore sees all missing and invalid
 * packets at once instead of only the first.
 */
#include "korvel/framework/tool/fill_packet_set.h"

#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "korvel/framework/tool/status_util.h"

namespace korvel {
namespace tool {

absl::StatusOr<std::unique_ptr<PacketSet>> FillPacketSet(
    const PacketTypeSet& input_side_packet_types,
    const std::map<std::string, Packet>& input_side_packets,
    int* missing_packet_count) {
  if (missing_packet_count != nullptr) *missing_packet_count = 0;
  std::vector<absl::Status> errors;
  auto packet_set = std::make_unique<PacketSet>(input_side_packet_types.TagMap());
  const auto& names = input_side_packet_types.TagMap()->Names();
  for (CollectionItemId id = input_side_packet_types.BeginId();
       id < input_side_packet_types.EndId(); ++id) {
    const std::string& name = names[id.value()];
    const auto iter = input_side_packets.find(name);
    if (iter == input_side_packets.end()) {
      // Counting and erroring exclude each other. With a non-null counter, a missing packet is
      // only counted and its slot stays as the constructor left it.
      if (missing_packet_count != nullptr) {
        ++(*missing_packet_count);
      } else {
        errors.push_back(absl::InvalidArgumentError(
            absl::StrCat("Missing input side packet: ", name)));
      }
      continue;
    }
    packet_set->Get(id) = iter->second;
    absl::Status status = input_side_packet_types.Get(id).Validate(iter->second);
    if (!status.ok()) {
      // Tag and index are recovered from the id only for the error text, so a failure names the
      // packet both ways.
      const auto [tag, index] =
          input_side_packet_types.TagMap()->TagAndIndexFromId(id);
      errors.push_back(AddStatusPrefix(
          absl::StrCat("Packet \"", name, "\" with tag \"", tag,
                       "\" and index ", index, " failed validation.  "),
          status));
    }
  }
  if (!errors.empty()) {
    return CombinedStatus("FillPacketSet failed:", errors);
  }
  return packet_set;
}

}  // namespace tool
}  // namespace korvel
