/*
 * Registers the test calculators and the int packet generator declared in the header, so that
 * graph configs in the validation tests can name them.
 */
#include "korvel/framework/validated_graph_test_calculators.h"

namespace korvel {
namespace test {

REGISTER_CALCULATOR(AnyCalculator);
REGISTER_CALCULATOR(TestClonerCalculator);
REGISTER_CALCULATOR(IntCalculator);
REGISTER_CALCULATOR(FloatCalculator);
REGISTER_CALCULATOR(IntOrFloatCalculator);
REGISTER_CALCULATOR(OptionalSidePacketCalculator);
REGISTER_CALCULATOR(UntypedCalculator);
REGISTER_CALCULATOR(FailingContractCalculator);
REGISTER_CALCULATOR(CurrentContractCalculator);
REGISTER_PACKET_GENERATOR(IntGenerator);

}  // namespace test
}  // namespace korvel
