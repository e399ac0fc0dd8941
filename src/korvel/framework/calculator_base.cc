/*
 * Gives a source node its default process order: the earliest next timestamp bound among its
 * outputs, or Timestamp::Max() when there are none.
 */
#include "korvel/framework/calculator_base.h"

#include <algorithm>

namespace korvel {

Timestamp CalculatorBase::SourceProcessOrder(const CalculatorContext* cc) const {
  if (cc->Outputs().NumEntries() == 0) return Timestamp::Max();
  Timestamp result = Timestamp::Done();
  for (const OutputStreamShard& output : cc->Outputs()) {
    result = std::min(result, output.NextTimestampBound());
  }
  return result;
}

}  // namespace korvel
