/*
 * Checks that registry factories run both kinds of calculator through the same CalculatorBase
 * interface: current ones with a static GetContract and a Process that takes a context, and legacy
 * ostrel-style ones with FillExpectations and context-free Open/Process/Close. The fixture builds
 * one context with an int output "out" whose spec fails the test on any stream error. Each test
 * schedules an input timestamp and then adds a packet before calling Process. The legacy
 * calculator appends each lifecycle call to a process-wide log, which lets tests check call order
 * and confirm that Close is skipped after a failed run.
 */
#include "korvel/framework/calculator_base.h"

#include <memory>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "korvel/framework/calculator_registry.h"
#include "research/ostrel/framework/calculator.h"

namespace korvel {
namespace {

using ::testing::HasSubstr;

// Accepts any input type, declares its output to have the same type, and forwards each input
// packet unchanged.
class PassThroughCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    cc->Inputs().Index(0).SetAny();
    cc->Outputs().Index(0).SetSameAs(&cc->Inputs().Index(0));
    return absl::OkStatus();
  }
  absl::Status Process(CalculatorContext* cc) override {
    // The packet keeps its own timestamp, so an input at 4 produces an output at 4.
    cc->Outputs().Index(0).AddPacket(cc->Inputs().Index(0).Value());
    return absl::OkStatus();
  }
};
REGISTER_CALCULATOR(PassThroughCalculator);

// Records what the framework does to it in a process-wide log.
std::string& LegacyLog() {
  // The string is never deleted, so it stays valid even during static destruction.
  static std::string* log = new std::string;
  return *log;
}

// Adds one to each int input, logs every call, and fails on Close, so tests can see whether Close
// ran and what status it returned.
class LegacyCountingCalculator : public ostrel::Calculator {
 public:
  static absl::Status FillExpectations(
      const ostrel::CalculatorOptions& options, PacketTypeSet* inputs,
      PacketTypeSet* outputs, PacketTypeSet* input_side_packets) {
    inputs->Index(0).Set<int>();
    outputs->Index(0).Set<int>();
    return absl::OkStatus();
  }
  absl::Status Open() override {
    LegacyLog() += "open;";
    return absl::OkStatus();
  }
  absl::Status Process() override {
    // With an input timestamp of 7 this appends "process@7;".
    LegacyLog() += "process@" + InputTimestamp().DebugString() + ";";
    Output()->AddValue(Input()->Get<int>() + 1, InputTimestamp());
    return absl::OkStatus();
  }
  absl::Status Close() override {
    LegacyLog() += "close;";
    // This error lets tests check that the wrapper passes Close's status through unchanged.
    return absl::InternalError("close failed");
  }
};
// Tests look this calculator up by its unqualified name, "LegacyCountingCalculator".
REGISTER_CALCULATOR(::korvel::LegacyCountingCalculator);

// A context with one input "in" and one output "out" of type int.
class CalculatorFixture : public ::testing::Test {
 protected:
  CalculatorFixture()
      : state_("node", 0, "Calc", ostrel::CalculatorGraphConfig::Node(),
               nullptr),
        context_(&state_, tool::TagMap::Create({"in"}).value(),
                 tool::TagMap::Create({"out"}).value()) {
    int_type_.Set<int>();
    spec_.name = "out";
    spec_.packet_type = &int_type_;
    // Any error reported by the output stream fails the current test at once.
    spec_.error_callback = [](absl::Status status) { FAIL() << status; };
    context_.Outputs().Get(0).SetSpec(&spec_);
    // Opens the output with its bound at PreStream, so the tests can add packets at timestamps
    // such as 4 and 7.
    context_.Outputs().Get(0).Reset(Timestamp::PreStream(), false);
    // The log is process-wide and outlives each test, so it is emptied here.
    LegacyLog().clear();
  }

  std::unique_ptr<internal::CalculatorBaseFactory> Factory(
      const std::string& name) {
    // value() aborts the test when the name is not registered.
    return CalculatorBaseRegistry::CreateByName(name).value();
  }

  PacketType int_type_;
  OutputStreamSpec spec_;
  CalculatorState state_;
  CalculatorContext context_;
};

TEST_F(CalculatorFixture, CurrentCalculatorFactory) {
  auto factory = Factory("PassThroughCalculator");
  EXPECT_EQ(factory->ContractMethodName(), "GetContract");
  CalculatorContract contract;
  ostrel::CalculatorGraphConfig::Node node;
  node.add_input_stream("in");
  node.add_output_stream("out");
  ASSERT_TRUE(contract.Initialize(node).ok());
  ASSERT_TRUE(factory->GetContract(&contract).ok());
  // SetAny in GetContract leaves the input as Any rather than an exact type.
  EXPECT_TRUE(contract.Inputs().Index(0).IsAny());

  std::unique_ptr<CalculatorBase> calculator =
      factory->CreateCalculator(&context_);
  // Schedules timestamp 4 before the packet is added, the same order the context manager follows
  // before an invocation.
  context_.PushInputTimestamp(Timestamp(4));
  context_.Inputs().Get(0).AddPacket(MakePacket<int>(1).At(Timestamp(4)),
                                     false);
  ASSERT_TRUE(calculator->Process(&context_).ok());
  EXPECT_EQ(context_.Outputs().Get(0).LastAddedPacketTimestamp(), Timestamp(4));
}

