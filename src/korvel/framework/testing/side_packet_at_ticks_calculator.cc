/*
 * Defines and registers a test calculator that re-emits its int side packet, stamped with each
 * input packet's timestamp, so its outputs match its inputs one for one.
 */
#include "korvel/framework/testing/side_packet_at_ticks_calculator.h"

namespace korvel {

absl::Status SidePacketAtTicksCalculator::GetContract(CalculatorContract* cc) {
  cc->Inputs().Index(0).SetAny();
  cc->InputSidePackets().Index(0).Set<int>();
  cc->Outputs().Index(0).Set<int>();
  return absl::OkStatus();
}

absl::Status SidePacketAtTicksCalculator::Process(CalculatorContext* cc) {
  cc->Outputs().Index(0).AddPacket(
      cc->InputSidePackets().Index(0).At(cc->InputTimestamp()));
  return absl::OkStatus();
}

REGISTER_CALCULATOR(SidePacketAtTicksCalculator);

}  // namespace korvel
