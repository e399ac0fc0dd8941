// Produces, as output side packet 0, a packet callback that collects packets
// into a caller's container: every packet into a std::vector<Packet>
// (VECTOR_PACKET), or the post-stream packet into a Packet
// (POST_STREAM_PACKET). The container is named by its address as "%p" text
// in the options, and must have been offered by code in this process through
// CallbackPointerRegistry; any other address is refused.
//
// Options: ostrel.CallbackPacketCalculatorOptions.

#include <functional>
#include <vector>

#include "korvel/calculators/internal/callback_packet_calculator.pb.h"
#include "korvel/framework/calculator_framework.h"
#include "korvel/framework/callback_pointer_registry.h"
#include "util/task/status_macros.h"

namespace korvel {

using ostrel::CallbackPacketCalculatorOptions;

class CallbackPacketCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    const auto& options = cc->Options<CallbackPacketCalculatorOptions>();
    switch (options.type()) {
      case CallbackPacketCalculatorOptions::VECTOR_PACKET:
      case CallbackPacketCalculatorOptions::POST_STREAM_PACKET:
        cc->OutputSidePackets().Index(0)
            .Set<std::function<void(const Packet&)>>();
        return absl::OkStatus();
      default:
        return absl::InvalidArgumentError("Invalid type of callback to produce.");
    }
  }

  absl::Status Open(CalculatorContext* cc) override {
    const auto& options = cc->Options<CallbackPacketCalculatorOptions>();
    std::function<void(const Packet&)> callback;
    switch (options.type()) {
      case CallbackPacketCalculatorOptions::VECTOR_PACKET: {
        ASSIGN_OR_RETURN(std::vector<Packet> * target,
                         CallbackPointerRegistry::GetVector(options.pointer()));
        callback = [target](const Packet& packet) { target->push_back(packet); };
        break;
      }
      case CallbackPacketCalculatorOptions::POST_STREAM_PACKET: {
        ASSIGN_OR_RETURN(Packet * target,
                         CallbackPointerRegistry::GetPacket(options.pointer()));
        callback = [target](const Packet& packet) {
          if (packet.Timestamp() == Timestamp::PostStream()) *target = packet;
        };
        break;
      }
      default:
        return absl::InvalidArgumentError("Invalid type to dump into.");
    }
    cc->OutputSidePackets().Index(0).Set(
        MakePacket<std::function<void(const Packet&)>>(std::move(callback)));
    return absl::OkStatus();
  }

  absl::Status Process(CalculatorContext* cc) override {
    return absl::OkStatus();
  }
};

REGISTER_CALCULATOR(CallbackPacketCalculator);

}  // namespace korvel
