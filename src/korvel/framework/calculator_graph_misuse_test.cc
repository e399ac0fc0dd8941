// Calls a careless host makes out of order: each fails with a status and
// leaves the running graph intact.
#include <atomic>
#include <string>

#include "absl/status/status.h"
#include "absl/synchronization/notification.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "korvel/framework/calculator_framework.h"
#include "korvel/framework/calculator_graph.h"
#include "korvel/framework/port/parse_text_proto.h"
#include "korvel/framework/tool/status_util.h"

namespace korvel {
namespace {

using ::testing::HasSubstr;

ostrel::CalculatorGraphConfig ParseConfig(const std::string& text) {
  return ParseTextProtoOrDie<ostrel::CalculatorGraphConfig>(text);
}

// Passes input 0 to output 0, each invocation waiting for `gate` when set.
class GatedForwardCalculator : public CalculatorBase {
 public:
  static absl::Notification* gate;

  static absl::Status GetContract(CalculatorContract* cc) {
    cc->Inputs().Index(0).SetAny();
    cc->Outputs().Index(0).SetSameAs(&cc->Inputs().Index(0));
    return absl::OkStatus();
  }
  absl::Status Process(CalculatorContext* cc) override {
    if (gate != nullptr) gate->WaitForNotification();
    cc->Outputs().Index(0).AddPacket(cc->Inputs().Index(0).Value());
    return absl::OkStatus();
  }
};
absl::Notification* GatedForwardCalculator::gate = nullptr;
REGISTER_CALCULATOR(GatedForwardCalculator);

// Emits one int packet at timestamp 0, then stops.
class OneShotSourceCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    cc->Outputs().Index(0).Set<int>();
    return absl::OkStatus();
  }
  absl::Status Process(CalculatorContext* cc) override {
    if (done_) return tool::StatusStop();
    cc->Outputs().Index(0).AddPacket(MakePacket<int>(7).At(Timestamp(0)));
    done_ = true;
    return absl::OkStatus();
  }

 private:
  bool done_ = false;
};
REGISTER_CALCULATOR(OneShotSourceCalculator);

constexpr char kForwardGraph[] = R"pb(
  input_stream: "in"
  output_stream: "out"
  node {
    calculator: "GatedForwardCalculator"
    input_stream: "in"
    output_stream: "out"
  }
)pb";

constexpr char kSourceGraph[] = R"pb(
  output_stream: "out"
  node { calculator: "OneShotSourceCalculator" output_stream: "out" }
)pb";

TEST(CalculatorGraphMisuseTest, SecondStartRunWithPacketsInFlightFails) {
  absl::Notification gate;
  GatedForwardCalculator::gate = &gate;
  std::atomic<int> seen{0};
  {
    CalculatorGraph graph;
    ASSERT_TRUE(graph.Initialize(ParseConfig(kForwardGraph)).ok());
    ASSERT_TRUE(graph.ObserveOutputStream("out", [&](const Packet&) {
                       ++seen;
                       return absl::OkStatus();
                     }).ok());
    ASSERT_TRUE(graph.StartRun({}).ok());
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(graph.AddPacketToInputStream(
                           "in", MakePacket<int>(i).At(Timestamp(i)))
                      .ok());
    }
    const absl::Status status = graph.StartRun({});
    EXPECT_EQ(status.code(), absl::StatusCode::kFailedPrecondition);
    EXPECT_THAT(std::string(status.message()),
                HasSubstr("while a run is in progress"));
    gate.Notify();
    EXPECT_TRUE(graph.WaitUntilIdle().ok());
    EXPECT_EQ(seen, 3);
  }
  GatedForwardCalculator::gate = nullptr;
}

TEST(CalculatorGraphMisuseTest, SecondStartRunOnAnIdleGraphFailsAndShutsDown) {
  CalculatorGraph graph;
  ASSERT_TRUE(graph.Initialize(ParseConfig(kForwardGraph)).ok());
  ASSERT_TRUE(graph.StartRun({}).ok());
  EXPECT_EQ(graph.StartRun({}).code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_TRUE(graph.WaitUntilIdle().ok());
  EXPECT_TRUE(
      graph.AddPacketToInputStream("in", MakePacket<int>(1).At(Timestamp(1)))
          .ok());
  EXPECT_TRUE(graph.WaitUntilIdle().ok());
}

TEST(CalculatorGraphMisuseTest, ObserverAfterStartRunFailsAndTheRunGoesOn) {
  CalculatorGraph graph;
  ASSERT_TRUE(graph.Initialize(ParseConfig(kForwardGraph)).ok());
  std::atomic<int> seen{0};
  ASSERT_TRUE(graph.ObserveOutputStream("out", [&](const Packet&) {
                     ++seen;
                     return absl::OkStatus();
                   }).ok());
  ASSERT_TRUE(graph.StartRun({}).ok());
  const absl::Status status =
      graph.ObserveOutputStream("out", [](const Packet&) {
        return absl::OkStatus();
      });
  EXPECT_EQ(status.code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_THAT(std::string(status.message()),
              HasSubstr("attach observers before StartRun()"));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(
        graph.AddPacketToInputStream("in", MakePacket<int>(i).At(Timestamp(i)))
            .ok());
  }
  EXPECT_TRUE(graph.WaitUntilIdle().ok());
  EXPECT_EQ(seen, 3);
}

TEST(CalculatorGraphMisuseTest, EndedRunAllowsObserversAndANewRun) {
  CalculatorGraph graph;
  ASSERT_TRUE(graph.Initialize(ParseConfig(kSourceGraph)).ok());
  std::atomic<int> first{0}, second{0};
  ASSERT_TRUE(graph.ObserveOutputStream("out", [&](const Packet&) {
                     ++first;
                     return absl::OkStatus();
                   }).ok());
  ASSERT_TRUE(graph.StartRun({}).ok());
  EXPECT_FALSE(graph.StartRun({}).ok());
  ASSERT_TRUE(graph.WaitUntilDone().ok());
  ASSERT_TRUE(graph.ObserveOutputStream("out", [&](const Packet&) {
                     ++second;
                     return absl::OkStatus();
                   }).ok());
  ASSERT_TRUE(graph.StartRun({}).ok());
  ASSERT_TRUE(graph.WaitUntilDone().ok());
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 1);
}

}  // namespace
}  // namespace korvel
