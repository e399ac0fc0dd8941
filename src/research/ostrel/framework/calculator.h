#ifndef RESEARCH_OSTREL_FRAMEWORK_CALCULATOR_H_
#define RESEARCH_OSTREL_FRAMEWORK_CALCULATOR_H_

#include "absl/status/status.h"
#include "korvel/framework/calculator.pb.h"
#include "korvel/framework/calculator_context.h"
#include "korvel/framework/counter.h"
#include "korvel/framework/input_stream.h"
#include "korvel/framework/output_stream.h"
#include "korvel/framework/packet_set.h"
#include "korvel/framework/timestamp.h"

namespace ostrel {

// The older calculator interface. A legacy calculator keeps one context for
// its whole life (set once, right after construction) and reaches its
// streams through it; its methods take no arguments. It declares its streams
// in a static
//   static absl::Status FillExpectations(
//       const ostrel::CalculatorOptions& options,
//       korvel::PacketTypeSet* inputs, korvel::PacketTypeSet* outputs,
//       korvel::PacketTypeSet* input_side_packets);
// and is registered with REGISTER_CALCULATOR like a current calculator.
// Using an accessor before the context is set (e.g. in the constructor) is a
// programming error. Called by one thread at a time.
class Calculator {
 public:
  Calculator() = default;
  Calculator(const Calculator&) = delete;
  Calculator& operator=(const Calculator&) = delete;
  virtual ~Calculator() = default;

  virtual absl::Status Open() { return absl::OkStatus(); }
  virtual absl::Status Process() = 0;
  virtual absl::Status Close() { return absl::OkStatus(); }
  // The smallest next bound of the output streams; Timestamp::Max() when
  // there are none.
  virtual korvel::Timestamp SourceProcessOrder() const;

  korvel::InputStreamSet& Inputs();
  const korvel::InputStreamSet& Inputs() const;
  korvel::OutputStreamSet& Outputs();
  const korvel::OutputStreamSet& Outputs() const;
  // The only input or output; requires exactly one.
  korvel::InputStream* Input();
  korvel::OutputStream* Output();
  const korvel::PacketSet& InputSidePackets() const;
  const CalculatorOptions& Options() const;
  // Unset when the context has no current input timestamp.
  korvel::Timestamp InputTimestamp() const;
  // Sets the same offset on every output stream.
  void SetOffset(korvel::TimestampDiff offset);
  korvel::Counter* GetCounter(const std::string& name);

  // Sets the context; only once, and never to null.
  void SetContext(korvel::CalculatorContext* context);
  void CheckCalculatorContext() const;

 private:
  korvel::CalculatorContext* calculator_context_ = nullptr;
};

}  // namespace ostrel

#endif  // RESEARCH_OSTREL_FRAMEWORK_CALCULATOR_H_
