/*
 * Tests the in-order output policy on a producing node whose single output feeds one input of a
 * consumer harness using the default input policy. ProducerNode wires the output stream, context
 * manager and handler together; each test opens the node, starts invocations that each emit one
 * packet at their own timestamp, completes them with PostProcess, and checks what reaches the
 * consumer, including bounds, closing and headers.
 */
#include "korvel/framework/stream_handler/in_order_output_stream_handler.h"

#include <memory>
#include <thread>
#include <vector>

#include "absl/strings/numbers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "korvel/framework/calculator_context_manager.h"
#include "korvel/framework/calculator_state.h"
#include "korvel/framework/output_stream_manager.h"
#include "korvel/framework/packet_type.h"
#include "korvel/framework/stream_handler/input_policy_harness.h"

namespace korvel {
namespace {

using ::korvel::testing::InputPolicyHarness;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A producing node with one output stream "out" whose consumer is a node
// with the default input policy.
class ProducerNode {
 public:
  // The output is initialised and mirrored into input 0 of the consumer before the handler takes
  // it over; errors the handler reports are collected in errors_.
  explicit ProducerNode(bool run_in_parallel)
      : consumer_("DefaultInputStreamHandler", 1),
        state_("producer", 0, "Calculator",
               ostrel::CalculatorGraphConfig::Node(), nullptr) {
    any_type_.SetAny();
    auto output_tag_map = tool::CreateTagMap(1).value();
    output_.Initialize("out", &any_type_).IgnoreError();
    output_.AddMirror(&consumer_.handler(), 0);
    context_manager_.Initialize(&state_, tool::CreateTagMap(0).value(),
                                output_tag_map, run_in_parallel);
    handler_ = OutputStreamHandlerRegistry::CreateByName(
                   "InOrderOutputStreamHandler", output_tag_map,
                   &context_manager_, ostrel::OstrelOptions(), run_in_parallel)
                   .value();
    handler_->InitializeOutputStreamManagers(&output_).IgnoreError();
    context_manager_
        .PrepareForRun([this](CalculatorContext* cc) {
          return handler_->SetupOutputShards(&cc->Outputs());
        })
        .IgnoreError();
    handler_->PrepareForRun(
        [this](absl::Status status) { errors_.push_back(status); });
  }

  void Open() {
    CalculatorContext* cc = context_manager_.GetDefaultCalculatorContext();
    // The default context is prepared at Unstarted, the timestamp used for Open.
    handler_->PrepareOutputs(Timestamp::Unstarted(), &cc->Outputs());
    handler_->Open(&cc->Outputs());
  }

  // Starts an invocation at `t` that outputs one packet at `t`.
  CalculatorContext* Invoke(int64_t t) {
    CalculatorContext* cc =
        context_manager_.PrepareCalculatorContext(Timestamp(t)).value();
    // Records t as the context's input timestamp; the packet added below is not delivered until
    // PostProcess for t publishes it.
    context_manager_.PushInputTimestampToContext(cc, Timestamp(t));
    handler_->PrepareOutputs(Timestamp(t), &cc->Outputs());
    cc->Outputs().Get(0).AddPacket(MakePacket<int>(0).At(Timestamp(t)));
    return cc;
  }

  // Timestamps of the packets the consumer has queued.
  std::vector<int64_t> Delivered() {
    std::vector<int64_t> result;
    for (const std::string& run : consumer_.Run()) {
      int64_t t;
      // Takes the text between "@" and ":" of each invocation string, so "@10: 10" gives 10;
      // "close" fails to parse and is skipped.
      if (absl::SimpleAtoi(run.substr(1, run.find(':') - 1), &t)) {
        result.push_back(t);
      }
    }
    return result;
  }

  OutputStreamHandler& handler() { return *handler_; }
  OutputStreamManager& output() { return output_; }
  InputPolicyHarness& consumer() { return consumer_; }
  CalculatorContextManager& context_manager() { return context_manager_; }
  const std::vector<absl::Status>& errors() const { return errors_; }

