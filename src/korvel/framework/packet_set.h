#ifndef KORVEL_FRAMEWORK_PACKET_SET_H_
#define KORVEL_FRAMEWORK_PACKET_SET_H_

#include "korvel/framework/collection.h"
#include "korvel/framework/packet.h"

namespace korvel {

// The packets of one of a node's lists (for example its input side
// packets), by tag and index. A lookup that misses is fatal.
using PacketSet = internal::Collection<Packet>;

}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_PACKET_SET_H_
