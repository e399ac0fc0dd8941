// Executors, scheduling order, source layers, parallel nodes and services of
// the calculator graph.

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "absl/time/clock.h"
#include "gmock/gmock.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "korvel/framework/calculator_framework.h"
#include "korvel/framework/calculator_graph.h"
#include "korvel/framework/executor.h"
#include "korvel/framework/graph_service.h"
#include "korvel/framework/thread_pool_executor.h"
#include "korvel/framework/tool/status_util.h"
#include "korvel/util/cpu_util.h"
#include "util/task/status_macros.h"

namespace korvel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

ostrel::CalculatorGraphConfig ParseConfig(const std::string& text) {
  ostrel::CalculatorGraphConfig config;
  CHECK(google::protobuf::TextFormat::ParseFromString(text, &config)) << text;
  return config;
}

// Every Process call appends "<node name>@<value>" and its thread.
struct Recorder {
  absl::Mutex mutex;
  std::vector<std::string> calls;
  std::vector<std::thread::id> threads;

  void Record(const CalculatorContext* cc, int64_t value) {
    absl::MutexLock lock(&mutex);
    calls.push_back(absl::StrCat(cc->NodeName(), "@", value));
    threads.push_back(std::this_thread::get_id());
  }
  void Clear() {
    absl::MutexLock lock(&mutex);
    calls.clear();
    threads.clear();
  }
};
Recorder* recorder = new Recorder;

class RecordingSinkCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    cc->Inputs().Index(0).SetAny();
    return absl::OkStatus();
  }
  absl::Status Process(CalculatorContext* cc) override {
    recorder->Record(cc, cc->InputTimestamp().Value());
    return absl::OkStatus();
  }
};
REGISTER_CALCULATOR(RecordingSinkCalculator);

// Records like the sink and passes the packet on.
class RecordingPassThroughCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    cc->Inputs().Index(0).SetAny();
    cc->Outputs().Index(0).SetSameAs(&cc->Inputs().Index(0));
    return absl::OkStatus();
  }
  absl::Status Process(CalculatorContext* cc) override {
    recorder->Record(cc, cc->InputTimestamp().Value());
    cc->Outputs().Index(0).AddPacket(cc->Inputs().Index(0).Value());
    return absl::OkStatus();
  }
};
REGISTER_CALCULATOR(RecordingPassThroughCalculator);

// Like the pass-through, after taking a few milliseconds; waits for `inputs`
// (when set) first.
class SlowPassThroughCalculator : public RecordingPassThroughCalculator {
 public:
  static absl::Notification* inputs;

  absl::Status Process(CalculatorContext* cc) override {
    if (inputs != nullptr) inputs->WaitForNotification();
    absl::SleepFor(absl::Milliseconds(10));
    return RecordingPassThroughCalculator::Process(cc);
  }
};
absl::Notification* SlowPassThroughCalculator::inputs = nullptr;
REGISTER_CALCULATOR(SlowPassThroughCalculator);

// From inside Process, adds three packets to the graph input "in" of `graph`.
class AddToGraphInputCalculator : public CalculatorBase {
 public:
  static CalculatorGraph* graph;

  static absl::Status GetContract(CalculatorContract* cc) {
    cc->Inputs().Index(0).SetAny();
    return absl::OkStatus();
  }
  absl::Status Process(CalculatorContext* cc) override {
    for (int i = 1; i <= 3; ++i) {
      const Timestamp t(cc->InputTimestamp().Value() * 10 + i);
      RETURN_IF_ERROR(
          graph->AddPacketToInputStream("in", MakePacket<int>(0).At(t)));
    }
    return absl::OkStatus();
  }
};
CalculatorGraph* AddToGraphInputCalculator::graph = nullptr;
REGISTER_CALCULATOR(AddToGraphInputCalculator);

// A two-thread pool that counts the tasks handed to it.
class CountingExecutor : public Executor {
 public:
  static absl::StatusOr<Executor*> Create(const ostrel::OstrelOptions&) {
    return new CountingExecutor;
  }
  void Schedule(Task task) override {
    ++scheduled;
    pool_.Schedule(std::move(task));
  }
  static std::atomic<int> scheduled;

 private:
  ThreadPoolExecutor pool_{2};
};
std::atomic<int> CountingExecutor::scheduled{0};
KORVEL_REGISTER_FACTORY_FUNCTION_QUALIFIED(ExecutorRegistry,
                                           counting_executor_registration,
                                           CountingExecutor,
                                           CountingExecutor::Create);

// Emits 0, 1, 2, ... at timestamps 0, 1, 2, ...; stops after "LIMIT" packets
// (a side packet; none means never).
class RecordingSourceCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    if (cc->InputSidePackets().HasTag("LIMIT")) {
      cc->InputSidePackets().Tag("LIMIT").Set<int>();
    }
    cc->Outputs().Index(0).Set<int>();
    return absl::OkStatus();
  }
  absl::Status Open(CalculatorContext* cc) override {
    if (cc->InputSidePackets().HasTag("LIMIT")) {
      limit_ = cc->InputSidePackets().Tag("LIMIT").Get<int>();
    }
    return absl::OkStatus();
  }
  absl::Status Process(CalculatorContext* cc) override {
    if (count_ == limit_) return tool::StatusStop();
    recorder->Record(cc, count_);
    cc->Outputs().Index(0).AddPacket(MakePacket<int>(count_).At(Timestamp(count_)));
    ++count_;
    return absl::OkStatus();
  }

 private:
  int count_ = 0;
  int limit_ = -1;
};
REGISTER_CALCULATOR(RecordingSourceCalculator);

