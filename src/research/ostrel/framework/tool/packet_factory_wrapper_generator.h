#ifndef RESEARCH_OSTREL_FRAMEWORK_TOOL_PACKET_FACTORY_WRAPPER_GENERATOR_H_
#define RESEARCH_OSTREL_FRAMEWORK_TOOL_PACKET_FACTORY_WRAPPER_GENERATOR_H_

#include "absl/status/status.h"
#include "korvel/framework/packet_generator.h"
#include "korvel/framework/packet_generator.pb.h"

namespace ostrel {

// The packet generator, registered as "PacketFactoryWrapperGenerator", that
// runs one packet factory: the factory named by the
// `PacketFactoryWrapperGeneratorOptions` extension of its options makes the
// generator's one output side packet. It takes no input side packets. The
// factory's access object lives for one call only.
class PacketFactoryWrapperGenerator {
 public:
  static absl::Status FillExpectations(
      const PacketGeneratorOptions& extendable_options,
      korvel::PacketTypeSet* input_side_packets,
      korvel::PacketTypeSet* output_side_packets);

  static absl::Status Generate(const PacketGeneratorOptions& extendable_options,
                               const korvel::PacketSet& input_side_packets,
                               korvel::PacketSet* output_side_packets);
};

}  // namespace ostrel

#endif  // RESEARCH_OSTREL_FRAMEWORK_TOOL_PACKET_FACTORY_WRAPPER_GENERATOR_H_
