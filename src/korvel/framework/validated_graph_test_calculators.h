#ifndef KORVEL_FRAMEWORK_VALIDATED_GRAPH_TEST_CALCULATORS_H_
#define KORVEL_FRAMEWORK_VALIDATED_GRAPH_TEST_CALCULATORS_H_

// Calculators, generators and a log capture shared by the validation tests;
// validated_graph_test_calculators.cc registers them.

#include <string>
#include <vector>

#include "absl/status/status.h"
#include "base/logging.h"
#include "google/protobuf/text_format.h"
#include "korvel/framework/calculator_base.h"
#include "korvel/framework/calculator_contract.h"
#include "korvel/framework/calculator_registry.h"
#include "korvel/framework/legacy_calculator_support.h"
#include "korvel/framework/packet_generator.h"
#include "korvel/framework/packet_type.h"

namespace korvel {
namespace test {

template <typename Set, typename Fn>
void ForEach(Set& set, Fn fn) {
  for (CollectionItemId id = set.BeginId(); id < set.EndId(); ++id) {
    fn(set.Get(id));
  }
}

// Accepts anything on every input and side packet; every output carries what
// its input of the same position carries, or anything.
class AnyCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    ForEach(cc->Inputs(), [](PacketType& t) { t.SetAny(); });
    ForEach(cc->InputSidePackets(), [](PacketType& t) { t.SetAny(); });
    ForEach(cc->OutputSidePackets(), [](PacketType& t) { t.SetAny(); });
    for (CollectionItemId id = cc->Outputs().BeginId();
         id < cc->Outputs().EndId(); ++id) {
      if (id < cc->Inputs().EndId()) {
        cc->Outputs().Get(id).SetSameAs(&cc->Inputs().Get(id));
      } else {
        cc->Outputs().Get(id).SetAny();
      }
    }
    return absl::OkStatus();
  }
  absl::Status Process(CalculatorContext* cc) override {
    return absl::OkStatus();
  }
};

// The same, under a second name.
class TestClonerCalculator : public AnyCalculator {};

// Every end of every kind carries T.
template <typename T>
class TypedCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    auto set = [](PacketType& t) { t.Set<T>(); };
    ForEach(cc->Inputs(), set);
    ForEach(cc->Outputs(), set);
    ForEach(cc->InputSidePackets(), set);
    ForEach(cc->OutputSidePackets(), set);
    return absl::OkStatus();
  }
  absl::Status Process(CalculatorContext* cc) override {
    return absl::OkStatus();
  }
};
using IntCalculator = TypedCalculator<int>;
using FloatCalculator = TypedCalculator<float>;

// Every end carries int or float.
class IntOrFloatCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    auto set = [](PacketType& t) { t.SetOneOf<int, float>(); };
    ForEach(cc->Inputs(), set);
    ForEach(cc->Outputs(), set);
    return absl::OkStatus();
  }
  absl::Status Process(CalculatorContext* cc) override {
    return absl::OkStatus();
  }
};

// Input side packets of int that may be left out.
class OptionalSidePacketCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    ForEach(cc->InputSidePackets(),
            [](PacketType& t) { t.Set<int>().Optional(); });
    ForEach(cc->Outputs(), [](PacketType& t) { t.Set<int>(); });
    return absl::OkStatus();
  }
  absl::Status Process(CalculatorContext* cc) override {
    return absl::OkStatus();
  }
};

// Declares nothing, so every configured end is unexpected.
class UntypedCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    return absl::OkStatus();
  }
  absl::Status Process(CalculatorContext* cc) override {
    return absl::OkStatus();
  }
};

class FailingContractCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    return absl::FailedPreconditionError("no contract");
  }
  absl::Status Process(CalculatorContext* cc) override {
    return absl::OkStatus();
  }
};

// Fails unless validation made its contract the thread's current one, as
// legacy calculators that declare types through static functions need.
class CurrentContractCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    if (LegacyCalculatorSupport::Scoped<CalculatorContract>::current() != cc) {
      return absl::InternalError("not the current contract");
    }
    return absl::OkStatus();
  }
  absl::Status Process(CalculatorContext* cc) override {
    return absl::OkStatus();
  }
};

// Every side packet of a generator carries T.
template <typename T>
class TypedGenerator {
 public:
  static absl::Status FillExpectations(const ostrel::PacketGeneratorOptions&,
                                       PacketTypeSet* input_side_packets,
                                       PacketTypeSet* output_side_packets) {
    ForEach(*input_side_packets, [](PacketType& t) { t.Set<T>(); });
    ForEach(*output_side_packets, [](PacketType& t) { t.Set<T>(); });
    return absl::OkStatus();
  }
  static absl::Status Generate(const ostrel::PacketGeneratorOptions&,
                               const PacketSet&, PacketSet*) {
    return absl::OkStatus();
  }
};
using IntGenerator = TypedGenerator<int>;

inline ostrel::CalculatorGraphConfig ParseConfig(const std::string& text) {
  ostrel::CalculatorGraphConfig config;
  CHECK(google::protobuf::TextFormat::ParseFromString(text, &config)) << text;
  return config;
}

}  // namespace test
}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_VALIDATED_GRAPH_TEST_CALCULATORS_H_
