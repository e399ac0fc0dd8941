/*
 * Closes the wrapped legacy calculator only while the graph status is OK; otherwise Close reports
 * success without calling it.
 */
#include "korvel/framework/legacy_calculator_wrapper.h"

namespace korvel {
namespace internal {

absl::Status LegacyCalculatorWrapper::Close(CalculatorContext* cc) {
  if (!cc->GraphStatus().ok()) return absl::OkStatus();
  return calculator_->Close();
}

}  // namespace internal
}  // namespace korvel
