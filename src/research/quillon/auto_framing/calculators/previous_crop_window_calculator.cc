// Closes the crop-window feedback loop: passes each re-stamped crop window on
// unchanged, and first primes the loop with an empty quillon.Rect at the
// minimum timestamp, so that a consumer waiting on every input can run before
// any crop window exists.
//
// One untagged input and one untagged output, of any packet type (a
// quillon.Rect in the pipeline).

#include "absl/status/status.h"
#include "korvel/framework/calculator_framework.h"
#include "research/quillon/proto/primitives.pb.h"

namespace quillon {

class PreviousCropWindowCalculator : public ostrel::Calculator {
 public:
  static absl::Status FillExpectations(
      const ostrel::CalculatorOptions& options, korvel::PacketTypeSet* inputs,
      korvel::PacketTypeSet* outputs,
      korvel::PacketTypeSet* input_side_packets) {
    inputs->Index(0).SetAny();
    outputs->Index(0).SetAny();
    return absl::OkStatus();
  }

  absl::Status Open() override {
    Output()->Add(new Rect(), korvel::Timestamp::Min());
    return absl::OkStatus();
  }

  absl::Status Process() override {
    Output()->AddPacket(Input()->Value());
    return absl::OkStatus();
  }
};

REGISTER_CALCULATOR(::quillon::PreviousCropWindowCalculator);

}  // namespace quillon