// Stops the graph's sources after its third packet.
class StopAfterThreeCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    cc->Inputs().Index(0).SetAny();
    return absl::OkStatus();
  }
  absl::Status Process(CalculatorContext* cc) override {
    return ++count_ == 3 ? tool::StatusStop() : absl::OkStatus();
  }

 private:
  int count_ = 0;
};
REGISTER_CALCULATOR(StopAfterThreeCalculator);

// Tracks how many Process calls overlap.
class SlowCalculator : public CalculatorBase {
 public:
  static std::atomic<int> running;
  static std::atomic<int> max_running;

  static absl::Status GetContract(CalculatorContract* cc) {
    cc->Inputs().Index(0).SetAny();
    return absl::OkStatus();
  }
  absl::Status Process(CalculatorContext* cc) override {
    const int now = ++running;
    int seen = max_running;
    while (now > seen && !max_running.compare_exchange_weak(seen, now)) {
    }
    absl::SleepFor(absl::Milliseconds(20));
    --running;
    return absl::OkStatus();
  }
};
std::atomic<int> SlowCalculator::running{0};
std::atomic<int> SlowCalculator::max_running{0};
REGISTER_CALCULATOR(SlowCalculator);

absl::StatusOr<std::shared_ptr<int>> FailToCreate() {
  return absl::UnavailableError("no device here");
}
const GraphService<int> kUncreatableService("kUncreatableService",
                                            &FailToCreate);

class ServiceUserCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    cc->Inputs().Index(0).SetAny();
    cc->UseService(kUncreatableService);
    return absl::OkStatus();
  }
  absl::Status Process(CalculatorContext* cc) override {
    return absl::OkStatus();
  }
};
REGISTER_CALCULATOR(ServiceUserCalculator);

class LegacyGpuCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    cc->InputSidePackets().Tag("GPU_SHARED").SetAny();
    cc->Inputs().Index(0).SetAny();
    return absl::OkStatus();
  }
  absl::Status Process(CalculatorContext* cc) override {
    return absl::OkStatus();
  }
};
REGISTER_CALCULATOR(LegacyGpuCalculator);

TEST(CalculatorGraphExecutorTest, ExecutorConfigErrors) {
  struct Case {
    const char* executor;
    absl::StatusCode code;
    const char* message;
  };
  for (const Case& c : {
           Case{R"pb(name: "x")pb", absl::StatusCode::kInvalidArgument,
                "ExecutorConfig for \"x\" does not have a \"type\" field. The "
                "executor \"x\" must be provided to the graph with a "
                "CalculatorGraph::SetExecutor() call."},
           Case{R"pb(name: "x" type: "NoSuchExecutor")pb",
                absl::StatusCode::kNotFound,
                "No registered object with name: NoSuchExecutor"},
           Case{R"pb(options {
                       [ostrel.ThreadPoolExecutorOptions.ext] { num_threads: -2 }
                     })pb",
                absl::StatusCode::kInvalidArgument,
                "The num_threads field in ThreadPoolExecutorOptions should be "
                "positive but is -2"},
       }) {
    ostrel::CalculatorGraphConfig config = ParseConfig(R"pb(
      input_stream: "in"
      node { calculator: "RecordingSinkCalculator" input_stream: "in" }
    )pb");
    CHECK(google::protobuf::TextFormat::ParseFromString(c.executor,
                                                        config.add_executor()));
    CalculatorGraph graph;
    absl::Status status = graph.Initialize(config);
    EXPECT_EQ(status.code(), c.code) << status;
    EXPECT_THAT(std::string(status.message()), HasSubstr(c.message));
  }
}

// Counts the invocations that are running; each waits at the gate.
class GatheringCalculator : public CalculatorBase {
 public:
  static std::atomic<int> running;
  static absl::Notification* gate;
  static absl::Status GetContract(CalculatorContract* cc) {
    cc->Inputs().Index(0).SetAny();
    return absl::OkStatus();
  }
  absl::Status Process(CalculatorContext* cc) override {
    ++running;
    gate->WaitForNotificationWithTimeout(absl::Seconds(10));
    return absl::OkStatus();
  }
};
std::atomic<int> GatheringCalculator::running{0};
absl::Notification* GatheringCalculator::gate = nullptr;
REGISTER_CALCULATOR(GatheringCalculator);

