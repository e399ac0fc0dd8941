#ifndef RESEARCH_OSTREL_FRAMEWORK_PACKET_FACTORY_CALLBACK_PACKET_FACTORY_H_
#define RESEARCH_OSTREL_FRAMEWORK_PACKET_FACTORY_CALLBACK_PACKET_FACTORY_H_

#include "absl/status/status.h"
#include "korvel/framework/packet.h"
#include "korvel/framework/packet_factory.pb.h"
#include "korvel/framework/packet_type.h"

namespace ostrel {

// Makes one side packet: a permanent Callback1<const korvel::Packet&> that
// collects the packets it is given into a container of the code that built
// the configuration (CallbackPacketFactoryOptions). The container is named
// by its address as "%p" text, which must have been registered with
// korvel::CallbackPointerRegistry; any other address is refused. The packet
// owns the callback; the callback only borrows the container. Registered as
// "CallbackPacketFactory".
class CallbackPacketFactory {
 public:
  // Declares the output as std::unique_ptr<Callback1<const korvel::Packet&>>.
  static absl::Status FillExpectations(const PacketFactoryOptions& options,
                                       korvel::PacketType* output);
  static absl::Status CreatePacket(const PacketFactoryOptions& options,
                                   korvel::Packet* output);
};

}  // namespace ostrel

#endif  // RESEARCH_OSTREL_FRAMEWORK_PACKET_FACTORY_CALLBACK_PACKET_FACTORY_H_
