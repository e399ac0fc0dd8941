// Runs one packet generator inside a node: the generator makes the node's
// output side packets from its input side packets when the node opens. The
// graph uses it for generators whose inputs appear only during a run.
//
// Options: ostrel.PacketGeneratorWrapperCalculatorOptions.

#include <memory>
#include <utility>

#include "korvel/calculators/core/packet_generator_wrapper_calculator.pb.h"
#include "korvel/framework/calculator_framework.h"
#include "korvel/framework/packet_generator.h"
#include "util/task/status_builder.h"
#include "util/task/status_macros.h"

namespace korvel {
namespace {

// Looks up the generator by name in the package given by the options. An unknown name makes this
// return an error status; the test shows it as NotFound.
absl::StatusOr<std::unique_ptr<internal::StaticAccessToGenerator>>
LookUpGenerator(const ostrel::PacketGeneratorWrapperCalculatorOptions& options) {
  return internal::StaticAccessToGeneratorRegistry::CreateByNameInNamespace(
      options.package(), options.packet_generator());
}

}  // namespace

class PacketGeneratorWrapperCalculator : public CalculatorBase {
 public:
  // The node's side-packet contract is exactly what the generator's FillExpectations declares for
  // the options' nested generator options.
  static absl::Status GetContract(CalculatorContract* cc) {
    const auto& options =
        cc->Options<ostrel::PacketGeneratorWrapperCalculatorOptions>();
    // The lookup is repeated in Open because the calculator keeps no fields, so no generator
    // instance carries over from GetContract.
    ASSIGN_OR_RETURN(std::unique_ptr<internal::StaticAccessToGenerator> generator,
                     LookUpGenerator(options));
    absl::Status status = generator->FillExpectations(
        options.options(), &cc->InputSidePackets(), &cc->OutputSidePackets());
    if (!status.ok()) {
      // SetPrepend puts the generator name in front of the original message and keeps its code,
      // for example "DoublingGenerator::FillExpectations() failed: ...".
      return util::StatusBuilder(std::move(status), KV_LOC).SetPrepend()
             << options.packet_generator() << "::FillExpectations() failed: ";
    }
    return absl::OkStatus();
  }

  absl::Status Open(CalculatorContext* cc) override {
    const auto& options =
        cc->Options<ostrel::PacketGeneratorWrapperCalculatorOptions>();
    ASSIGN_OR_RETURN(std::unique_ptr<internal::StaticAccessToGenerator> generator,
                     LookUpGenerator(options));
    // The PacketSet is built on the node's output tag map, so its ids line up with
    // cc->OutputSidePackets() and the copy loop can use the same CollectionItemId for both.
    PacketSet output_packets(cc->OutputSidePackets().TagMap());
    absl::Status status = generator->Generate(
        options.options(), cc->InputSidePackets(), &output_packets);
    if (!status.ok()) {
      // The graph adds the node name in front of this message, as the wrapper test's expected
      // message shows.
      return util::StatusBuilder(std::move(status), KV_LOC).SetPrepend()
             << options.packet_generator() << "::Generate() failed: ";
    }
    // Copies every output id, from BeginId to EndId, from the generator's set into the node's
    // output side packets.
    for (CollectionItemId id = output_packets.BeginId();
         id < output_packets.EndId(); ++id) {
      cc->OutputSidePackets().Get(id).Set(output_packets.Get(id));
    }
    return absl::OkStatus();
  }

  // Process does nothing: all of the work happens once, in Open.
  absl::Status Process(CalculatorContext* cc) override {
    return absl::OkStatus();
  }
};

REGISTER_CALCULATOR(PacketGeneratorWrapperCalculator);

}  // namespace korvel