TEST(CalculatorGraphExecutorTest, DefaultPoolSizeFollowsNodesGeneratorsAndCores) {
  // One gathering node that may run 64 invocations at once, `extra_nodes`
  // idle nodes and `generators` packet generators; the pool size shows as
  // the number of invocations that run together. 0 means no top-level
  // num_threads.
  struct Case {
    int num_threads;
    int extra_nodes;
    int generators;
    int pool_size;
  };
  const int cores = NumCPUCores();
  for (const Case& c : {
           Case{0, 2, 0, std::min(cores, 3)},
           Case{-1, 2, 0, std::min(cores, 3)},
           Case{0, 0, 0, 1},
           Case{0, 0, 3, std::min(cores, 3)},
           Case{2, 0, 0, 2},
       }) {
    ostrel::CalculatorGraphConfig config = ParseConfig(R"pb(
      input_stream: "in"
      input_stream: "never"
      input_side_packet: "start"
      node { calculator: "GatheringCalculator" input_stream: "in" max_in_flight: 64 }
    )pb");
    config.set_num_threads(c.num_threads);
    for (int i = 0; i < c.extra_nodes; ++i) {
      CHECK(google::protobuf::TextFormat::ParseFromString(
          R"pb(calculator: "RecordingSinkCalculator" input_stream: "never")pb",
          config.add_node()));
    }
    for (int i = 0; i < c.generators; ++i) {
      ostrel::PacketGeneratorConfig* generator = config.add_packet_generator();
      generator->set_packet_generator("IncrementGenerator");
      generator->add_input_side_packet("IN:start");
      generator->add_output_side_packet(absl::StrCat("OUT:made", i));
    }
    absl::Notification gate;
    GatheringCalculator::gate = &gate;
    GatheringCalculator::running = 0;
    CalculatorGraph graph;
    ASSERT_TRUE(graph.Initialize(config, {{"start", MakePacket<int>(1)}}).ok());
    ASSERT_TRUE(graph.StartRun({}).ok());
    for (int t = 0; t < 64; ++t) {
      ASSERT_TRUE(
          graph.AddPacketToInputStream("in", MakePacket<int>(t).At(Timestamp(t)))
              .ok());
    }
    const absl::Time deadline = absl::Now() + absl::Seconds(10);
    while (GatheringCalculator::running < c.pool_size && absl::Now() < deadline) {
      absl::SleepFor(absl::Milliseconds(1));
    }
    // Give a larger pool the time to show itself.
    absl::SleepFor(absl::Milliseconds(50));
    EXPECT_EQ(GatheringCalculator::running, c.pool_size)
        << c.num_threads << " " << c.extra_nodes << " " << c.generators;
    gate.Notify();
    ASSERT_TRUE(graph.WaitUntilIdle().ok());
  }
}

TEST(CalculatorGraphExecutorTest, NegativeThreadCountOtherThanMinusOneFails) {
  for (int num_threads : {-2, -7}) {
    ostrel::CalculatorGraphConfig config = ParseConfig(R"pb(
      input_stream: "in"
      node { calculator: "RecordingSinkCalculator" input_stream: "in" }
    )pb");
    config.set_num_threads(num_threads);
    CalculatorGraph graph;
    absl::Status status = graph.Initialize(config);
    EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
    EXPECT_THAT(std::string(status.message()),
                HasSubstr(absl::StrCat("The num_threads field in "
                                       "ThreadPoolExecutorOptions should be "
                                       "positive but is ",
                                       num_threads)));
  }
}

