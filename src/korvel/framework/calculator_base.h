#ifndef KORVEL_FRAMEWORK_CALCULATOR_BASE_H_
#define KORVEL_FRAMEWORK_CALCULATOR_BASE_H_

#include <memory>
#include <string>

#include "absl/status/status.h"
#include "korvel/framework/calculator_context.h"
#include "korvel/framework/calculator_contract.h"
#include "korvel/framework/registration.h"
#include "korvel/framework/timestamp.h"

namespace korvel {

// The unit of work of a graph node. The framework opens a calculator once,
// calls Process once per input set and closes it once; a node without inputs
// is also asked which timestamp it would produce next. A calculator declares
// its streams in a static
//   static absl::Status GetContract(CalculatorContract* cc);
// and is registered with REGISTER_CALCULATOR (calculator_registry.h).
// The node calls one instance from one thread at a time.
class CalculatorBase {
 public:
  CalculatorBase() = default;
  CalculatorBase(const CalculatorBase&) = delete;
  CalculatorBase& operator=(const CalculatorBase&) = delete;
  virtual ~CalculatorBase() = default;

  virtual absl::Status Open(CalculatorContext* cc) { return absl::OkStatus(); }
  virtual absl::Status Process(CalculatorContext* cc) = 0;
  virtual absl::Status Close(CalculatorContext* cc) { return absl::OkStatus(); }
  // For a source node: the smallest next bound of its outputs, or
  // Timestamp::Max() when it has none.
  virtual Timestamp SourceProcessOrder(const CalculatorContext* cc) const;
};

namespace internal {

// Asks one calculator class for its contract and makes instances of it.
class CalculatorBaseFactory {
 public:
  virtual ~CalculatorBaseFactory() = default;
  virtual absl::Status GetContract(CalculatorContract* cc) = 0;
  virtual std::unique_ptr<CalculatorBase> CreateCalculator(
      CalculatorContext* calculator_context) = 0;
  // The name of the static contract method, for error messages.
  virtual std::string ContractMethodName() { return "GetContract"; }
};

}  // namespace internal

// Calculators by registered name; every lookup makes a new factory.
using CalculatorBaseRegistry =
    GlobalFactoryRegistry<std::unique_ptr<internal::CalculatorBaseFactory>>;

}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_CALCULATOR_BASE_H_
