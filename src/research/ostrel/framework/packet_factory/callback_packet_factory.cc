/*
 * Builds a callback side packet that routes packets into a container owned by other code.
 * FillExpectations accepts only the two supported kinds and declares the output as a unique_ptr to
 * the callback. CreatePacket looks up the container by its pointer text in
 * CallbackPointerRegistry, binds it to one of the two helpers as a permanent callback, and hands
 * ownership of the callback to the packet.
 */
#include "research/ostrel/framework/packet_factory/callback_packet_factory.h"

#include <memory>
#include <vector>

#include "korvel/framework/callback_pointer_registry.h"
#include "research/ostrel/framework/packet_factory.h"
#include "research/ostrel/framework/packet_factory/callback_packet_factory.pb.h"
#include "util/callback/callback.h"

namespace ostrel {
namespace {

using korvel::Packet;
using PacketCallback = Callback1<const Packet&>;

// Appends every packet, whatever its timestamp.
void AppendToVector(std::vector<Packet>* target, const Packet& packet) {
  target->push_back(packet);
}

// Ignores every packet not at PostStream. The PostStream packet overwrites the target, and any
// earlier value stays until then.
void StorePostStreamPacket(Packet* target, const Packet& packet) {
  if (packet.Timestamp() == korvel::Timestamp::PostStream()) *target = packet;
}

}  // namespace

REGISTER_PACKET_FACTORY(CallbackPacketFactory);

absl::Status CallbackPacketFactory::FillExpectations(
    const PacketFactoryOptions& options, korvel::PacketType* output) {
  const CallbackPacketFactoryOptions& callback_options =
      options.GetExtension(CallbackPacketFactoryOptions::ext);
  if (callback_options.type() != CallbackPacketFactoryOptions::VECTOR_PACKET &&
      callback_options.type() !=
          CallbackPacketFactoryOptions::POST_STREAM_PACKET) {
    return absl::InvalidArgumentError("Invalid type of callback to produce.");
  }
  // Only the type is declared here; the pointer text is not checked until CreatePacket.
  output->Set<std::unique_ptr<PacketCallback>>();
  return absl::OkStatus();
}

absl::Status CallbackPacketFactory::CreatePacket(
    const PacketFactoryOptions& options, korvel::Packet* output) {
  const CallbackPacketFactoryOptions& callback_options =
      options.GetExtension(CallbackPacketFactoryOptions::ext);
  PacketCallback* callback = nullptr;
  switch (callback_options.type()) {
    case CallbackPacketFactoryOptions::POST_STREAM_PACKET: {
      absl::StatusOr<Packet*> target =
          korvel::CallbackPointerRegistry::GetPacket(callback_options.pointer());
      // Any text not currently registered as a packet target fails here. The status is returned
      // unchanged and output is not touched.
      if (!target.ok()) return target.status();
      // A permanent callback can be run many times. It only holds the raw target pointer, so the
      // registered container has to outlive every run.
      callback = NewPermanentCallback(&StorePostStreamPacket, *target);
      break;
    }
    case CallbackPacketFactoryOptions::VECTOR_PACKET: {
      absl::StatusOr<std::vector<Packet>*> target =
          korvel::CallbackPointerRegistry::GetVector(callback_options.pointer());
      if (!target.ok()) return target.status();
      callback = NewPermanentCallback(&AppendToVector, *target);
      break;
    }
    // UNKNOWN and any other kind end up here, with a message that differs from FillExpectations'.
    default:
      return absl::InvalidArgumentError("Invalid type to dump into.");
  }
  *output = korvel::AdoptAsUniquePtr(callback);
  return absl::OkStatus();
}

}  // namespace ostrel