TEST(CalculatorGraphExecutorTest, NodesRunOnTheirNamedExecutor) {
  recorder->Clear();
  CalculatorGraph graph;
  ASSERT_TRUE(graph.Initialize(ParseConfig(R"pb(
    input_stream: "in"
    executor {
      name: "side"
      type: "ThreadPoolExecutor"
      options {
        [ostrel.ThreadPoolExecutorOptions.ext] {
          num_threads: 1
          thread_name_prefix: "side"
        }
      }
    }
    node {
      name: "sink"
      calculator: "RecordingSinkCalculator"
      input_stream: "in"
      executor: "side"
    }
  )pb")).ok());
  ASSERT_TRUE(graph.StartRun({}).ok());
  ASSERT_TRUE(graph.AddPacketToInputStream("in", MakePacket<int>(0).At(Timestamp(1))).ok());
  ASSERT_TRUE(graph.WaitUntilIdle().ok());
  absl::MutexLock lock(&recorder->mutex);
  EXPECT_THAT(recorder->calls, ElementsAre("sink@1"));
}

TEST(CalculatorGraphExecutorTest, ApplicationThreadRunsEverythingWhileWaiting) {
  recorder->Clear();
  CalculatorGraph graph;
  ASSERT_TRUE(graph.Initialize(ParseConfig(R"pb(
    input_stream: "in"
    executor { type: "ApplicationThreadExecutor" }
    node { name: "low" calculator: "RecordingSinkCalculator" input_stream: "in" }
    node { name: "high" calculator: "RecordingSinkCalculator" input_stream: "in" }
  )pb")).ok());
  ASSERT_TRUE(graph.StartRun({}).ok());
  ASSERT_TRUE(graph.AddPacketToInputStream("in", MakePacket<int>(0).At(Timestamp(1))).ok());
  ASSERT_TRUE(graph.WaitUntilIdle().ok());
  absl::MutexLock lock(&recorder->mutex);
  // Both were ready at once: the higher node id runs first.
  EXPECT_THAT(recorder->calls, ElementsAre("high@1", "low@1"));
  for (std::thread::id id : recorder->threads) {
    EXPECT_EQ(id, std::this_thread::get_id());
  }
}

TEST(CalculatorGraphExecutorTest, AWorkerRunsTheSuccessorsItMadeReady) {
  recorder->Clear();
  CalculatorGraph graph;
  ASSERT_TRUE(graph.Initialize(ParseConfig(R"pb(
    input_stream: "in"
    executor { type: "CountingExecutor" }
    node { name: "a" calculator: "RecordingPassThroughCalculator" input_stream: "in" output_stream: "s1" }
    node { name: "b" calculator: "RecordingPassThroughCalculator" input_stream: "s1" output_stream: "s2" }
    node { name: "c" calculator: "RecordingPassThroughCalculator" input_stream: "s2" output_stream: "s3" }
    node { name: "sink" calculator: "RecordingSinkCalculator" input_stream: "s3" }
  )pb")).ok());
  ASSERT_TRUE(graph.StartRun({}).ok());
  ASSERT_TRUE(graph.WaitUntilIdle().ok());
  CountingExecutor::scheduled = 0;
  ASSERT_TRUE(graph.AddPacketToInputStream("in", MakePacket<int>(0).At(Timestamp(1))).ok());
  ASSERT_TRUE(graph.WaitUntilIdle().ok());
  // The add hands at most one task to the executor (none when a worker that
  // just ran out of work is still searching); the worker running it runs
  // each node the previous one made ready, on the same thread.
  EXPECT_LE(CountingExecutor::scheduled, 1);
  absl::MutexLock lock(&recorder->mutex);
  EXPECT_THAT(recorder->calls, ElementsAre("a@1", "b@1", "c@1", "sink@1"));
  ASSERT_EQ(recorder->threads.size(), 4);
  for (std::thread::id id : recorder->threads) {
    EXPECT_EQ(id, recorder->threads[0]);
  }
}

// Runs `packets` packets added at once through a slow node and its successor
// "next", a `next_calculator`, on `num_threads` workers, which wait for work
// when the packets come; returns the calls, and the threads of the first
// node's calls.
void RunSlowNodeThen(const std::string& next_calculator, int num_threads,
                     int packets, std::vector<std::string>* calls,
                     std::vector<std::thread::id>* slow_threads,
                     std::vector<std::thread::id>* next_threads = nullptr) {
  recorder->Clear();
  CalculatorGraph graph;
  ostrel::CalculatorGraphConfig config = ParseConfig(R"pb(
    input_stream: "in"
    node { name: "slow" calculator: "SlowPassThroughCalculator" input_stream: "in" output_stream: "s1" }
    node { name: "next" input_stream: "s1" output_stream: "s2" }
  )pb");
  config.mutable_node(1)->set_calculator(next_calculator);
  config.set_num_threads(num_threads);
  ASSERT_TRUE(graph.Initialize(config).ok());
  ASSERT_TRUE(graph.StartRun({}).ok());
  ASSERT_TRUE(graph.WaitUntilIdle().ok());
  // The workers started with the run; on a busy machine some may take a while
  // to reach their first wait for work.
  absl::SleepFor(absl::Milliseconds(50));
  // Every packet is queued before the first invocation ends.
  absl::Notification inputs;
  SlowPassThroughCalculator::inputs = &inputs;
  for (int t = 1; t <= packets; ++t) {
    ASSERT_TRUE(graph.AddPacketToInputStream("in", MakePacket<int>(0).At(Timestamp(t))).ok());
  }
  inputs.Notify();
  ASSERT_TRUE(graph.WaitUntilIdle().ok());
  SlowPassThroughCalculator::inputs = nullptr;
  absl::MutexLock lock(&recorder->mutex);
  *calls = recorder->calls;
  for (size_t i = 0; i < recorder->calls.size(); ++i) {
    if (recorder->calls[i].rfind("slow", 0) == 0) {
      slow_threads->push_back(recorder->threads[i]);
    } else if (next_threads != nullptr) {
      next_threads->push_back(recorder->threads[i]);
    }
  }
}

TEST(CalculatorGraphExecutorTest, ALongNodeKeepsItsWorkerWhileAnotherRunsItsSuccessors) {
  std::vector<std::string> calls;
  std::vector<std::thread::id> slow_threads;
  RunSlowNodeThen("SlowPassThroughCalculator", 4, 2, &calls, &slow_threads);
  EXPECT_EQ(calls.size(), 4);
  ASSERT_EQ(slow_threads.size(), 2);
  EXPECT_EQ(slow_threads[1], slow_threads[0]);
}

TEST(CalculatorGraphExecutorTest, OnOneWorkerALongNodeWaitsForItsSuccessors) {
  std::vector<std::string> calls;
  std::vector<std::thread::id> slow_threads;
  RunSlowNodeThen("SlowPassThroughCalculator", 1, 4, &calls, &slow_threads);
  // The successor (the higher node id) runs before the slow node's next
  // invocation.
  EXPECT_THAT(calls, ElementsAre("slow@1", "next@1", "slow@2", "next@2",
                                 "slow@3", "next@3", "slow@4", "next@4"));
}

// Once the successor's calls are known to be quick and the other worker keeps
// watch (it came back to wait after running the first one), the slow node's
// worker runs each successor itself before its own next invocation, instead
// of waking the other worker for it. Only the last successor does so when
// the slow node keeps its worker for its next invocations.
TEST(CalculatorGraphExecutorTest, ALongNodesWorkerRunsItsQuickSuccessorsItself) {
  constexpr int kPackets = 8;
  std::vector<std::string> calls;
  std::vector<std::thread::id> slow_threads;
  std::vector<std::thread::id> next_threads;
  RunSlowNodeThen("RecordingPassThroughCalculator", 2, kPackets, &calls,
                  &slow_threads, &next_threads);
  ASSERT_EQ(slow_threads.size(), kPackets);
  ASSERT_EQ(next_threads.size(), kPackets);
  int on_slow_thread = 0;
  for (int t = 2; t <= kPackets; ++t) {
    if (next_threads[t - 1] == slow_threads[t - 1]) ++on_slow_thread;
  }
  // On a busy machine the other worker may come back to wait late, after a
  // few more successors went to it.
  EXPECT_GE(on_slow_thread, kPackets - 3);
}

TEST(CalculatorGraphExecutorTest,
     AWorkerWaitingOnAThrottledInputHandsOffTheWorkItKept) {
  recorder->Clear();
  CalculatorGraph graph;
  AddToGraphInputCalculator::graph = &graph;
  ASSERT_TRUE(graph.Initialize(ParseConfig(R"pb(
    input_stream: "x"
    input_stream: "in"
    max_queue_size: 1
    executor { type: "CountingExecutor" }
    node { name: "adder" calculator: "AddToGraphInputCalculator" input_stream: "x" }
    node { name: "consumer" calculator: "RecordingSinkCalculator" input_stream: "in" }
  )pb")).ok());
  ASSERT_TRUE(graph.StartRun({}).ok());
  ASSERT_TRUE(
      graph.AddPacketToInputStream("x", MakePacket<int>(0).At(Timestamp(1)))
          .ok());
  // The adder's first packet makes the consumer ready on the adder's worker,
  // which keeps that task; the second fills the consumer's queue, so the third
  // add waits until the consumer has run. Another worker runs it only if the
  // waiting one handed its kept task off.
  ASSERT_TRUE(graph.WaitUntilIdle().ok());
  absl::MutexLock lock(&recorder->mutex);
  EXPECT_THAT(recorder->calls,
              ElementsAre("consumer@11", "consumer@12", "consumer@13"));
}

// Host callbacks are outside code: they may block on the host's own
// conditions and locks. The graph must stay live whatever they do, so work
// made ready by a worker never waits behind that worker's blocked callback.
// The waits below give up after kStuck, which turns a hang into a failure.
constexpr absl::Duration kStuck = absl::Seconds(10);

// Notifies "ran" on its first invocation.
class NotifyingSinkCalculator : public CalculatorBase {
 public:
  static absl::Notification* ran;
  static absl::Status GetContract(CalculatorContract* cc) {
    for (CollectionItemId id = cc->Inputs().BeginId();
         id < cc->Inputs().EndId(); ++id) {
      cc->Inputs().Get(id).SetAny();
    }
    return absl::OkStatus();
  }
  absl::Status Process(CalculatorContext* cc) override {
    if (!ran->HasBeenNotified()) ran->Notify();
    return absl::OkStatus();
  }
};
absl::Notification* NotifyingSinkCalculator::ran = nullptr;
REGISTER_CALCULATOR(NotifyingSinkCalculator);

TEST(CalculatorGraphLivenessTest, ObserverWaitingForASiblingConsumerIsServed) {
  absl::Notification sibling_ran;
  NotifyingSinkCalculator::ran = &sibling_ran;
  CalculatorGraph graph;
  ASSERT_TRUE(graph.Initialize(ParseConfig(R"pb(
    input_stream: "in"
    num_threads: 2
    node { calculator: "RecordingPassThroughCalculator" input_stream: "in" output_stream: "s" }
    node { name: "sibling" calculator: "NotifyingSinkCalculator" input_stream: "s" }
  )pb")).ok());
  // The worker that delivers "s" to the observer has just made the sibling
  // ready; the observer waits for the sibling on that worker.
  std::atomic<bool> sibling_seen{false};
  ASSERT_TRUE(graph.ObserveOutputStream("s", [&](const Packet&) {
                     sibling_seen =
                         sibling_ran.WaitForNotificationWithTimeout(kStuck);
                     return absl::OkStatus();
                   }).ok());
  ASSERT_TRUE(graph.StartRun({}).ok());
  ASSERT_TRUE(
      graph.AddPacketToInputStream("in", MakePacket<int>(0).At(Timestamp(1)))
          .ok());
  ASSERT_TRUE(graph.WaitUntilIdle().ok());
  EXPECT_TRUE(sibling_seen);
}

TEST(CalculatorGraphLivenessTest, HostLockHeldAcrossThrottledAddsDoesNotHang) {
  absl::Notification consumer_ran;
  NotifyingSinkCalculator::ran = &consumer_ran;
  CalculatorGraph graph;
  ASSERT_TRUE(graph.Initialize(ParseConfig(R"pb(
    input_stream: "trigger"
    input_stream: "in"
    max_queue_size: 1
    num_threads: 2
    node { calculator: "RecordingPassThroughCalculator" input_stream: "trigger" output_stream: "s" }
    node {
      name: "consumer"
      calculator: "NotifyingSinkCalculator"
      input_stream: "s"
      input_stream: "in"
      input_stream_handler { input_stream_handler: "ImmediateInputStreamHandler" }
    }
  )pb")).ok());
  // The host holds its own mutex across its adds; the observer of "s" takes
  // it too. The worker delivering "s" has made the consumer ready and blocks
  // in the observer, while the host's adds to the consumer's "in" are
  // throttled until the consumer runs.
  std::mutex host_mutex;
  absl::Notification observer_entered;
  std::atomic<bool> observer_got_lock{false};
  ASSERT_TRUE(graph.ObserveOutputStream("s", [&](const Packet&) {
                     observer_entered.Notify();
                     const absl::Time deadline = absl::Now() + kStuck;
                     while (!host_mutex.try_lock()) {
                       if (absl::Now() > deadline) {
                         return absl::DeadlineExceededError("host lock");
                       }
                       absl::SleepFor(absl::Milliseconds(1));
                     }
                     observer_got_lock = true;
                     host_mutex.unlock();
                     return absl::OkStatus();
                   }).ok());
  ASSERT_TRUE(graph.StartRun({}).ok());
  {
    std::lock_guard<std::mutex> lock(host_mutex);
    ASSERT_TRUE(graph.AddPacketToInputStream("trigger",
                                             MakePacket<int>(0).At(Timestamp(1)))
                    .ok());
    ASSERT_TRUE(observer_entered.WaitForNotificationWithTimeout(kStuck));
    for (int t = 1; t <= 4; ++t) {
      ASSERT_TRUE(
          graph.AddPacketToInputStream("in", MakePacket<int>(t).At(Timestamp(t)))
              .ok())
          << t;
    }
  }
  EXPECT_TRUE(graph.WaitUntilIdle().ok());
  EXPECT_TRUE(observer_got_lock);
}

// Quick at first; from its second invocation on it waits for the sibling
// to have run at the same timestamp.
class WaitsForSiblingCalculator : public CalculatorBase {
 public:
  static absl::Notification* sibling_ran_twice;
  static std::atomic<bool> sibling_seen;
  static absl::Status GetContract(CalculatorContract* cc) {
    cc->Inputs().Index(0).SetAny();
    return absl::OkStatus();
  }
  absl::Status Process(CalculatorContext* cc) override {
    if (++invocations_ == 2) {
      sibling_seen = sibling_ran_twice->WaitForNotificationWithTimeout(kStuck);
    }
    return absl::OkStatus();
  }

 private:
  int invocations_ = 0;
};
absl::Notification* WaitsForSiblingCalculator::sibling_ran_twice = nullptr;
std::atomic<bool> WaitsForSiblingCalculator::sibling_seen{false};
REGISTER_CALCULATOR(WaitsForSiblingCalculator);

// Notifies "ran_twice" on its second invocation.
class CountingSiblingCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    cc->Inputs().Index(0).SetAny();
    return absl::OkStatus();
  }
  absl::Status Process(CalculatorContext* cc) override {
    if (++invocations_ == 2) {
      WaitsForSiblingCalculator::sibling_ran_twice->Notify();
    }
    return absl::OkStatus();
  }

 private:
  int invocations_ = 0;
};
REGISTER_CALCULATOR(CountingSiblingCalculator);

TEST(CalculatorGraphLivenessTest, NodeBlockingForTheFirstTimeHoldsUpNoSibling) {
  absl::Notification sibling_ran_twice;
  WaitsForSiblingCalculator::sibling_ran_twice = &sibling_ran_twice;
  WaitsForSiblingCalculator::sibling_seen = false;
  CalculatorGraph graph;
  ASSERT_TRUE(graph.Initialize(ParseConfig(R"pb(
    input_stream: "in"
    num_threads: 2
    node { calculator: "RecordingPassThroughCalculator" input_stream: "in" output_stream: "s" }
    node { calculator: "CountingSiblingCalculator" input_stream: "s" }
    node { calculator: "WaitsForSiblingCalculator" input_stream: "s" }
  )pb")).ok());
  ASSERT_TRUE(graph.StartRun({}).ok());
  // Both consumers become ready on one worker, the waiter (higher id) runs
  // first; at the second timestamp it blocks until its sibling has run.
  for (int t = 1; t <= 2; ++t) {
    ASSERT_TRUE(
        graph.AddPacketToInputStream("in", MakePacket<int>(0).At(Timestamp(t)))
            .ok());
    ASSERT_TRUE(graph.WaitUntilIdle().ok());
  }
  EXPECT_TRUE(WaitsForSiblingCalculator::sibling_seen);
}

// On its first invocation: waits until its graph has recorded an error and
// keeps the combined errors.
class ErrorWatchingCalculator : public CalculatorBase {
 public:
  static CalculatorGraph* graph;
  static absl::Notification* entered;
  static absl::Status seen;
  static absl::Status GetContract(CalculatorContract* cc) {
    cc->Inputs().Index(0).SetAny();
    return absl::OkStatus();
  }
  absl::Status Process(CalculatorContext* cc) override {
    entered->Notify();
    const absl::Time deadline = absl::Now() + kStuck;
    while (!graph->HasError() && absl::Now() < deadline) {
      absl::SleepFor(absl::Milliseconds(1));
    }
    graph->GetCombinedErrors(&seen);
    return absl::OkStatus();
  }
};
CalculatorGraph* ErrorWatchingCalculator::graph = nullptr;
absl::Notification* ErrorWatchingCalculator::entered = nullptr;
absl::Status ErrorWatchingCalculator::seen;
REGISTER_CALCULATOR(ErrorWatchingCalculator);

TEST(CalculatorGraphSchedulingTest, DestroyingARunningGraphCancelsAndDrains) {
  recorder->Clear();
  absl::Notification entered;
  ErrorWatchingCalculator::entered = &entered;
  ErrorWatchingCalculator::seen = absl::OkStatus();
  auto graph = std::make_unique<CalculatorGraph>();
  ErrorWatchingCalculator::graph = graph.get();
  ASSERT_TRUE(graph->Initialize(ParseConfig(R"pb(
    input_stream: "in"
    num_threads: 1
    node { name: "b" calculator: "RecordingSinkCalculator" input_stream: "in" }
    node { name: "c" calculator: "RecordingSinkCalculator" input_stream: "in" }
    node { name: "watcher" calculator: "ErrorWatchingCalculator" input_stream: "in" }
  )pb")).ok());
  ASSERT_TRUE(graph->StartRun({}).ok());
  ASSERT_TRUE(
      graph->AddPacketToInputStream("in", MakePacket<int>(0).At(Timestamp(1)))
          .ok());
  // The one worker runs the watcher (highest id) while "b" and "c" wait in
  // the scheduler queue; destroying the graph then cancels the run, which
  // the watcher sees, and the queued work still runs before it returns.
  ASSERT_TRUE(entered.WaitForNotificationWithTimeout(kStuck));
  graph.reset();
  EXPECT_EQ(ErrorWatchingCalculator::seen.code(), absl::StatusCode::kCancelled)
      << ErrorWatchingCalculator::seen;
  absl::MutexLock lock(&recorder->mutex);
  EXPECT_THAT(recorder->calls, ElementsAre("c@1", "b@1"));
}

TEST(CalculatorGraphSchedulingTest, SourceLayersRunOneAfterAnother) {
  recorder->Clear();
  CalculatorGraph graph;
  ASSERT_TRUE(graph.Initialize(ParseConfig(R"pb(
    node {
      name: "late"
      calculator: "RecordingSourceCalculator"
      input_side_packet: "LIMIT:limit"
      output_stream: "late_out"
      source_layer: 1
    }
    node {
      name: "early"
      calculator: "RecordingSourceCalculator"
      input_side_packet: "LIMIT:limit"
      output_stream: "early_out"
    }
  )pb")).ok());
  ASSERT_TRUE(graph.Run({{"limit", MakePacket<int>(3)}}).ok());
  absl::MutexLock lock(&recorder->mutex);
  EXPECT_THAT(recorder->calls,
              ElementsAre("early@0", "early@1", "early@2", "late@0", "late@1",
                          "late@2"));
}

TEST(CalculatorGraphSchedulingTest, StatusStopFromANodeStopsTheSources) {
  CalculatorGraph graph;
  ASSERT_TRUE(graph.Initialize(ParseConfig(R"pb(
    node {
      calculator: "RecordingSourceCalculator"
      output_stream: "numbers"
    }
    node { calculator: "StopAfterThreeCalculator" input_stream: "numbers" }
  )pb")).ok());
  // The source alone would never stop.
  EXPECT_TRUE(graph.Run().ok());
}

TEST(CalculatorGraphSchedulingTest, MaxInFlightBoundsParallelInvocations) {
  struct Case {
    int max_in_flight;
    int expected_max;
  };
  for (const Case& c : {Case{0, 1}, Case{3, 3}}) {
    SlowCalculator::running = 0;
    SlowCalculator::max_running = 0;
    ostrel::CalculatorGraphConfig config = ParseConfig(R"pb(
      input_stream: "in"
      num_threads: 4
      node { calculator: "SlowCalculator" input_stream: "in" }
    )pb");
    config.mutable_node(0)->set_max_in_flight(c.max_in_flight);
    CalculatorGraph graph;
    ASSERT_TRUE(graph.Initialize(config).ok());
    ASSERT_TRUE(graph.StartRun({}).ok());
    for (int i = 0; i < 9; ++i) {
      ASSERT_TRUE(
          graph.AddPacketToInputStream("in", MakePacket<int>(i).At(Timestamp(i))).ok());
    }
    ASSERT_TRUE(graph.WaitUntilIdle().ok());
    EXPECT_EQ(SlowCalculator::max_running, c.expected_max) << c.max_in_flight;
  }
}

TEST(CalculatorGraphServiceTest, RequiredServiceThatCannotBeMadeFailsStartRun) {
  CalculatorGraph graph;
  ASSERT_TRUE(graph.Initialize(ParseConfig(R"pb(
    input_stream: "in"
    node { name: "user" calculator: "ServiceUserCalculator" input_stream: "in" }
  )pb")).ok());
  absl::Status status = graph.StartRun({});
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  EXPECT_THAT(std::string(status.message()),
              StartsWith("Service \"kUncreatableService\", required by node "
                         "user, was not provided and cannot be created: "
                         "no device here"));
}

TEST(CalculatorGraphServiceTest, LegacyGpuNodeFailsClearlyWithoutAGpu) {
  CalculatorGraph graph;
  ASSERT_TRUE(graph.Initialize(ParseConfig(R"pb(
    input_stream: "in"
    node {
      name: "gpu_user"
      calculator: "LegacyGpuCalculator"
      input_stream: "in"
      input_side_packet: "GPU_SHARED:gpu_shared"
    }
  )pb")).ok());
  absl::Status status = graph.StartRun({});
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  EXPECT_THAT(std::string(status.message()),
              HasSubstr("Service \"kGpuService\", required by node gpu_user, was "
                        "not provided and cannot be created: Failed to get and "
                        "init EGL display."));
}

// Holds every invocation until the gate opens.
class HeldCalculator : public CalculatorBase {
 public:
  static absl::Notification* gate;
  static absl::Status GetContract(CalculatorContract* cc) {
    cc->Inputs().Index(0).SetAny();
    return absl::OkStatus();
  }
  absl::Status Process(CalculatorContext* cc) override {
    gate->WaitForNotification();
    return absl::OkStatus();
  }
};
absl::Notification* HeldCalculator::gate = nullptr;
REGISTER_CALCULATOR(HeldCalculator);

TEST(CalculatorGraphServiceTest, LegacyGpuSidePacketOfAnotherTypeIsRefused) {
  CalculatorGraph graph;
  ASSERT_TRUE(graph.Initialize(ParseConfig(R"pb(
    input_stream: "in"
    node { calculator: "RecordingSinkCalculator" input_stream: "in" }
  )pb")).ok());
  absl::Status status = graph.StartRun({{"gpu_shared", MakePacket<int>(1)}});
  EXPECT_FALSE(status.ok());
  EXPECT_THAT(std::string(status.message()), HasSubstr("Side packet \"gpu_shared\": "));
}

TEST(CalculatorGraphQueueTest, QueueLimitComesFromConfigAndHints) {
  // The consumer holds its first packet; the limit counts the packets queued
  // behind it. One more add than the limit allows blocks until the consumer
  // moves on.
  struct Case {
    int max_queue_size;
    int buffer_size_hint;
    int limit;
  };
  for (const Case& c : {Case{1, 0, 1}, Case{1, 3, 3}, Case{5, 2, 5}}) {
    absl::Notification gate;
    HeldCalculator::gate = &gate;
    ostrel::CalculatorGraphConfig config = ParseConfig(R"pb(
      input_stream: "in"
      node { calculator: "HeldCalculator" input_stream: "in" }
    )pb");
    config.set_max_queue_size(c.max_queue_size);
    config.mutable_node(0)->set_buffer_size_hint(c.buffer_size_hint);
    CalculatorGraph graph;
    ASSERT_TRUE(graph.Initialize(config).ok());
    ASSERT_TRUE(graph.StartRun({}).ok());
    absl::Notification within_limit, blocked_add_returned;
    std::thread adder([&] {
      // The first packet goes to the consumer, `limit` more fill its queue.
      for (int i = 0; i <= c.limit; ++i) {
        CHECK_OK(graph.AddPacketToInputStream(
            "in", MakePacket<int>(i).At(Timestamp(i))));
      }
      within_limit.Notify();
      CHECK_OK(graph.AddPacketToInputStream(
          "in", MakePacket<int>(0).At(Timestamp(c.limit + 1))));
      blocked_add_returned.Notify();
    });
    EXPECT_TRUE(within_limit.WaitForNotificationWithTimeout(absl::Seconds(10)))
        << c.limit;
    EXPECT_FALSE(
        blocked_add_returned.WaitForNotificationWithTimeout(absl::Milliseconds(100)))
        << c.limit;
    gate.Notify();
    adder.join();
    ASSERT_TRUE(graph.WaitUntilIdle().ok());
  }
}

}  // namespace
}  // namespace korvel
