// Delivers stream packets to a caller's callback.
//
// Input side packets (first match wins): "CALLBACK", a
// std::function<void(const Packet&)> called with input 0; "VECTOR_CALLBACK",
// a std::function<void(const std::vector<Packet>&)> called with one packet
// per untagged input; or the untagged side packet 0, a
// std::unique_ptr<Callback1<const Packet&>>. With "OBSERVE_TIMESTAMP_BOUNDS"
// (true) it also runs, with an empty packet, for bound changes.

#include <functional>
#include <memory>
#include <vector>

#include "korvel/framework/calculator_framework.h"
#include "util/callback/callback.h"

namespace korvel {
namespace tool {

class CallbackCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    const bool vector_callback = SetCallbackType(cc);
    if (cc->InputSidePackets().HasTag("OBSERVE_TIMESTAMP_BOUNDS")) {
      cc->InputSidePackets().Tag("OBSERVE_TIMESTAMP_BOUNDS").Set<bool>();
      cc->SetProcessTimestampBounds(true);
    }
    if (vector_callback) {
      for (int i = 0; i < cc->Inputs().NumEntries(""); ++i) {
        cc->Inputs().Index(i).SetAny();
      }
    } else {
      cc->Inputs().Index(0).SetAny();
    }
    return absl::OkStatus();
  }

  absl::Status Open(CalculatorContext* cc) override {
    const PacketSet& side_packets = cc->InputSidePackets();
    if (side_packets.HasTag("CALLBACK")) {
      callback_ = side_packets.Tag("CALLBACK")
                      .Get<std::function<void(const Packet&)>>();
    } else if (side_packets.HasTag("VECTOR_CALLBACK")) {
      vector_callback_ =
          side_packets.Tag("VECTOR_CALLBACK")
              .Get<std::function<void(const std::vector<Packet>&)>>();
    } else {
      Callback1<const Packet&>* callback =
          GetFromUniquePtr<Callback1<const Packet&>>(side_packets.Index(0));
      if (callback != nullptr) {
        callback_ = [callback](const Packet& packet) { callback->Run(packet); };
      }
    }
    if (!callback_ && !vector_callback_) {
      return absl::InvalidArgumentError("missing callback.");
    }
    if (side_packets.HasTag("OBSERVE_TIMESTAMP_BOUNDS") &&
        !side_packets.Tag("OBSERVE_TIMESTAMP_BOUNDS").Get<bool>()) {
      return absl::InvalidArgumentError(
          "The value of the OBSERVE_TIMESTAMP_BOUNDS input side packet must be "
          "set to true");
    }
    return absl::OkStatus();
  }

  absl::Status Process(CalculatorContext* cc) override {
    if (callback_) {
      callback_(cc->Inputs().Index(0).Value());
    } else {
      std::vector<Packet> packets;
      packets.reserve(cc->Inputs().NumEntries(""));
      for (int i = 0; i < cc->Inputs().NumEntries(""); ++i) {
        packets.push_back(cc->Inputs().Index(i).Value());
      }
      vector_callback_(packets);
    }
    return absl::OkStatus();
  }

 private:
  // Declares the callback side packet; true for the vector form.
  static bool SetCallbackType(CalculatorContract* cc) {
    auto& side_packets = cc->InputSidePackets();
    // A "VECTOR_CALLBACK" next to "CALLBACK" is typed but not used.
    if (side_packets.HasTag("VECTOR_CALLBACK")) {
      side_packets.Tag("VECTOR_CALLBACK")
          .Set<std::function<void(const std::vector<Packet>&)>>();
    }
    if (side_packets.HasTag("CALLBACK")) {
      side_packets.Tag("CALLBACK").Set<std::function<void(const Packet&)>>();
      return false;
    }
    if (side_packets.HasTag("VECTOR_CALLBACK")) return true;
    side_packets.Index(0).Set<std::unique_ptr<Callback1<const Packet&>>>();
    return false;
  }

  std::function<void(const Packet&)> callback_;
  std::function<void(const std::vector<Packet>&)> vector_callback_;
};

REGISTER_CALCULATOR(CallbackCalculator);

}  // namespace tool
}  // namespace korvel
