/*
 * Exercises CalculatorGraph end to end through small registered calculators: pass-through,
 * failing, gated, counting-source, side-packet-increment and stop-in-open-or-close nodes. Each
 * test parses a text-format config, initializes a graph, attaches observers through the Observed
 * helper or lambdas, starts runs and feeds graph input streams. It then checks the statuses and
 * exact error messages the graph returns. The graph expects the order Initialize,
 * ObserveOutputStream, StartRun or Run, AddPacketToInputStream, close and wait, and several tests
 * check the errors for calls made out of that order. Later tests cover input throttling and
 * deadlock handling, error accumulation, destruction during a run, concurrent adds, and a thread
 * limit enforced in a child process.
 */
#include "korvel/framework/calculator_graph.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/strip.h"
#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "korvel/framework/calculator_framework.h"
#include "korvel/framework/testing/log_capture.h"
#include "korvel/framework/tool/status_util.h"

namespace korvel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Aborts the test binary with the offending text when parsing fails, so every caller can use the
// returned config without checking it.
ostrel::CalculatorGraphConfig ParseConfig(const std::string& text) {
  ostrel::CalculatorGraphConfig config;
  CHECK(google::protobuf::TextFormat::ParseFromString(text, &config)) << text;
  return config;
}

// Passes every packet of input i to output i.
class PassThroughCalculator : public CalculatorBase {
 public:
  // Pairs input i with output i by collection id and makes each output's type follow its input's,
  // so any payload type passes; the configs below therefore give this node equal numbers of inputs
  // and outputs.
  static absl::Status GetContract(CalculatorContract* cc) {
    for (CollectionItemId id = cc->Inputs().BeginId();
         id < cc->Inputs().EndId(); ++id) {
      cc->Inputs().Get(id).SetAny();
      cc->Outputs().Get(id).SetSameAs(&cc->Inputs().Get(id));
    }
    return absl::OkStatus();
  }
  // Only inputs that hold a packet in this call are forwarded, each passed on as received, so an
  // output carries exactly the packets that arrived on its input.
  absl::Status Process(CalculatorContext* cc) override {
    for (CollectionItemId id = cc->Inputs().BeginId();
         id < cc->Inputs().EndId(); ++id) {
      if (!cc->Inputs().Get(id).IsEmpty()) {
        cc->Outputs().Get(id).AddPacket(cc->Inputs().Get(id).Value());
      }
    }
    return absl::OkStatus();
  }
};
REGISTER_CALCULATOR(PassThroughCalculator);

// Fails every invocation with INVALID_ARGUMENT.
class FailingCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    cc->Inputs().Index(0).SetAny();
    return absl::OkStatus();
  }
  // The error text carries the input timestamp, which is how tests match "failed at 7" for a
  // packet at Timestamp(7) and "failed at 0" for the first source packet.
  absl::Status Process(CalculatorContext* cc) override {
    return absl::InvalidArgumentError(
        absl::StrCat("failed at ", cc->InputTimestamp().Value()));
  }
};
REGISTER_CALCULATOR(FailingCalculator);

// Holds every invocation until the test opens the gate.
class GatedCalculator : public CalculatorBase {
 public:
  // Set by the test before the graph runs; Process dereferences it, so it must point at a live
  // notification for every Process call.
  static absl::Notification* gate;
  // Counts Process calls that got past the gate; static, so each test that uses it resets it
  // first.
  static std::atomic<int> processed;

  static absl::Status GetContract(CalculatorContract* cc) {
    cc->Inputs().Index(0).SetAny();
    return absl::OkStatus();
  }
  absl::Status Process(CalculatorContext* cc) override {
    // Blocks the graph thread running this node, so later packets pile up in its input queue,
    // which the throttling test relies on.
    gate->WaitForNotification();
    ++processed;
    return absl::OkStatus();
  }
};
// The gate starts null and must be set before any graph using this calculator processes a packet.
absl::Notification* GatedCalculator::gate = nullptr;
std::atomic<int> GatedCalculator::processed{0};
REGISTER_CALCULATOR(GatedCalculator);

// Emits int packets 0, 1, 2 at timestamps 0, 1, 2, then stops.
class CountingSourceCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    cc->Outputs().Index(0).Set<int>();
    return absl::OkStatus();
  }
  // With no inputs this node is called repeatedly as a source; after three packets StatusStop ends
  // the source. The two-run test expects 0, 1, 2 in each run, which needs count_ back at zero,
  // that is, a fresh calculator per run.
  absl::Status Process(CalculatorContext* cc) override {
    if (count_ == 3) return tool::StatusStop();
    // Each timestamp equals the value, so successive packets on the stream have strictly
    // increasing timestamps: 0, 1, 2.
    cc->Outputs().Index(0).AddPacket(MakePacket<int>(count_).At(Timestamp(count_)));
    ++count_;
    return absl::OkStatus();
  }

 private:
  // Next value to emit; reaching 3 means the source is done.
  int count_ = 0;
};
REGISTER_CALCULATOR(CountingSourceCalculator);

