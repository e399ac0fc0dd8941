// Calls a careless host makes out of order: each fails with a status and
// leaves the running graph intact.
#include <atomic>
#include <memory>
#include <string>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/notification.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "base/logging.h"
#include "gtest/gtest.h"
#include "korvel/framework/calculator_framework.h"
#include "korvel/framework/calculator_graph.h"
#include "korvel/framework/port/parse_text_proto.h"
#include "korvel/framework/tool/status_util.h"

namespace korvel {
namespace {

using ::testing::HasSubstr;

// Dies on malformed text, so a broken fixture stops the test at once instead of reaching
// Initialize as a half-parsed config.
ostrel::CalculatorGraphConfig ParseConfig(const std::string& text) {
  return ParseTextProtoOrDie<ostrel::CalculatorGraphConfig>(text);
}

// Passes input 0 to output 0, each invocation waiting for `gate` when set.
class GatedForwardCalculator : public CalculatorBase {
 public:
  // Shared by every instance and every test; null means Process never waits. A test that sets it
  // points it at a stack Notification and must reset it to null once its graph is destroyed.
  static absl::Notification* gate;

  static absl::Status GetContract(CalculatorContract* cc) {
    cc->Inputs().Index(0).SetAny();
    cc->Outputs().Index(0).SetSameAs(&cc->Inputs().Index(0));
    return absl::OkStatus();
  }
  // Blocking here holds a worker inside the node, so packets added before the gate opens stay
  // queued and the run stays busy.
  absl::Status Process(CalculatorContext* cc) override {
    if (gate != nullptr) gate->WaitForNotification();
    cc->Outputs().Index(0).AddPacket(cc->Inputs().Index(0).Value());
    return absl::OkStatus();
  }
};
// Starts null so tests that never touch the gate run ungated.
absl::Notification* GatedForwardCalculator::gate = nullptr;
REGISTER_CALCULATOR(GatedForwardCalculator);

// Emits one int packet at timestamp 0, then stops.
class OneShotSourceCalculator : public CalculatorBase {
 public:
  // A source: no inputs, so the scheduler keeps calling Process until it stops.
  static absl::Status GetContract(CalculatorContract* cc) {
    cc->Outputs().Index(0).Set<int>();
    return absl::OkStatus();
  }
  absl::Status Process(CalculatorContext* cc) override {
    // The second call stops the source; with no graph input streams to close, that is what lets
    // WaitUntilDone end a run of kSourceGraph.
    if (done_) return tool::StatusStop();
    cc->Outputs().Index(0).AddPacket(MakePacket<int>(7).At(Timestamp(0)));
    done_ = true;
    return absl::OkStatus();
  }

 private:
  bool done_ = false;
};
REGISTER_CALCULATOR(OneShotSourceCalculator);

// One graph input "in" forwarded to "out"; observers below attach to either name.
constexpr char kForwardGraph[] = R"pb(
  input_stream: "in"
  output_stream: "out"
  node {
    calculator: "GatedForwardCalculator"
    input_stream: "in"
    output_stream: "out"
  }
)pb";

// No graph input streams, so a run ends by itself once the source stops, and Run-style use needs
// no CloseInputStream.
constexpr char kSourceGraph[] = R"pb(
  output_stream: "out"
  node { calculator: "OneShotSourceCalculator" output_stream: "out" }
)pb";

// The second StartRun comes while packets are still queued behind the closed gate; it must be
// refused without dropping them, as the count of 3 shows.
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
    // Without this the blocked Process never returns and WaitUntilIdle hangs.
    gate.Notify();
    EXPECT_TRUE(graph.WaitUntilIdle().ok());
    EXPECT_EQ(seen, 3);
  }
  // Only safe now: no worker of the destroyed graph can still read the gate.
  GatedForwardCalculator::gate = nullptr;
}

