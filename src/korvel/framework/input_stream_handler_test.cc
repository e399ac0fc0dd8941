/*
 * Drives InputStreamHandler through the test harness with the DefaultInputStreamHandler policy,
 * checking header counting and the headers-ready callback, how the scheduling allowance limits
 * invocations, source-node scheduling, the one-time close in parallel mode, routing of stream
 * errors, clearing of consumed inputs and shard naming. Each test builds its own harness, so no
 * state is shared between tests.
 */
#include "korvel/framework/input_stream_handler.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "korvel/framework/stream_handler/input_policy_harness.h"

namespace korvel {
namespace {

using ::korvel::testing::InputPolicyHarness;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(InputStreamHandlerTest, HeadersReadyAfterEveryForwardHeader) {
  InputPolicyHarness h("DefaultInputStreamHandler", 3);
  PacketType any;
  any.SetAny();
  // Input 2 is a back edge, so PrepareForRun counts only the two forward inputs as still needing a
  // header.
  h.manager(2).Initialize("back", &any, /*back_edge=*/true).IgnoreError();
  h.PrepareForRun();
  EXPECT_EQ(h.handler().UnsetHeaderCount(), 2);

  // A header on the back edge leaves the count unchanged, and the header on input 0 that follows
  // it is rejected for carrying a timestamp.
  h.handler().SetHeader(2, MakePacket<int>(1));  // back edge: not counted
  h.handler().SetHeader(0, MakePacket<int>(1).At(Timestamp(3)));
  EXPECT_EQ(h.handler().UnsetHeaderCount(), 2);
  ASSERT_EQ(h.errors().size(), 1);
  EXPECT_EQ(h.errors()[0].message(),
            "Headers must not have a timestamp.  Stream: \"in0\".");

  h.handler().SetHeader(0, MakePacket<int>(1));
  // Only input 0 has a valid header so far; headers-ready must wait for input 1 as well.
  EXPECT_EQ(h.headers_ready(), 0);
  h.handler().SetHeader(1, MakePacket<int>(1));
  EXPECT_EQ(h.headers_ready(), 1);
  EXPECT_EQ(h.handler().UnsetHeaderCount(), 0);
}

TEST(InputStreamHandlerTest, OnlyBackEdgesNeedNoHeaders) {
  InputPolicyHarness h("DefaultInputStreamHandler", 1);
  PacketType any;
  any.SetAny();
  h.manager(0).Initialize("back", &any, /*back_edge=*/true).IgnoreError();
  h.PrepareForRun();
  // When every input is a back edge, no header is outstanding from the start.
  EXPECT_EQ(h.handler().UnsetHeaderCount(), 0);
}

TEST(InputStreamHandlerTest, NoAllowanceSchedulesNothing) {
  InputPolicyHarness h("DefaultInputStreamHandler", 1);
  h.Add(0, 1);
  // An allowance of 0 schedules nothing and leaves the bound untouched; the queued packet is still
  // there for the next call.
  EXPECT_THAT(h.Schedule(0), IsEmpty());
  EXPECT_EQ(h.last_bound(), Timestamp::Unset());
  EXPECT_THAT(h.Schedule(1), ::testing::SizeIs(1));
}

TEST(InputStreamHandlerTest, SourceNodeIsAlwaysScheduled) {
  InputPolicyHarness h("DefaultInputStreamHandler", 0);
  // With no inputs the node is scheduled on its default context even when the allowance is 0.
  std::vector<CalculatorContext*> scheduled = h.Schedule(0);
  ASSERT_EQ(scheduled.size(), 1);
  EXPECT_EQ(scheduled[0], h.context_manager().GetDefaultCalculatorContext());
}

TEST(InputStreamHandlerTest, AllowanceLimitsInvocationsPerCall) {
  InputPolicyHarness h("DefaultInputStreamHandler", 1, {}, /*parallel=*/true);
  for (int64_t t : {1, 2, 3}) h.Add(0, t);
  // Parallel mode hands out a separate context per invocation; an allowance of 2 takes timestamps
  // 1 and 2 and leaves 3 queued.
  std::vector<CalculatorContext*> first = h.Schedule(2);
  ASSERT_EQ(first.size(), 2);
  EXPECT_NE(first[0], first[1]);
  EXPECT_EQ(first[0]->InputTimestamp(), Timestamp(1));
  EXPECT_EQ(first[1]->InputTimestamp(), Timestamp(2));
  EXPECT_THAT(h.Schedule(5), ::testing::SizeIs(1));
}

TEST(InputStreamHandlerTest, ParallelCloseWaitsForActiveContexts) {
  InputPolicyHarness h("DefaultInputStreamHandler", 1, {}, /*parallel=*/true);
  h.Add(0, 1);
  h.Close(0);
  std::vector<CalculatorContext*> running = h.Schedule(5);
  ASSERT_EQ(running.size(), 1);
  // The stream is closed, but the close invocation is held back while the context at timestamp 1
  // is still active.
  EXPECT_THAT(h.Schedule(5), IsEmpty());  // close must wait
  std::vector<std::string> done;
  h.Complete(running[0], &done);
  // Recycling the finished context is what lets the close invocation be scheduled.
  h.context_manager().RecycleCalculatorContext();
  std::vector<CalculatorContext*> closing = h.Schedule(5);
  ASSERT_EQ(closing.size(), 1);
  EXPECT_EQ(closing[0]->InputTimestamp(), Timestamp::Done());
  EXPECT_THAT(h.Schedule(5), IsEmpty());  // only once per run
}

TEST(InputStreamHandlerTest, ErrorsGoToTheErrorCallbackNotTheNotification) {
  InputPolicyHarness h("DefaultInputStreamHandler", 1);
  h.Add(0, 5);
  EXPECT_EQ(h.notifications(), 1);
  // A second packet at 5 is below the bound of 6 set by the first one, so it is rejected; because
  // the queue was already non-empty, no second notification is sent.
  h.Add(0, 5);
  EXPECT_EQ(h.notifications(), 1);
  ASSERT_EQ(h.errors().size(), 1);
  EXPECT_EQ(h.errors()[0].code(), absl::StatusCode::kInvalidArgument);
  // A bound of 2 lies below the current bound and is reported as a second error.
  h.Bound(0, 2);
  EXPECT_EQ(h.errors().size(), 2);
}

TEST(InputStreamHandlerTest, ClearCurrentInputsEmptiesTheShards) {
  InputPolicyHarness h("DefaultInputStreamHandler", 1);
  h.Add(0, 5);
  std::vector<CalculatorContext*> scheduled = h.Schedule(1);
  ASSERT_EQ(scheduled.size(), 1);
  EXPECT_FALSE(scheduled[0]->Inputs().Get(0).IsEmpty());
  h.handler().ClearCurrentInputs(scheduled[0]);
  EXPECT_TRUE(scheduled[0]->Inputs().Get(0).IsEmpty());
  EXPECT_EQ(scheduled[0]->InputTimestamp(), Timestamp::Unset());
}

TEST(InputStreamHandlerTest, ShardsAreNamedAfterTheirStreams) {
  InputPolicyHarness h("DefaultInputStreamHandler", 2);
  CalculatorContext* cc = h.context_manager().GetDefaultCalculatorContext();
  EXPECT_EQ(cc->Inputs().Get(1).Name(), "in1");
  h.handler().SetHeader(1, MakePacket<int>(8));
  h.handler().UpdateInputShardHeaders(&cc->Inputs());
  EXPECT_EQ(cc->Inputs().Get(1).Header().Get<int>(), 8);
}

}  // namespace
}  // namespace korvel