// Sets its output side packet to its input side packet plus one.
class IncrementSidePacketCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    cc->InputSidePackets().Index(0).Set<int>();
    cc->OutputSidePackets().Index(0).Set<int>();
    return absl::OkStatus();
  }
  // Output side packets are set in Open, before any Process call; with "start" = 41 the "next"
  // side packet becomes 42, which the side-packet test expects downstream.
  absl::Status Open(CalculatorContext* cc) override {
    cc->OutputSidePackets().Index(0).Set(
        MakePacket<int>(cc->InputSidePackets().Index(0).Get<int>() + 1));
    return absl::OkStatus();
  }
  absl::Status Process(CalculatorContext* cc) override {
    return absl::OkStatus();
  }
};
REGISTER_CALCULATOR(IncrementSidePacketCalculator);

// Returns StatusStop from Open or Close, as chosen by its "WHEN" side packet.
class StopsInOpenOrCloseCalculator : public CalculatorBase {
 public:
  // With no input streams this node is a source whose Process ends with StatusStop, the use the
  // graph accepts; the test checks that the same status from Open or Close becomes an INTERNAL
  // error instead.
  static absl::Status GetContract(CalculatorContract* cc) {
    cc->InputSidePackets().Tag("WHEN").Set<std::string>();
    cc->Outputs().Index(0).Set<int>();
    return absl::OkStatus();
  }
  absl::Status Open(CalculatorContext* cc) override {
    return When(cc) == "open" ? tool::StatusStop() : absl::OkStatus();
  }
  absl::Status Process(CalculatorContext* cc) override {
    return tool::StatusStop();
  }
  absl::Status Close(CalculatorContext* cc) override {
    return When(cc) == "close" ? tool::StatusStop() : absl::OkStatus();
  }

 private:
  // Returns a reference into the side packet's payload, so the string is not copied on each call.
  static const std::string& When(CalculatorContext* cc) {
    return cc->InputSidePackets().Tag("WHEN").Get<std::string>();
  }
};
REGISTER_CALCULATOR(StopsInOpenOrCloseCalculator);

// Collects the int payloads and timestamps an observer sees.
struct Observed {
  // Guards both vectors: observer callbacks run on graph threads while the test thread reads
  // through Values().
  absl::Mutex mutex;
  std::vector<int> values;
  std::vector<int64_t> timestamps;

  // The callback holds this object by pointer, so the Observed must outlive every call the graph
  // makes to it; each packet must carry an int payload for Get<int> to succeed.
  std::function<absl::Status(const Packet&)> Callback() {
    return [this](const Packet& packet) {
      absl::MutexLock lock(&mutex);
      values.push_back(packet.Get<int>());
      timestamps.push_back(packet.Timestamp().Value());
      return absl::OkStatus();
    };
  }
  // Copies under the lock, giving the caller a snapshot it can compare while further callbacks may
  // still arrive.
  std::vector<int> Values() {
    absl::MutexLock lock(&mutex);
    return values;
  }
};

// One graph input "in" through a PassThroughCalculator to graph output "out"; shared by many tests
// below.
constexpr char kPassThroughGraph[] = R"pb(
  input_stream: "in"
  output_stream: "out"
  node {
    calculator: "PassThroughCalculator"
    input_stream: "in"
    output_stream: "out"
  }
)pb";

TEST(CalculatorGraphTest, ObserverSeesEveryPacketInOrder) {
  CalculatorGraph graph;
  ASSERT_TRUE(graph.Initialize(ParseConfig(kPassThroughGraph)).ok());
  Observed observed;
  ASSERT_TRUE(graph.ObserveOutputStream("out", observed.Callback()).ok());
  ASSERT_TRUE(graph.StartRun({}).ok());
  // Fifty packets at timestamps 0, 10, ..., 490; timestamps on one stream must strictly increase.
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(
        graph.AddPacketToInputStream("in", MakePacket<int>(i).At(Timestamp(i * 10)))
            .ok());
  }
  // Returns only once every queued packet has been processed, so all 50 observer calls are done
  // before the comparison.
  ASSERT_TRUE(graph.WaitUntilIdle().ok());
  std::vector<int> expected;
  for (int i = 0; i < 50; ++i) expected.push_back(i);
  EXPECT_EQ(observed.Values(), expected);
}

constexpr char kTwoInputGraph[] = R"pb(
  input_stream: "a"
  input_stream: "b"
  output_stream: "out_a"
  output_stream: "out_b"
  node {
    calculator: "PassThroughCalculator"
    input_stream: "a"
    input_stream: "b"
    output_stream: "out_a"
    output_stream: "out_b"
  }
)pb";

