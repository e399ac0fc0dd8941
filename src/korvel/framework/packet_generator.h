#ifndef KORVEL_FRAMEWORK_PACKET_GENERATOR_H_
#define KORVEL_FRAMEWORK_PACKET_GENERATOR_H_

#include <memory>

#include "absl/status/status.h"
#include "korvel/framework/packet_generator.pb.h"
#include "korvel/framework/packet_set.h"
#include "korvel/framework/packet_type.h"
#include "korvel/framework/registration.h"

namespace korvel {

// A packet generator makes side packets from side packets before a graph
// runs. It keeps no state: a generator type is a class with two static
// functions,
//
//   static absl::Status FillExpectations(
//       const ostrel::PacketGeneratorOptions& extendable_options,
//       PacketTypeSet* input_side_packets, PacketTypeSet* output_side_packets);
//   static absl::Status Generate(
//       const ostrel::PacketGeneratorOptions& extendable_options,
//       const PacketSet& input_side_packets, PacketSet* output_side_packets);
//
// registered by name with REGISTER_PACKET_GENERATOR. The framework reaches
// them through an access object made by name for each use.

namespace internal {

// Access to the static functions of one generator type.
class StaticAccessToGenerator {
 public:
  virtual ~StaticAccessToGenerator() {}
  // Declares the type of each input and output side packet.
  virtual absl::Status FillExpectations(
      const ostrel::PacketGeneratorOptions& extendable_options,
      PacketTypeSet* input_side_packets,
      PacketTypeSet* output_side_packets) = 0;
  // Fills every output side packet.
  virtual absl::Status Generate(
      const ostrel::PacketGeneratorOptions& extendable_options,
      const PacketSet& input_side_packets, PacketSet* output_side_packets) = 0;
};

// Forwards to the static functions of generator class T.
template <typename T>
class StaticAccessToGeneratorTyped : public StaticAccessToGenerator {
 public:
  absl::Status FillExpectations(
      const ostrel::PacketGeneratorOptions& extendable_options,
      PacketTypeSet* input_side_packets,
      PacketTypeSet* output_side_packets) final {
    return T::FillExpectations(extendable_options, input_side_packets,
                               output_side_packets);
  }
  absl::Status Generate(const ostrel::PacketGeneratorOptions& extendable_options,
                        const PacketSet& input_side_packets,
                        PacketSet* output_side_packets) final {
    return T::Generate(extendable_options, input_side_packets,
                       output_side_packets);
  }
};

// Every lookup makes a new access object, owned by the caller.
using StaticAccessToGeneratorRegistry =
    GlobalFactoryRegistry<std::unique_ptr<StaticAccessToGenerator>>;

}  // namespace internal
}  // namespace korvel

// Registers generator class `name` under its qualified name, e.g.
// REGISTER_PACKET_GENERATOR(::quillon::QuillonGenerator).
#define REGISTER_PACKET_GENERATOR(name)                                     \
  KORVEL_REGISTER_FACTORY_FUNCTION_QUALIFIED(                               \
      ::korvel::internal::StaticAccessToGeneratorRegistry,                  \
      generator_registration, name,                                         \
      []() -> std::unique_ptr<::korvel::internal::StaticAccessToGenerator> { \
        return std::make_unique<                                            \
            ::korvel::internal::StaticAccessToGeneratorTyped<name>>();      \
      })

#endif  // KORVEL_FRAMEWORK_PACKET_GENERATOR_H_