TEST_F(CalculatorFixture, LegacyCalculatorRunsThroughWrapper) {
  auto factory = Factory("LegacyCountingCalculator");
  EXPECT_EQ(factory->ContractMethodName(), "FillExpectations");
  CalculatorContract contract;
  ostrel::CalculatorGraphConfig::Node node;
  node.add_input_stream("in");
  node.add_output_stream("out");
  ASSERT_TRUE(contract.Initialize(node).ok());
  ASSERT_TRUE(factory->GetContract(&contract).ok());
  // Set<int> in FillExpectations makes the input an exact type, unlike the Any of the pass-through
  // calculator.
  EXPECT_TRUE(contract.Inputs().Index(0).IsExactType());

  std::unique_ptr<CalculatorBase> calculator =
      factory->CreateCalculator(&context_);
  // The wrapped calculator uses the context given at creation, whatever
  // context the node passes later.
  ASSERT_TRUE(calculator->Open(nullptr).ok());
  context_.PushInputTimestamp(Timestamp(7));
  context_.Inputs().Get(0).AddPacket(MakePacket<int>(41).At(Timestamp(7)),
                                     false);
  ASSERT_TRUE(calculator->Process(nullptr).ok());
  EXPECT_EQ(context_.Outputs().Get(0).OutputQueue()->back().Get<int>(), 42);
  // The "close failed" error from the legacy Close comes back unchanged through the wrapper.
  EXPECT_EQ(calculator->Close(&context_).message(), "close failed");
  // Shows one call to each of Open, Process and Close, in that order, with Process at timestamp 7.
  EXPECT_EQ(LegacyLog(), "open;process@7;close;");
}

// When the graph status is an error, the wrapper returns OK from Close and never calls the legacy
// Close, so the log stays empty.
TEST_F(CalculatorFixture, LegacyCalculatorOfFailedGraphIsNotClosed) {
  std::unique_ptr<CalculatorBase> calculator =
      Factory("LegacyCountingCalculator")->CreateCalculator(&context_);
  context_.SetGraphStatus(absl::InternalError("run failed"));
  EXPECT_TRUE(calculator->Close(&context_).ok());
  EXPECT_EQ(LegacyLog(), "");
}

TEST_F(CalculatorFixture, SourceProcessOrder) {
  PassThroughCalculator calculator;
  context_.Outputs().Get(0).Reset(Timestamp(17), false);
  // The output was reset at 17, so its next bound is 17.
  EXPECT_EQ(calculator.SourceProcessOrder(&context_), Timestamp(17));
  context_.Outputs().Get(0).Close();
  // A closed output reports Done.
  EXPECT_EQ(calculator.SourceProcessOrder(&context_), Timestamp::Done());

  CalculatorContext no_outputs(&state_, tool::CreateTagMap(0).value(),
                               tool::CreateTagMap(0).value());
  // A context with no outputs gives Max.
  EXPECT_EQ(calculator.SourceProcessOrder(&no_outputs), Timestamp::Max());

  std::unique_ptr<CalculatorBase> legacy =
      Factory("LegacyCountingCalculator")->CreateCalculator(&context_);
  // Given null, the legacy calculator still reports Done, which matches its creation context whose
  // output was closed above.
  EXPECT_EQ(legacy->SourceProcessOrder(nullptr), Timestamp::Done());
}

// Each block dies on one misuse: Options before any context, a null context, Input() with two
// inputs, and a second SetContext.
TEST(LegacyCalculatorDeathTest, MisuseStopsTheProcess) {
  EXPECT_DEATH(
      {
        LegacyCountingCalculator calculator;
        calculator.Options();
      },
      "Calculator context has not been initialized, you probably are doing "
      "something in the constructor that should be done in Open\\(\\).");
  EXPECT_DEATH(
      {
        LegacyCountingCalculator calculator;
        calculator.SetContext(nullptr);
      },
      "context != nullptr");
  EXPECT_DEATH(
      {
        CalculatorState state("n", 0, "C",
                              ostrel::CalculatorGraphConfig::Node(), nullptr);
        CalculatorContext context(&state, tool::CreateTagMap(2).value(),
                                  tool::CreateTagMap(0).value());
        LegacyCountingCalculator calculator;
        calculator.SetContext(&context);
        calculator.Input();
      },
      "Use Inputs\\(\\).Index\\(index\\) instead of Input\\(\\) when "
      "Inputs\\(\\).NumEntries\\(\\) != 1.");
  EXPECT_DEATH(
      {
        CalculatorState state("n", 0, "C",
                              ostrel::CalculatorGraphConfig::Node(), nullptr);
        CalculatorContext context(&state, tool::CreateTagMap(0).value(),
                                  tool::CreateTagMap(0).value());
        LegacyCountingCalculator calculator;
        calculator.SetContext(&context);
        calculator.SetContext(&context);
      },
      "SetContext can only be called once.");
}

}  // namespace
}  // namespace korvel