TEST(CalculatorGraphTest, ClosingEveryGraphInputStreamLetsTheRunEnd) {
  // Covers closing the inputs one at a time and all at once; the graph is rebuilt for each mode.
  for (const bool one_by_one : {true, false}) {
    CalculatorGraph graph;
    ASSERT_TRUE(graph.Initialize(ParseConfig(kTwoInputGraph)).ok());
    Observed a, b;
    ASSERT_TRUE(graph.ObserveOutputStream("out_a", a.Callback()).ok());
    ASSERT_TRUE(graph.ObserveOutputStream("out_b", b.Callback()).ok());
    // Two runs: a run that ended lets the next one start.
    for (int run = 0; run < 2; ++run) {
      ASSERT_TRUE(graph.StartRun({}).ok());
      for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(graph.AddPacketToInputStream(
                             "a", MakePacket<int>(i).At(Timestamp(i)))
                        .ok());
      }
      // Closing "a" alone does not end the run: input "b" must still accept a packet and be closed
      // before WaitUntilDone can return.
      if (one_by_one) {
        ASSERT_TRUE(graph.CloseInputStream("a").ok());
        // The other input is still open.
        ASSERT_TRUE(graph.AddPacketToInputStream(
                             "b", MakePacket<int>(7).At(Timestamp(5)))
                        .ok());
        ASSERT_TRUE(graph.CloseInputStream("b").ok());
      } else {
        ASSERT_TRUE(graph.CloseAllInputStreams().ok());
      }
      EXPECT_TRUE(graph.WaitUntilDone().ok()) << one_by_one;
    }
    // Both runs deliver a@0, a@1, a@2, so out_a collects them twice; out_b gets b@5 once per run,
    // and only in the one-by-one mode, hence 2 or 0 values.
    EXPECT_THAT(a.Values(), ElementsAre(0, 1, 2, 0, 1, 2)) << one_by_one;
    EXPECT_EQ(b.Values().size(), one_by_one ? 2u : 0u);
  }
}

