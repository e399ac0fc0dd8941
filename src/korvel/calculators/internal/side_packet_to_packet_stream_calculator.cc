// Turns its untagged input side packet into a stream of one packet at
// Timestamp::PostStream(), then closes the stream.

#include "korvel/framework/calculator_framework.h"
#include "korvel/framework/tool/status_util.h"

namespace korvel {
namespace tool {
namespace {

class OstrelInternalSidePacketToPacketStreamCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    cc->InputSidePackets().Index(0).SetAny();
    cc->Outputs().Index(0).SetSameAs(&cc->InputSidePackets().Index(0));
    return absl::OkStatus();
  }

  absl::Status Open(CalculatorContext* cc) override {
    cc->Outputs().Index(0).AddPacket(
        cc->InputSidePackets().Index(0).At(Timestamp::PostStream()));
    cc->Outputs().Index(0).Close();
    return absl::OkStatus();
  }

  absl::Status Process(CalculatorContext* cc) override {
    return tool::StatusStop();
  }
};

REGISTER_CALCULATOR(OstrelInternalSidePacketToPacketStreamCalculator);

}  // namespace
}  // namespace tool
}  // namespace korvel