// A refused StartRun on an idle graph must leave the run active: the later add still succeeds.
TEST(CalculatorGraphMisuseTest, SecondStartRunOnAnIdleGraphFailsAndShutsDown) {
  CalculatorGraph graph;
  ASSERT_TRUE(graph.Initialize(ParseConfig(kForwardGraph)).ok());
  ASSERT_TRUE(graph.StartRun({}).ok());
  // The gate is null here, so packets pass straight through.
  EXPECT_EQ(graph.StartRun({}).code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_TRUE(graph.WaitUntilIdle().ok());
  EXPECT_TRUE(
      graph.AddPacketToInputStream("in", MakePacket<int>(1).At(Timestamp(1)))
          .ok());
  EXPECT_TRUE(graph.WaitUntilIdle().ok());
}

// A late observer is refused, while the one attached before StartRun keeps receiving every packet.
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

// Observers survive across runs: the first sees the packet of both runs (2), the one added between
// runs only the second run's (1).
TEST(CalculatorGraphMisuseTest, EndedRunAllowsObserversAndANewRun) {
  CalculatorGraph graph;
  ASSERT_TRUE(graph.Initialize(ParseConfig(kSourceGraph)).ok());
  std::atomic<int> first{0}, second{0};
  ASSERT_TRUE(graph.ObserveOutputStream("out", [&](const Packet&) {
                     ++first;
                     return absl::OkStatus();
                   }).ok());
  ASSERT_TRUE(graph.StartRun({}).ok());
  // Refused even if the source has already stopped: the run ends only when WaitUntilDone ends it.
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

// How long a call that must return at once may take before the test calls
// it a hang.
constexpr absl::Duration kHang = absl::Seconds(20);

// An observer that waits for its own graph: the wait fails at once, whether
// the observer runs on a worker ("out") or on the adding thread ("in").
TEST(CalculatorGraphMisuseTest, ObserverWaitingForItsGraphFailsAtOnce) {
  // `wait` is a pointer to member so one loop tries each wait; an "out" observer runs on a worker,
  // an "in" observer on the thread calling AddPacketToInputStream.
  struct Case {
    const char* stream;
    const char* operation;
    absl::Status (CalculatorGraph::*wait)();
  };
  for (const Case& c :
       {Case{"out", "WaitUntilIdle", &CalculatorGraph::WaitUntilIdle},
        Case{"out", "WaitUntilDone", &CalculatorGraph::WaitUntilDone},
        Case{"in", "WaitUntilIdle", &CalculatorGraph::WaitUntilIdle}}) {
    SCOPED_TRACE(absl::StrCat(c.stream, " ", c.operation));
    // On the heap so a hung graph can be leaked with release() instead of destroyed, since
    // destruction would wait for the stuck observer.
    auto graph = std::make_unique<CalculatorGraph>();
    ASSERT_TRUE(graph->Initialize(ParseConfig(kForwardGraph)).ok());
    absl::Status observed_status;
    absl::Notification returned;
    // Captured by the callback because the unique_ptr may be released on the hang path.
    CalculatorGraph* raw = graph.get();
    ASSERT_TRUE(graph->ObserveOutputStream(c.stream, [&](const Packet&) {
                       // Expected to come back at once with FAILED_PRECONDITION; if it blocked,
                       // the graph could never become idle or done.
                       observed_status = (raw->*c.wait)();
                       returned.Notify();
                       return absl::OkStatus();
                     }).ok());
    ASSERT_TRUE(graph->StartRun({}).ok());
    ASSERT_TRUE(
        graph->AddPacketToInputStream("in", MakePacket<int>(1).At(Timestamp(1)))
            .ok());
    // Bounded by kHang so a deadlock fails the test instead of hanging it.
    if (!returned.WaitForNotificationWithTimeout(kHang)) {
      // The observer's worker is stuck: the graph cannot be destroyed.
      graph.release();
      FAIL() << "the observer's wait did not return";
    }
    // The message names the refused call, e.g. "WaitUntilIdle() called from an output stream
    // observer of the same graph".
    EXPECT_EQ(observed_status.code(), absl::StatusCode::kFailedPrecondition);
    EXPECT_THAT(std::string(observed_status.message()),
                HasSubstr(absl::StrCat(c.operation,
                                       "() called from an output stream "
                                       "observer of the same graph")));
    // The refusal is no error of the run.
    EXPECT_TRUE(graph->WaitUntilIdle().ok());
  }
}

// An observer of another graph may wait for this one.
TEST(CalculatorGraphMisuseTest, ObserverMayWaitForAnotherGraph) {
  // Started but never fed, so it is idle and its WaitUntilIdle returns OK even from inside another
  // graph's observer.
  CalculatorGraph other;
  ASSERT_TRUE(other.Initialize(ParseConfig(kForwardGraph)).ok());
  ASSERT_TRUE(other.StartRun({}).ok());
  CalculatorGraph graph;
  ASSERT_TRUE(graph.Initialize(ParseConfig(kForwardGraph)).ok());
  // Preset to an error so the test also fails if the observer never ran.
  absl::Status observed_status = absl::UnknownError("not called");
  ASSERT_TRUE(graph.ObserveOutputStream("out", [&](const Packet&) {
                     // InObserverCallback is per graph: inside this callback only `graph` reports
                     // true.
                     EXPECT_FALSE(other.InObserverCallback());
                     EXPECT_TRUE(graph.InObserverCallback());
                     observed_status = other.WaitUntilIdle();
                     return absl::OkStatus();
                   }).ok());
  ASSERT_TRUE(graph.StartRun({}).ok());
  ASSERT_TRUE(
      graph.AddPacketToInputStream("in", MakePacket<int>(1).At(Timestamp(1)))
          .ok());
  // Returns only after the observer's call on `other` has finished, so observed_status is settled.
  ASSERT_TRUE(graph.WaitUntilIdle().ok());
  EXPECT_TRUE(observed_status.ok()) << observed_status;
  // The test thread runs no observer once the callback has returned.
  EXPECT_FALSE(graph.InObserverCallback());
}

// Destroying the graph from its own observer ends the process with the rule
// instead of waiting for ever for the observer's own task.
TEST(CalculatorGraphMisuseDeathTest, ObserverDestroyingItsGraphIsFatal) {
  // The graph starts worker threads, so the death statement runs in a freshly re-executed process
  // rather than a fork of a threaded one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto* graph = new CalculatorGraph;
        CHECK_OK(graph->Initialize(ParseConfig(kForwardGraph)));
        absl::Notification returned;
        CHECK_OK(graph->ObserveOutputStream("out", [&](const Packet&) {
          // The destructor would wait for the run, which cannot end while this very callback runs;
          // the graph detects that and aborts with the message below.
          delete graph;
          returned.Notify();
          return absl::OkStatus();
        }));
        CHECK_OK(graph->StartRun({}));
        CHECK_OK(graph->AddPacketToInputStream(
            "in", MakePacket<int>(1).At(Timestamp(1))));
        // Still here after the wait: the destruction hung; the statement
        // returns and the death test fails.
        returned.WaitForNotificationWithTimeout(kHang);
      },
      "CalculatorGraph destroyed from one of its own observers: an output "
      "stream observer must not wait for its own graph");
}

}  // namespace
}  // namespace korvel
