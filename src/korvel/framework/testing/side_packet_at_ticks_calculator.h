#ifndef KORVEL_FRAMEWORK_TESTING_SIDE_PACKET_AT_TICKS_CALCULATOR_H_
#define KORVEL_FRAMEWORK_TESTING_SIDE_PACKET_AT_TICKS_CALCULATOR_H_

#include "absl/status/status.h"
#include "korvel/framework/calculator_framework.h"

namespace korvel {

// Test calculator, registered as "SidePacketAtTicksCalculator": emits its int
// input side packet at the timestamp of every packet on its one input stream
// (of any type), on its one output stream.
class SidePacketAtTicksCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc);
  absl::Status Process(CalculatorContext* cc) override;
};

}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_TESTING_SIDE_PACKET_AT_TICKS_CALCULATOR_H_
