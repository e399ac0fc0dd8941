#ifndef KORVEL_FRAMEWORK_LEGACY_CALCULATOR_WRAPPER_H_
#define KORVEL_FRAMEWORK_LEGACY_CALCULATOR_WRAPPER_H_

#include <memory>

#include "absl/status/status.h"
#include "korvel/framework/calculator_base.h"
#include "korvel/framework/calculator_context.h"
#include "korvel/framework/timestamp.h"
#include "research/ostrel/framework/calculator.h"

namespace korvel {
namespace internal {

// Runs a legacy ostrel::Calculator (which it owns) through the current
// interface. The context argument is not passed on: the wrapped calculator
// holds its own. A legacy calculator whose graph has already failed is not
// closed.
class LegacyCalculatorWrapper : public CalculatorBase {
 public:
  explicit LegacyCalculatorWrapper(std::unique_ptr<ostrel::Calculator> calculator)
      : calculator_(std::move(calculator)) {}

  absl::Status Open(CalculatorContext* cc) override {
    return calculator_->Open();
  }
  absl::Status Process(CalculatorContext* cc) override {
    return calculator_->Process();
  }
  // OK without calling the calculator when cc's graph status is an error.
  absl::Status Close(CalculatorContext* cc) override;
  Timestamp SourceProcessOrder(const CalculatorContext* cc) const override {
    return calculator_->SourceProcessOrder();
  }

 private:
  std::unique_ptr<ostrel::Calculator> calculator_;
};

}  // namespace internal
}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_LEGACY_CALCULATOR_WRAPPER_H_
