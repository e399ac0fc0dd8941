#ifndef KORVEL_FRAMEWORK_OUTPUT_SIDE_PACKET_H_
#define KORVEL_FRAMEWORK_OUTPUT_SIDE_PACKET_H_

#include "korvel/framework/collection.h"
#include "korvel/framework/packet.h"

namespace korvel {

// What a calculator sees of one of its output side packets. Errors of Set
// (a second Set in a run, a wrong type) are reported to the graph, never to
// the calculator.
class OutputSidePacket {
 public:
  virtual ~OutputSidePacket() = default;
  virtual void Set(const Packet& packet) = 0;
};

// A node's output side packets, not owned.
using OutputSidePacketSet =
    internal::Collection<OutputSidePacket,
                         internal::CollectionStorage::kStorePointer>;

}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_OUTPUT_SIDE_PACKET_H_
