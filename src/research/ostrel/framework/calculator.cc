/*
 * Implements the legacy calculator's accessors. Each one checks that the context set by SetContext
 * exists and then forwards to it. The CHECKs turn misuse into a crash: using an accessor before
 * SetContext, setting the context twice or to null, or calling Input() or Output() when there is
 * not exactly one stream.
 */
#include "research/ostrel/framework/calculator.h"

#include <algorithm>

#include "base/logging.h"

namespace ostrel {

using korvel::Timestamp;

void Calculator::CheckCalculatorContext() const {
  CHECK(calculator_context_)
      << "Calculator context has not been initialized, you probably are doing "
         "something in the constructor that should be done in Open().";
}

void Calculator::SetContext(korvel::CalculatorContext* context) {
  CHECK(nullptr == calculator_context_)
      << "SetContext can only be called once.";
  CHECK(context != nullptr);
  calculator_context_ = context;
}

// Starts from Timestamp::Done() and takes the minimum NextTimestampBound over all outputs, so the
// result is the least-advanced output bound.
Timestamp Calculator::SourceProcessOrder() const {
  const korvel::OutputStreamSet& outputs = Outputs();
  // With no outputs the loop would leave Done(), so this case returns Max() instead.
  if (outputs.NumEntries() == 0) return Timestamp::Max();
  Timestamp result = Timestamp::Done();
  for (const korvel::OutputStream& output : outputs) {
    result = std::min(result, output.NextTimestampBound());
  }
  return result;
}

korvel::InputStreamSet& Calculator::Inputs() {
  CheckCalculatorContext();
  return calculator_context_->InputStreams();
}

const korvel::InputStreamSet& Calculator::Inputs() const {
  CheckCalculatorContext();
  return calculator_context_->InputStreams();
}

korvel::OutputStreamSet& Calculator::Outputs() {
  CheckCalculatorContext();
  return calculator_context_->OutputStreams();
}

const korvel::OutputStreamSet& Calculator::Outputs() const {
  CheckCalculatorContext();
  return calculator_context_->OutputStreams();
}

korvel::InputStream* Calculator::Input() {
  CHECK_EQ(Inputs().NumEntries(), 1)
      << "Use Inputs().Index(index) instead of Input() when "
         "Inputs().NumEntries() != 1.";
  // The count was just checked to be 1, so BeginId names the only entry. Input() relies on
  // Inputs() for the context check.
  return &Inputs().Get(Inputs().BeginId());
}

korvel::OutputStream* Calculator::Output() {
  CHECK_EQ(Outputs().NumEntries(), 1)
      << "Use Outputs().Index(index) instead of Output() when "
         "Outputs().NumEntries() != 1.";
  // Same rule as Input(): exactly one output stream is required.
  return &Outputs().Get(Outputs().BeginId());
}

const korvel::PacketSet& Calculator::InputSidePackets() const {
  CheckCalculatorContext();
  return calculator_context_->InputSidePackets();
}

const CalculatorOptions& Calculator::Options() const {
  CheckCalculatorContext();
  return calculator_context_->Options();
}

Timestamp Calculator::InputTimestamp() const {
  CheckCalculatorContext();
  return calculator_context_->InputTimestamp();
}

// Goes through Outputs(), so it also crashes when no context is set.
void Calculator::SetOffset(korvel::TimestampDiff offset) {
  for (korvel::OutputStream& output : Outputs()) output.SetOffset(offset);
}

korvel::Counter* Calculator::GetCounter(const std::string& name) {
  CheckCalculatorContext();
  return calculator_context_->GetCounter(name);
}

}  // namespace ostrel