TEST(CalculatorGraphTest, ClosesOutsideARunOrOfUnknownStreamsFail) {
  CalculatorGraph graph;
  ASSERT_TRUE(graph.Initialize(ParseConfig(kTwoInputGraph)).ok());
  // Before StartRun, closing fails with FAILED_PRECONDITION and a fixed message, for one stream
  // and for all of them.
  absl::Status status = graph.CloseInputStream("a");
  EXPECT_EQ(status.code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(status.message(),
            "CalculatorGraph::CloseInputStream() is called before StartRun()");
  EXPECT_EQ(graph.CloseAllInputStreams().message(),
            "CalculatorGraph::CloseAllInputStreams() is called before "
            "StartRun()");

  ASSERT_TRUE(graph.StartRun({}).ok());
  // A graph output name is not a graph input stream, and closing it gives INVALID_ARGUMENT.
  status = graph.CloseInputStream("out_a");
  EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(status.message(),
            "CloseInputStream called on input stream \"out_a\" which is not "
            "a graph input stream.");
  ASSERT_TRUE(graph.CloseInputStream("a").ok());
  EXPECT_TRUE(graph.CloseInputStream("a").ok());  // again: nothing
  // Adding to a closed input fails, while the still-open "b" keeps accepting packets.
  status = graph.AddPacketToInputStream("a", MakePacket<int>(1).At(Timestamp(1)));
  EXPECT_EQ(status.code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(status.message(), "Graph input stream \"a\" is closed.");
  EXPECT_TRUE(graph.AddPacketToInputStream("b", MakePacket<int>(1).At(Timestamp(1)))
                  .ok());
  ASSERT_TRUE(graph.CloseAllInputStreams().ok());
  EXPECT_TRUE(graph.WaitUntilDone().ok());
  // Once WaitUntilDone has returned the run is over, so a close is outside a run again.
  EXPECT_EQ(graph.CloseInputStream("b").code(),
            absl::StatusCode::kFailedPrecondition);
}

TEST(CalculatorGraphTest, CallsBeforeTheirTimeFail) {
  CalculatorGraph graph;
  // Before Initialize, both attaching an observer and StartRun are refused with the same message.
  absl::Status status = graph.ObserveOutputStream("out", nullptr);
  EXPECT_THAT(std::string(status.message()), HasSubstr("CalculatorGraph is not initialized."));
  EXPECT_THAT(std::string(graph.StartRun({}).message()),
              HasSubstr("CalculatorGraph is not initialized."));

  ASSERT_TRUE(graph.Initialize(ParseConfig(kPassThroughGraph)).ok());
  // A second Initialize is refused even with an identical config.
  status = graph.Initialize(ParseConfig(kPassThroughGraph));
  EXPECT_THAT(std::string(status.message()),
              HasSubstr("CalculatorGraph can be initialized only once."));

  status = graph.AddPacketToInputStream("in", MakePacket<int>(1).At(Timestamp(1)));
  EXPECT_EQ(status.code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(status.message(),
            "CalculatorGraph::AddPacketToInputStream() is called before "
            "StartRun()");
  // Waiting before StartRun fails; the test matches the condition text that the message quotes.
  EXPECT_THAT(std::string(graph.WaitUntilIdle().message()),
              HasSubstr("state_ != STATE_NOT_STARTED"));

  status = graph.ObserveOutputStream("missing", nullptr);
  EXPECT_EQ(status.code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(status.message(),
            "Unable to attach observer to output stream \"missing\" because "
            "it doesn't exist.");
  // Run() is refused for a graph with graph input streams; such a graph needs StartRun() plus
  // explicit adds and closes.
  EXPECT_THAT(std::string(graph.Run().message()),
              HasSubstr("When using graph input streams, call StartRun() "
                        "instead of Run()"));
}

TEST(CalculatorGraphTest, BadAddsFail) {
  struct Case {
    const char* stream;
    Packet packet;
    absl::StatusCode code;
    const char* message_part;
  };
  // Three bad adds to a fresh running graph: an unknown stream (INTERNAL here, unlike the
  // INVALID_ARGUMENT that CloseInputStream gives for a bad name), an empty packet, and a packet
  // whose timestamp was never set.
  const Case cases[] = {
      {"nope", MakePacket<int>(1).At(Timestamp(1)), absl::StatusCode::kInternal,
       "AddPacketToInputStream called on input stream \"nope\" which is not a "
       "graph input stream."},
      {"in", Packet().At(Timestamp(1)), absl::StatusCode::kInvalidArgument,
       "Empty packet added to graph input stream \"in\"."},
      {"in", MakePacket<int>(1), absl::StatusCode::kInvalidArgument,
       "timestamp not specified or set to illegal value"},
  };
  // Each case builds its own graph, so one refused add cannot affect the next.
  for (const Case& c : cases) {
    CalculatorGraph graph;
    ASSERT_TRUE(graph.Initialize(ParseConfig(kPassThroughGraph)).ok());
    ASSERT_TRUE(graph.StartRun({}).ok());
    absl::Status status = graph.AddPacketToInputStream(c.stream, c.packet);
    EXPECT_EQ(status.code(), c.code) << c.message_part << ": " << status;
    EXPECT_THAT(std::string(status.message()), HasSubstr(c.message_part));
  }
}

TEST(CalculatorGraphTest, NonIncreasingTimestampFailsLaterAdds) {
  CalculatorGraph graph;
  ASSERT_TRUE(graph.Initialize(ParseConfig(kPassThroughGraph)).ok());
  ASSERT_TRUE(graph.StartRun({}).ok());
  ASSERT_TRUE(graph.AddPacketToInputStream("in", MakePacket<int>(1).At(Timestamp(5))).ok());
  // The consuming queue refuses it; this add still succeeds.
  EXPECT_TRUE(graph.AddPacketToInputStream("in", MakePacket<int>(2).At(Timestamp(5))).ok());
  // The refusal is recorded as a graph error, so every later add fails with "Graph has errors: "
  // and the queue's mismatch message, even though timestamps 10 and 11 increase properly.
  for (int i = 0; i < 2; ++i) {
    absl::Status status =
        graph.AddPacketToInputStream("in", MakePacket<int>(3).At(Timestamp(10 + i)));
    EXPECT_THAT(std::string(status.message()), StartsWith("Graph has errors: "));
    EXPECT_THAT(std::string(status.message()),
                HasSubstr("Packet timestamp mismatch on a calculator receiving "
                          "from stream \"in\""));
  }
  // The same recorded error also makes waiting fail.
  EXPECT_FALSE(graph.WaitUntilIdle().ok());
}

TEST(CalculatorGraphTest, NodeErrorsCombineUnderTheRunPrefix) {
  CalculatorGraph graph;
  ASSERT_TRUE(graph.Initialize(ParseConfig(R"pb(
    input_stream: "in"
    node { calculator: "FailingCalculator" input_stream: "in" }
  )pb")).ok());
  ASSERT_TRUE(graph.StartRun({}).ok());
  ASSERT_TRUE(graph.AddPacketToInputStream("in", MakePacket<int>(1).At(Timestamp(7))).ok());
  // The node fails on a graph thread; WaitUntilIdle returns the combined errors with the node's
  // own INVALID_ARGUMENT code under the run prefix, and the node's message carries timestamp 7.
  absl::Status status = graph.WaitUntilIdle();
  EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_THAT(std::string(status.message()),
              StartsWith("CalculatorGraph::Run() failed in Run: \n"));
  EXPECT_THAT(std::string(status.message()),
              HasSubstr("Calculator::Process() for node \"FailingCalculator\" "
                        "failed: failed at 7"));
  // The errors stay recorded.
  EXPECT_EQ(graph.WaitUntilIdle().code(), absl::StatusCode::kInvalidArgument);
}

TEST(CalculatorGraphTest, ObserverErrorIsReportedAndDoesNotSilenceIt) {
  CalculatorGraph graph;
  ASSERT_TRUE(graph.Initialize(ParseConfig(R"pb(
    node { calculator: "CountingSourceCalculator" output_stream: "count" }
    node {
      calculator: "PassThroughCalculator"
      input_stream: "count"
      output_stream: "out"
    }
  )pb")).ok());
  // Atomic because the observer reads it on a graph thread while the test thread flips it between
  // runs.
  std::atomic<bool> fail{true};
  Observed observed;
  // During the first run only, the observer rejects the packet with value 1; other packets still
  // reach observed.
  ASSERT_TRUE(graph.ObserveOutputStream("out", [&](const Packet& packet) {
                     if (fail && packet.Get<int>() == 1) {
                       return absl::DataLossError("observer failed");
                     }
                     return observed.Callback()(packet);
                   }).ok());
  // Run returns the observer's DATA_LOSS status with its code and message kept.
  absl::Status status = graph.Run();
  EXPECT_EQ(status.code(), absl::StatusCode::kDataLoss);
  EXPECT_THAT(std::string(status.message()), HasSubstr("observer failed"));
  // The failed observer still delivers in the next run.
  fail = false;
  // Cleared so that only the second run's packets are compared.
  observed.values.clear();
  ASSERT_TRUE(graph.Run().ok());
  EXPECT_THAT(observed.Values(), ElementsAre(0, 1, 2));
}

TEST(CalculatorGraphTest, ThrottledAddWaitsForTheConsumer) {
  absl::Notification gate;
  // The static gate points at this test's local notification, which stays valid because the test
  // waits for idle before it returns.
  GatedCalculator::gate = &gate;
  GatedCalculator::processed = 0;
  CalculatorGraph graph;
  ASSERT_TRUE(graph.Initialize(ParseConfig(R"pb(
    input_stream: "in"
    max_queue_size: 1
    node { calculator: "GatedCalculator" input_stream: "in" }
  )pb")).ok());
  ASSERT_TRUE(graph.StartRun({}).ok());
  // The first packet is taken at once; the second fills the queue.
  ASSERT_TRUE(graph.AddPacketToInputStream("in", MakePacket<int>(1).At(Timestamp(1))).ok());
  ASSERT_TRUE(graph.AddPacketToInputStream("in", MakePacket<int>(2).At(Timestamp(2))).ok());
  std::atomic<bool> third_added{false};
  // The third add runs on its own thread because a throttled add blocks its caller until the queue
  // has room.
  std::thread adder([&] {
    ASSERT_TRUE(graph.AddPacketToInputStream("in", MakePacket<int>(3).At(Timestamp(3))).ok());
    third_added = true;
  });
  // 100 ms gives a wrongly unthrottled add time to return; this is a timing check.
  absl::SleepFor(absl::Milliseconds(100));
  EXPECT_FALSE(third_added);
  // Opening the gate lets the node drain its queue, which unblocks the adder.
  gate.Notify();
  adder.join();
  EXPECT_TRUE(third_added);
  ASSERT_TRUE(graph.WaitUntilIdle().ok());
  // All three packets reached Process once the gate opened.
  EXPECT_EQ(GatedCalculator::processed, 3);
}

// Two inputs into one node, each queue limited to one packet; the tests below feed only "a", so
// "a" fills while its consumer cannot run.
constexpr char kDeadlockGraph[] = R"pb(
  input_stream: "a"
  input_stream: "b"
  max_queue_size: 1
  node {
    calculator: "PassThroughCalculator"
    input_stream: "a"
    input_stream: "b"
    output_stream: "a_out"
    output_stream: "b_out"
  }
)pb";

TEST(CalculatorGraphTest, ThrottlingDeadlockIsResolvedByRaisingTheLimit) {
  CalculatorGraph graph;
  ASSERT_TRUE(graph.Initialize(ParseConfig(kDeadlockGraph)).ok());
  ASSERT_TRUE(graph.StartRun({}).ok());
  // Only "a" is fed: the default policy waits for "b", "a" fills up, and the
  // graph goes idle with "a" throttled; the limit is raised each time.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(
        graph.AddPacketToInputStream("a", MakePacket<int>(i).At(Timestamp(i))).ok());
  }
  // Without report_deadlock, each stall is resolved rather than reported, so all five adds and the
  // wait succeed.
  EXPECT_TRUE(graph.WaitUntilIdle().ok());
}

TEST(CalculatorGraphTest, DeadlockResolutionWarnsOnEveryHundredth) {
  // Collects the log lines written while the graph runs, so the deadlock warnings can be parsed
  // below.
  testing::LogCapture log;
  CalculatorGraph graph;
  ASSERT_TRUE(graph.Initialize(ParseConfig(kDeadlockGraph)).ok());
  ASSERT_TRUE(graph.StartRun({}).ok());
  // Each add past the first fills "a" again and is let through by one
  // resolution that raises its limit by one. The count of resolutions is
  // process-wide, so where the warnings fall depends on earlier tests; one
  // in a hundred warns.
  for (int i = 0; i < 260; ++i) {
    ASSERT_TRUE(
        graph.AddPacketToInputStream("a", MakePacket<int>(i).At(Timestamp(i)))
            .ok());
  }
  ASSERT_TRUE(graph.WaitUntilIdle().ok());
  // A warning line is this prefix, the new limit as an integer, then kAdvice; the loop strips both
  // ends to parse the limit.
  constexpr absl::string_view kWarning =
      "Resolved a deadlock by increasing max_queue_size of input stream: a "
      "to: ";
  constexpr absl::string_view kAdvice =
      ". Consider increasing max_queue_size for better performance.";
  std::vector<int> limits;
  for (const std::string& line : log.lines()) {
    if (!absl::StartsWith(line, kWarning)) continue;
    ASSERT_TRUE(absl::EndsWith(line, kAdvice)) << line;
    int limit;
    ASSERT_TRUE(absl::SimpleAtoi(
        absl::StripSuffix(absl::StripPrefix(line, kWarning), kAdvice), &limit))
        << line;
    limits.push_back(limit);
  }
  // The 259 resolutions cover at least two multiples of one hundred wherever the process-wide
  // count starts, so at least two warnings appear.
  ASSERT_GE(limits.size(), 2u);
  for (size_t i = 1; i < limits.size(); ++i) {
    // The limit rises by one per resolution and a warning falls once per hundred, so consecutive
    // warned limits differ by 100, for example 37 then 137.
    EXPECT_EQ(limits[i] - limits[i - 1], 100);
  }
}

TEST(CalculatorGraphTest, ThrottlingDeadlockIsReportedWhenAsked) {
  ostrel::CalculatorGraphConfig config = ParseConfig(kDeadlockGraph);
  // With this flag set, the stall is reported as an error instead of being resolved.
  config.set_report_deadlock(true);
  CalculatorGraph graph;
  ASSERT_TRUE(graph.Initialize(config).ok());
  ASSERT_TRUE(graph.StartRun({}).ok());
  absl::Status status;
  // Stops at the first failing add; with a limit of one, "a" stalls within the five adds, and that
  // add returns UNAVAILABLE naming the stream.
  for (int i = 0; i < 5 && status.ok(); ++i) {
    status = graph.AddPacketToInputStream("a", MakePacket<int>(i).At(Timestamp(i)));
  }
  EXPECT_EQ(status.code(), absl::StatusCode::kUnavailable);
  EXPECT_THAT(std::string(status.message()),
              HasSubstr("Detected a deadlock due to input throttling for: \"a\""));
}

TEST(CalculatorGraphTest, NoDeadlockIsSeenWhileAnAddIsOnItsWay) {
  ostrel::CalculatorGraphConfig config = ParseConfig(kDeadlockGraph);
  // A third graph input, "other", gives the observer a second stream to add to while its own add
  // is still under way.
  config.add_input_stream("other");
  config.set_report_deadlock(true);
  CalculatorGraph graph;
  ASSERT_TRUE(graph.Initialize(config).ok());
  // The add of a@1 fills "a", whose consumer still waits for "b": every queue
  // is idle with "a" throttled. The observer of "a" runs inside that add,
  // before it has ended, and stands for the rest of its way to the
  // consumers: another add's idle point comes and goes, then the missing
  // b@1 arrives. No deadlock may be seen meanwhile.
  bool error_seen_inside = true;
  // error_seen_inside starts true, so the EXPECT_FALSE below also fails if this observer never
  // runs.
  ASSERT_TRUE(graph
                  .ObserveOutputStream(
                      "a",
                      [&](const Packet& packet) {
                        EXPECT_TRUE(graph
                                        .AddPacketToInputStream(
                                            "other", MakePacket<int>(0).At(
                                                         packet.Timestamp()))
                                        .ok());
                        // Read after the add to "other" has returned, the point at which a wrongly
                        // detected deadlock would already be recorded.
                        error_seen_inside = graph.HasError();
                        // The observer's status is the result of adding b@1 at the same timestamp,
                        // the packet that "a"'s consumer was waiting for.
                        return graph.AddPacketToInputStream(
                            "b", MakePacket<int>(0).At(packet.Timestamp()));
                      })
                  .ok());
  ASSERT_TRUE(graph.ObserveOutputStream("other", [](const Packet&) {
                     return absl::OkStatus();
                   }).ok());
  ASSERT_TRUE(graph.StartRun({}).ok());
  // The first wait passes with nothing added yet.
  ASSERT_TRUE(graph.WaitUntilIdle().ok());
  ASSERT_TRUE(
      graph.AddPacketToInputStream("a", MakePacket<int>(1).At(Timestamp(1)))
          .ok());
  EXPECT_TRUE(graph.WaitUntilIdle().ok());
  EXPECT_FALSE(error_seen_inside);
  EXPECT_FALSE(graph.HasError());
}

TEST(CalculatorGraphTest, SourcesRunToTheEndOfTheRun) {
  CalculatorGraph graph;
  ASSERT_TRUE(graph.Initialize(ParseConfig(R"pb(
    node { calculator: "CountingSourceCalculator" output_stream: "count" }
    node {
      calculator: "PassThroughCalculator"
      input_stream: "count"
      output_stream: "out"
    }
  )pb")).ok());
  Observed observed;
  ASSERT_TRUE(graph.ObserveOutputStream("out", observed.Callback()).ok());
  // Two Run calls on one graph; each must see the full 0, 1, 2, so a source's StatusStop ends a
  // run successfully and the next run starts from zero.
  for (int run = 0; run < 2; ++run) {
    observed.values.clear();
    ASSERT_TRUE(graph.Run().ok()) << "run " << run;
    EXPECT_THAT(observed.Values(), ElementsAre(0, 1, 2));
  }
}

TEST(CalculatorGraphTest, ErrorsEndWithTheRunAndANewRunStarts) {
  CalculatorGraph graph;
  ASSERT_TRUE(graph.Initialize(ParseConfig(R"pb(
    node { calculator: "CountingSourceCalculator" output_stream: "count" }
    node { calculator: "FailingCalculator" input_stream: "count" }
  )pb")).ok());
  for (int run = 0; run < 2; ++run) {
    // The first packet, value 0 at timestamp 0, fails the node; both runs report that error, so
    // the failure of one run does not stop the next run from starting.
    absl::Status status = graph.Run();
    EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
    EXPECT_THAT(std::string(status.message()), HasSubstr("failed at 0"));
  }
}

TEST(CalculatorGraphTest, SidePacketsFlowFromGeneratorsAndNodes) {
  CalculatorGraph graph;
  // Side packet "start" = 41 is given at Initialize and StartRun gets none; the increment node
  // turns it into "next" = 42, which the other node reads alongside "tick".
  ASSERT_TRUE(graph.Initialize(ParseConfig(R"pb(
                                 input_stream: "tick"
                                 output_stream: "out"
                                 node {
                                   calculator: "IncrementSidePacketCalculator"
                                   input_side_packet: "start"
                                   output_side_packet: "next"
                                 }
                                 node {
                                   calculator: "SidePacketAtTicksCalculator"
                                   input_stream: "tick"
                                   input_side_packet: "next"
                                   output_stream: "out"
                                 }
                               )pb"),
                               {{"start", MakePacket<int>(41)}})
                  .ok());
  Observed observed;
  ASSERT_TRUE(graph.ObserveOutputStream("out", observed.Callback()).ok());
  ASSERT_TRUE(graph.StartRun({}).ok());
  ASSERT_TRUE(graph.AddPacketToInputStream("tick", MakePacket<int>(0).At(Timestamp(3))).ok());
  ASSERT_TRUE(graph.WaitUntilIdle().ok());
  // One tick at timestamp 3 yields one output, 42.
  EXPECT_THAT(observed.Values(), ElementsAre(42));
}

TEST(CalculatorGraphTest, MissingSidePacketFailsStartRun) {
  CalculatorGraph graph;
  ASSERT_TRUE(graph.Initialize(ParseConfig(R"pb(
    node {
      calculator: "IncrementSidePacketCalculator"
      input_side_packet: "start"
      output_side_packet: "next"
    }
  )pb")).ok());
  // "start" is given neither at Initialize nor at StartRun, so StartRun fails and names it.
  absl::Status status = graph.StartRun({});
  EXPECT_THAT(std::string(status.message()),
              HasSubstr("Side packet \"start\" is required but was not provided."));
}

TEST(CalculatorGraphTest, StatusStopFromOpenOrCloseFailsTheNodeOnly) {
  // Runs once with the node stopping in Open and once with it stopping in Close, each on a fresh
  // graph.
  for (const std::string when : {"open", "close"}) {
    CalculatorGraph graph;
    ASSERT_TRUE(graph.Initialize(ParseConfig(R"pb(
      node {
        name: "stopper"
        calculator: "StopsInOpenOrCloseCalculator"
        input_side_packet: "WHEN:when"
        output_stream: "out"
      }
    )pb")).ok());
    // Run drives the source; the stop from Open or Close becomes INTERNAL with a message naming
    // the method and the node "stopper".
    absl::Status status = graph.Run({{"when", MakePacket<std::string>(when)}});
    EXPECT_EQ(status.code(), absl::StatusCode::kInternal) << when;
    EXPECT_THAT(std::string(status.message()),
                HasSubstr(absl::StrCat(
                    when == "open" ? "Open()" : "Close()",
                    " on node \"stopper\" returned tool::StatusStop() which "
                    "should only be used to signal that a source node is done "
                    "producing data.")));
  }
}

TEST(CalculatorGraphTest, ManyErrorsAreCountedNotKeptWithTheirCommonCode) {
  // 1500 INTERNAL errors, except the one at `odd_one` (if any), which is
  // UNAVAILABLE; the first 1000 are kept.
  struct Case {
    int odd_one;
    absl::StatusCode code;
  };
  // With no odd one the common code INTERNAL survives. A differing code within the first 1000 kept
  // errors (index 10) or past them (index 1499) turns the combined code to UNKNOWN, so the code
  // also reflects errors whose messages were dropped.
  for (const Case& c : {Case{-1, absl::StatusCode::kInternal},
                        Case{10, absl::StatusCode::kUnknown},
                        Case{1499, absl::StatusCode::kUnknown}}) {
    CalculatorGraph graph;
    ASSERT_TRUE(graph.Initialize(ParseConfig(kPassThroughGraph)).ok());
    for (int i = 0; i < 1500; ++i) {
      const std::string message = absl::StrCat("error ", i);
      // Errors are recorded directly, without a run, so the test isolates how they accumulate.
      graph.RecordError(i == c.odd_one ? absl::UnavailableError(message)
                                       : absl::InternalError(message));
    }
    absl::Status status;
    // Returns true when errors exist and writes the combined status.
    ASSERT_TRUE(graph.GetCombinedErrors(&status));
    EXPECT_EQ(status.code(), c.code) << c.odd_one;
    const std::string message(status.message());
    // Messages are joined by newlines: "error 999" is the last one kept, and "error 1000" onward
    // is dropped and counted as 500.
    EXPECT_THAT(message, HasSubstr("\nerror 999\n"));
    EXPECT_THAT(message, Not(HasSubstr("error 1000")));
    EXPECT_THAT(message, HasSubstr("\n500 more errors were not kept."));
  }
}

TEST(CalculatorGraphTest, DestroyingARunningGraphCancelsAndJoins) {
  std::atomic<int> late_callbacks{0};
  std::atomic<bool> destroyed{false};
  {
    // The graph lives only in this block, so its destructor runs while packets may still be in
    // flight.
    CalculatorGraph graph;
    ASSERT_TRUE(graph.Initialize(ParseConfig(kPassThroughGraph)).ok());
    ASSERT_TRUE(graph.ObserveOutputStream("out", [&](const Packet&) {
                       if (destroyed) ++late_callbacks;
                       return absl::OkStatus();
                     }).ok());
    ASSERT_TRUE(graph.StartRun({}).ok());
    for (int i = 0; i < 100; ++i) {
      ASSERT_TRUE(
          graph.AddPacketToInputStream("in", MakePacket<int>(i).At(Timestamp(i))).ok());
    }
  }
  // Set only after the destructor has returned, so an observer call seen from here on would mean a
  // graph thread outlived the graph.
  destroyed = true;
  // Gives any lingering thread 20 ms to call the observer.
  absl::SleepFor(absl::Milliseconds(20));
  EXPECT_EQ(late_callbacks, 0);
}

TEST(CalculatorGraphTest, ConcurrentAddsToOneInputAreSafe) {
  CalculatorGraph graph;
  ASSERT_TRUE(graph.Initialize(ParseConfig(R"pb(
    input_stream: "in"
    output_stream: "out"
    node {
      calculator: "PassThroughCalculator"
      input_stream: "in"
      output_stream: "out"
      input_stream_handler { input_stream_handler: "ImmediateInputStreamHandler" }
    }
  )pb")).ok());
  std::atomic<int> seen{0};
  ASSERT_TRUE(graph.ObserveOutputStream("out", [&](const Packet&) {
                     ++seen;
                     return absl::OkStatus();
                   }).ok());
  ASSERT_TRUE(graph.StartRun({}).ok());
  // Each thread owns a timestamp stripe; the add order across threads is
  // free, so some adds are refused as out of order. None may crash or be
  // lost without an error.
  std::vector<std::thread> threads;
  std::atomic<int> accepted{0};
  // Thread t adds values 0 to 199 at timestamps i*4+t; for example, thread 2 uses 2, 6, 10.
  // Stripes never share a timestamp, but the adds from different threads interleave in any order.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (graph.AddPacketToInputStream(
                    "in", MakePacket<int>(i).At(Timestamp(i * 4 + t)))
                .ok()) {
          ++accepted;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Errors from out-of-order adds are expected and ignored here.
  graph.WaitUntilIdle().IgnoreError();
  // Only accepted adds can reach the observer, so seen may fall below accepted but must never
  // exceed it.
  EXPECT_LE(seen, accepted);
}

// Runs in a child process of its own: a user of its own (root is exempt from
// the limit) with room for `max_tasks` tasks, the worker threads of the
// graph included. Exits 0 when Initialize fails as it should, after
// destroying the graph.
void InitializeUnderTaskLimit(int max_tasks) {
  // setresgid comes before setresuid because once the user id is no longer root the process can no
  // longer change its group.
  constexpr uid_t kUnusedId = 54321;
  if (geteuid() == 0 && (setresgid(kUnusedId, kUnusedId, kUnusedId) != 0 ||
                         setresuid(kUnusedId, kUnusedId, kUnusedId) != 0)) {
    std::cerr << "cannot change user: " << strerror(errno);
    // Exit code 2 marks a setup failure, distinct from the 0 the test expects and the 1 for a
    // wrong status.
    _exit(2);
  }
  // Soft and hard limits are both max_tasks, so the process cannot raise the limit again.
  const rlimit limit{static_cast<rlim_t>(max_tasks),
                     static_cast<rlim_t>(max_tasks)};
  if (setrlimit(RLIMIT_NPROC, &limit) != 0) {
    std::cerr << "cannot set the limit: " << strerror(errno);
    _exit(2);
  }
  absl::Status status;
  {
    // num_threads 64 asks for far more workers than the limit allows, so thread creation fails
    // part way; the graph is destroyed at the end of this block, before the status is printed.
    CalculatorGraph graph;
    status = graph.Initialize(ParseConfig(absl::StrCat(
        "num_threads: 64\n", kPassThroughGraph)));
  }
  // Printed to stderr, where EXPECT_EXIT matches it against the expected message.
  std::cerr << status;
  // Without the exit handlers, which would start threads (the leak check).
  _exit(status.code() == absl::StatusCode::kResourceExhausted ? 0 : 1);
}

TEST(CalculatorGraphThreadLimitTest, ThreadsTheSystemRefusesFailInitialize) {
  // The threadsafe style runs the child as a fresh execution of the test binary rather than a
  // plain fork, so the child starts without the parent's threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Eight tasks in all for the user; the child exits 0 only if Initialize returned
  // RESOURCE_EXHAUSTED, and its stderr must say how many of the 64 workers started.
  EXPECT_EXIT(InitializeUnderTaskLimit(8), ::testing::ExitedWithCode(0),
              "Thread pool \"ostrel\" could start only [0-9]+ of its 64 "
              "workers: Cannot create the thread \"ostrel\": pthread_create: "
              "Resource temporarily unavailable");
}

}  // namespace
}  // namespace korvel
