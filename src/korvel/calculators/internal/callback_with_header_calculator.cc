// Delivers each "INPUT" packet, together with the stream's header, to a
// caller's callback. The header is the "INPUT" stream header when there is
// one, else the first packet of "HEADER"; an "INPUT" packet before any header
// is an error.
//
// Input side packets: "CALLBACK", a
// std::function<void(const Packet&, const Packet&)>, or the untagged side
// packet 0, a std::unique_ptr<Callback2<const Packet&, const Packet&>>.

#include <functional>
#include <memory>

#include "korvel/framework/calculator_framework.h"
#include "util/callback/callback.h"

namespace korvel {
namespace tool {

class CallbackWithHeaderCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    cc->Inputs().Tag("INPUT").SetAny();
    cc->Inputs().Tag("HEADER").SetAny();
    if (UsesTaggedCallback(*cc)) {
      if (!cc->InputSidePackets().HasTag("CALLBACK")) {
        return absl::InvalidArgumentError(
            "CallbackWithHeaderCalculator takes its callback from the "
            "\"CALLBACK\" input side packet when side packets are tagged.");
      }
      cc->InputSidePackets().Tag("CALLBACK")
          .Set<std::function<void(const Packet&, const Packet&)>>();
    } else {
      cc->InputSidePackets().Index(0)
          .Set<std::unique_ptr<Callback2<const Packet&, const Packet&>>>();
    }
    return absl::OkStatus();
  }

  absl::Status Open(CalculatorContext* cc) override {
    const PacketSet& side_packets = cc->InputSidePackets();
    if (side_packets.HasTag("CALLBACK")) {
      callback_ = side_packets.Tag("CALLBACK")
                      .Get<std::function<void(const Packet&, const Packet&)>>();
    } else {
      auto* callback =
          GetFromUniquePtr<Callback2<const Packet&, const Packet&>>(
              side_packets.Index(0));
      if (callback != nullptr) {
        callback_ = [callback](const Packet& packet, const Packet& header) {
          callback->Run(packet, header);
        };
      }
    }
    if (!callback_) {
      return absl::InvalidArgumentError("callback is nullptr.");
    }
    if (!cc->Inputs().HasTag("INPUT")) {
      return absl::InvalidArgumentError("No input stream connected.");
    }
    if (!cc->Inputs().HasTag("HEADER")) {
      return absl::InvalidArgumentError("No header stream connected.");
    }
    if (!cc->Inputs().Tag("INPUT").Header().IsEmpty()) {
      header_packet_ = cc->Inputs().Tag("INPUT").Header();
    }
    return absl::OkStatus();
  }

  absl::Status Process(CalculatorContext* cc) override {
    const Packet& input = cc->Inputs().Tag("INPUT").Value();
    if (!input.IsEmpty() && header_packet_.IsEmpty()) {
      return absl::UnknownError("Header not available!");
    }
    if (header_packet_.IsEmpty() &&
        !cc->Inputs().Tag("HEADER").Value().IsEmpty()) {
      header_packet_ = cc->Inputs().Tag("HEADER").Value();
    }
    if (!input.IsEmpty()) callback_(input, header_packet_);
    return absl::OkStatus();
  }

 private:
  // Whether the side packets carry any tag, which selects "CALLBACK".
  static bool UsesTaggedCallback(const CalculatorContract& cc) {
    const auto tags = cc.InputSidePackets().GetTags();
    return tags.size() > 1 || (tags.size() == 1 && !tags.begin()->empty());
  }

  std::function<void(const Packet&, const Packet&)> callback_;
  Packet header_packet_;
};

REGISTER_CALCULATOR(CallbackWithHeaderCalculator);

}  // namespace tool
}  // namespace korvel