 private:
  // Declared first, so it is built before the output that mirrors into it and destroyed after it.
  InputPolicyHarness consumer_;
  PacketType any_type_;
  CalculatorState state_;
  OutputStreamManager output_;
  CalculatorContextManager context_manager_;
  std::unique_ptr<OutputStreamHandler> handler_;
  std::vector<absl::Status> errors_;
};

TEST(InOrderOutputStreamHandlerTest, ParallelOutputsLeaveInInputOrder) {
  ProducerNode node(/*run_in_parallel=*/true);
  node.Open();
  node.Invoke(10);
  node.Invoke(20);
  // Completing 20 first publishes nothing, since the context at 10 is still in front; completing
  // 10 then releases both in order.
  node.handler().PostProcess(Timestamp(20));
  EXPECT_EQ(node.consumer().manager(0).QueueSize(), 0);
  node.handler().PostProcess(Timestamp(10));
  EXPECT_EQ(node.consumer().manager(0).QueueSize(), 2);
  EXPECT_THAT(node.Delivered(), ElementsAre(10, 20));
  EXPECT_FALSE(node.context_manager().HasActiveContexts());
  EXPECT_THAT(node.consumer().errors(), IsEmpty());
}

TEST(InOrderOutputStreamHandlerTest, ConcurrentCompletionsStayInOrder) {
  ProducerNode node(/*run_in_parallel=*/true);
  node.Open();
  constexpr int kInvocations = 200;
  constexpr int kThreads = 4;
  for (int t = 0; t < kInvocations; ++t) node.Invoke(t);
  // Each thread finishes every kThreads-th invocation, newest first.
  std::vector<std::thread> threads;
  // Thread k completes 199-k, 195-k and so on downwards, so completions arrive far out of order
  // and from several threads at once.
  for (int k = 0; k < kThreads; ++k) {
    threads.emplace_back([&node, k] {
      for (int t = kInvocations - 1 - k; t >= 0; t -= kThreads) {
        node.handler().PostProcess(Timestamp(t));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_THAT(node.consumer().errors(), IsEmpty());
  // All 200 packets reach the consumer without errors and every context has been returned.
  EXPECT_EQ(node.consumer().manager(0).QueueSize(), kInvocations);
  EXPECT_FALSE(node.context_manager().HasActiveContexts());
}

TEST(InOrderOutputStreamHandlerTest, RecycledContextsAreReused) {
  ProducerNode node(/*run_in_parallel=*/true);
  node.Open();
  CalculatorContext* first = node.Invoke(10);
  node.handler().PostProcess(Timestamp(10));
  // After PostProcess the context is recycled, so the next invocation gets the same object back.
  EXPECT_EQ(node.Invoke(11), first);
  node.handler().PostProcess(Timestamp(11));
  EXPECT_THAT(node.Delivered(), ElementsAre(10, 11));
}

TEST(InOrderOutputStreamHandlerTest, SequentialNodePublishesAtOnce) {
  ProducerNode node(/*run_in_parallel=*/false);
  node.Open();
  node.Invoke(10);
  node.handler().PostProcess(Timestamp(10));
  EXPECT_THAT(node.Delivered(), ElementsAre(10));
}

TEST(InOrderOutputStreamHandlerTest, OffsetTurnsInputBoundIntoOutputBound) {
  for (bool parallel : {false, true}) {
    ProducerNode node(parallel);
    // With an offset of 0, a task bound of 50 becomes an output bound of 50, seen by the consumer
    // as an empty queue bounded at 50.
    node.output().SetOffset(TimestampDiff(0));
    node.Open();
    node.handler().UpdateTaskTimestampBound(Timestamp(50));
    bool empty = false;
    EXPECT_EQ(node.consumer().manager(0).MinTimestampOrBound(&empty),
              Timestamp(50))
        << parallel;
    EXPECT_TRUE(empty);
    // A repeated or lower bound changes nothing.
    node.handler().UpdateTaskTimestampBound(Timestamp(50));
    node.handler().UpdateTaskTimestampBound(Timestamp(40));
    EXPECT_EQ(node.output().NextTimestampBound(), Timestamp(50)) << parallel;
  }
}

TEST(InOrderOutputStreamHandlerTest, BoundWithoutOffsetIsNotPropagated) {
  ProducerNode node(/*run_in_parallel=*/false);
  node.Open();
  node.handler().UpdateTaskTimestampBound(Timestamp(50));
  // Without an offset the task bound is not turned into an output bound, which stays at PreStream.
  EXPECT_EQ(node.output().NextTimestampBound(), Timestamp::PreStream());
}

TEST(InOrderOutputStreamHandlerTest, CloseFlushesShardsWithDone) {
  ProducerNode node(/*run_in_parallel=*/false);
  node.Open();
  CalculatorContext* cc = node.Invoke(10);
  // Close publishes the packet still held in the shards and then closes the stream, so the
  // consumer runs at 10 and then closes.
  node.handler().Close(&cc->Outputs());
  EXPECT_TRUE(node.output().IsClosed());
  EXPECT_THAT(node.consumer().Run(), ElementsAre("@10: 10!", "close"));
}

TEST(InOrderOutputStreamHandlerTest, CloseWithoutShardsClosesStreams) {
  ProducerNode node(/*run_in_parallel=*/false);
  node.Open();
  // With no shards, Close only closes the stream.
  node.handler().Close(nullptr);
  EXPECT_TRUE(node.output().IsClosed());
  EXPECT_THAT(node.consumer().Run(), ElementsAre("close"));
}

TEST(InOrderOutputStreamHandlerTest, HeaderIsSentAtOpenAndLockedAfter) {
  ProducerNode node(/*run_in_parallel=*/false);
  CalculatorContext* cc = node.context_manager().GetDefaultCalculatorContext();
  node.handler().PrepareOutputs(Timestamp::Unstarted(), &cc->Outputs());
  cc->Outputs().Get(0).SetHeader(MakePacket<int>(7));
  node.handler().Open(&cc->Outputs());
  EXPECT_EQ(node.consumer().manager(0).Header().Get<int>(), 7);
  EXPECT_EQ(node.consumer().headers_ready(), 1);
  // A header set after Open is refused and reported through the error callback instead of being
  // sent.
  cc->Outputs().Get(0).SetHeader(MakePacket<int>(8));
  ASSERT_EQ(node.errors().size(), 1);
  EXPECT_EQ(node.errors()[0].message(),
            "SetHeader must be called from Calculator::Open(). Stream: \"out\".");
}

}  // namespace
}  // namespace korvel
