/*
 * Adapts a registered packet factory to the packet-generator interface. Both entry points read the
 * PacketFactoryWrapperGeneratorOptions extension and look up the factory by package and type
 * through the factory registry. They then forward to it with the factory's own options and the
 * generator's first untagged output side packet. The lookup is repeated on every call, the access
 * object is dropped on return, and failures keep their status code but gain the factory's name.
 */
#include "research/ostrel/framework/tool/packet_factory_wrapper_generator.h"

#include <memory>

#include "korvel/framework/packet_factory_wrapper_generator.pb.h"
#include "research/ostrel/framework/packet_factory.h"
#include "util/task/status_builder.h"
#include "util/task/status_macros.h"

namespace ostrel {
namespace {

using FactoryAccess = std::unique_ptr<internal::StaticAccessToFactory>;

// The lookup searches within options.package(). A failure keeps the registry's code and message
// and adds "Unable to find PacketFactory" with the quoted type, so both texts appear.
absl::StatusOr<FactoryAccess> FindFactory(
    const PacketFactoryWrapperGeneratorOptions& options) {
  absl::StatusOr<FactoryAccess> factory =
      internal::StaticAccessToFactoryRegistry::CreateByNameInNamespace(
          options.package(), options.type());
  if (!factory.ok()) {
    return util::StatusBuilder(factory.status())
           << "Unable to find PacketFactory \"" << options.type() << "\"";
  }
  return factory;
}

}  // namespace

// Only the output side packet is declared, by the factory itself, at tag "" index 0. The input
// side packet set is left untouched, so the wrapper takes no inputs.
absl::Status PacketFactoryWrapperGenerator::FillExpectations(
    const PacketGeneratorOptions& extendable_options,
    korvel::PacketTypeSet* input_side_packets,
    korvel::PacketTypeSet* output_side_packets) {
  const PacketFactoryWrapperGeneratorOptions& options =
      extendable_options.GetExtension(PacketFactoryWrapperGeneratorOptions::ext);
  ASSIGN_OR_RETURN(FactoryAccess factory, FindFactory(options));
  absl::Status status = factory->FillExpectations(
      options.options(), &output_side_packets->Get("", 0));
  if (!status.ok()) {
    // SetPrepend places the prefix before the factory's message and keeps its code, giving for
    // example "IntFactory::FillExpectations() failed: no types today".
    return util::StatusBuilder(status).SetPrepend()
           << options.type() << "::FillExpectations() failed: ";
  }
  return absl::OkStatus();
}

absl::Status PacketFactoryWrapperGenerator::Generate(
    const PacketGeneratorOptions& extendable_options,
    const korvel::PacketSet& input_side_packets,
    korvel::PacketSet* output_side_packets) {
  const PacketFactoryWrapperGeneratorOptions& options =
      extendable_options.GetExtension(PacketFactoryWrapperGeneratorOptions::ext);
  ASSIGN_OR_RETURN(FactoryAccess factory, FindFactory(options));
  // The factory writes its packet straight into the generator's first untagged output side packet.
  absl::Status status =
      factory->CreatePacket(options.options(), &output_side_packets->Get("", 0));
  if (!status.ok()) {
    return util::StatusBuilder(status).SetPrepend()
           << options.type() << "::CreatePacket() failed: ";
  }
  return absl::OkStatus();
}

// The registry name is the class name "PacketFactoryWrapperGenerator", which is the name the
// converted configs refer to.
REGISTER_PACKET_GENERATOR(PacketFactoryWrapperGenerator);

}  // namespace ostrel
