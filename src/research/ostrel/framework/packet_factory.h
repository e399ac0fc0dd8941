#ifndef RESEARCH_OSTREL_FRAMEWORK_PACKET_FACTORY_H_
#define RESEARCH_OSTREL_FRAMEWORK_PACKET_FACTORY_H_

#include <memory>

#include "absl/status/status.h"
#include "korvel/framework/packet_factory.pb.h"
#include "korvel/framework/registration.h"

namespace korvel {
class Packet;
class PacketType;
}  // namespace korvel

namespace ostrel {

// A packet factory is the older form of a packet generator: it makes one side
// packet from its options alone. It keeps no state: a factory type is a class
// with two static functions,
//
//   static absl::Status FillExpectations(
//       const ostrel::PacketFactoryOptions& options,
//       korvel::PacketType* output);
//   static absl::Status CreatePacket(
//       const ostrel::PacketFactoryOptions& options, korvel::Packet* output);
//
// registered by name with REGISTER_PACKET_FACTORY. A configuration's packet
// factories are run through the "PacketFactoryWrapperGenerator" generator.

namespace internal {

// Access to the static functions of one factory type.
class StaticAccessToFactory {
 public:
  virtual ~StaticAccessToFactory() {}
  // Declares the type of the one packet the factory makes.
  virtual absl::Status FillExpectations(const PacketFactoryOptions& options,
                                        korvel::PacketType* output) = 0;
  // Makes that packet.
  virtual absl::Status CreatePacket(const PacketFactoryOptions& options,
                                    korvel::Packet* output) = 0;
};

// Forwards to the static functions of factory class T.
template <typename T>
class StaticAccessToFactoryTyped : public StaticAccessToFactory {
 public:
  absl::Status FillExpectations(const PacketFactoryOptions& options,
                                korvel::PacketType* output) final {
    return T::FillExpectations(options, output);
  }
  absl::Status CreatePacket(const PacketFactoryOptions& options,
                            korvel::Packet* output) final {
    return T::CreatePacket(options, output);
  }
};

// Every lookup makes a new access object, owned by the caller.
using StaticAccessToFactoryRegistry =
    korvel::GlobalFactoryRegistry<std::unique_ptr<StaticAccessToFactory>>;

}  // namespace internal
}  // namespace ostrel

// Registers factory class `name` under its qualified name.
#define REGISTER_PACKET_FACTORY(name)                                         \
  KORVEL_REGISTER_FACTORY_FUNCTION_QUALIFIED(                                 \
      ::ostrel::internal::StaticAccessToFactoryRegistry,                      \
      packet_factory_registration, name,                                      \
      []() -> std::unique_ptr<::ostrel::internal::StaticAccessToFactory> {    \
        return std::make_unique<                                              \
            ::ostrel::internal::StaticAccessToFactoryTyped<name>>();          \
      })

#endif  // RESEARCH_OSTREL_FRAMEWORK_PACKET_FACTORY_H_
