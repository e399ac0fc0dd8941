#ifndef KORVEL_FRAMEWORK_CALCULATOR_REGISTRY_H_
#define KORVEL_FRAMEWORK_CALCULATOR_REGISTRY_H_

#include <memory>
#include <string>
#include <type_traits>

#include "absl/status/status.h"
#include "korvel/framework/calculator_base.h"
#include "korvel/framework/calculator_context.h"
#include "korvel/framework/calculator_contract.h"
#include "korvel/framework/legacy_calculator_wrapper.h"
#include "korvel/framework/registration.h"
#include "research/ostrel/framework/calculator.h"

namespace korvel {
namespace internal {

// The factory of calculator class T, which derives either from
// CalculatorBase (contract method GetContract) or from the legacy
// ostrel::Calculator (contract method FillExpectations; instances are run
// through a LegacyCalculatorWrapper and given their context at creation).
template <typename T>
class CalculatorBaseFactoryFor : public CalculatorBaseFactory {
  static constexpr bool kIsLegacy = std::is_base_of_v<ostrel::Calculator, T>;
  static_assert(kIsLegacy || std::is_base_of_v<CalculatorBase, T>,
                "A calculator derives from CalculatorBase or ostrel::Calculator");

 public:
  absl::Status GetContract(CalculatorContract* cc) override {
    if constexpr (kIsLegacy) {
      return T::FillExpectations(cc->Options(), &cc->Inputs(), &cc->Outputs(),
                                 &cc->InputSidePackets());
    } else {
      return T::GetContract(cc);
    }
  }

  std::unique_ptr<CalculatorBase> CreateCalculator(
      CalculatorContext* calculator_context) override {
    if constexpr (kIsLegacy) {
      auto calculator = std::make_unique<T>();
      calculator->SetContext(calculator_context);
      return std::make_unique<LegacyCalculatorWrapper>(std::move(calculator));
    } else {
      return std::make_unique<T>();
    }
  }

  std::string ContractMethodName() override {
    return kIsLegacy ? "FillExpectations" : "GetContract";
  }
};

}  // namespace internal
}  // namespace korvel

// Registers calculator class `name` (a current or legacy calculator) under
// its name as written: qualified with a leading "::" or bare.
#define REGISTER_CALCULATOR(name)                                            \
  KORVEL_REGISTER_FACTORY_FUNCTION_QUALIFIED(                                \
      ::korvel::CalculatorBaseRegistry, calculator_registration, name,       \
      []() -> std::unique_ptr<::korvel::internal::CalculatorBaseFactory> {   \
        return std::make_unique<                                             \
            ::korvel::internal::CalculatorBaseFactoryFor<name>>();           \
      })

#endif  // KORVEL_FRAMEWORK_CALCULATOR_REGISTRY_H_
