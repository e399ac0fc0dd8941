/*
 * Tests the immediate input policy: a table of small two-input cases, then checks that timestamps
 * need not rise across inputs, that a finished input shows up in a later invocation, that bound
 * processing adds a last invocation before close, and that each input gets its own sync set.
 */
#include "korvel/framework/stream_handler/immediate_input_stream_handler.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "korvel/framework/stream_handler/input_policy_harness.h"

namespace korvel {
namespace {

using ::korvel::testing::ExpectPolicyTable;
using ::korvel::testing::InputPolicyHarness;
using ::korvel::testing::PolicyCase;
using ::testing::ElementsAre;

TEST(ImmediateInputStreamHandlerTest, Table) {
  const std::vector<PolicyCase> cases = {
      {"runs on one input without waiting for the other",
       [](InputPolicyHarness& h) {
         // Input 1's bound at 5 is enough; input 0 runs at 20 without waiting for input 1 to pass
         // 20.
         h.Add(0, 20);
         h.Bound(1, 5);
       },
       {"@20: 20 (4)"}},
      {"equal timestamps share one invocation",
       [](InputPolicyHarness& h) {
         h.Add(0, 7);
         h.Add(1, 7);
       },
       {"@7: 7 7"}},
      {"lower timestamp across inputs runs first",
       [](InputPolicyHarness& h) {
         // The lower packet goes first, and input 0 keeps its packet at 20 for the next
         // invocation.
         h.Add(0, 20);
         h.Add(1, 10);
       },
       {"@10: (19) 10", "@20: 20 (10)"}},
      {"both inputs finished and empty close the node",
       [](InputPolicyHarness& h) {
         h.Close(0);
         h.Close(1);
       },
       {"close"}},
  };
  ExpectPolicyTable("ImmediateInputStreamHandler", 2, cases);
}

TEST(ImmediateInputStreamHandlerTest, LaterPacketOnOtherInputRunsAfterwards) {
  InputPolicyHarness h("ImmediateInputStreamHandler", 2);
  h.Add(0, 20);
  h.Bound(1, 5);
  EXPECT_THAT(h.Run(), ElementsAre("@20: 20 (4)"));
  // A packet at 10 after an invocation at 20 still runs, since order is kept only within each
  // input.
  h.Add(1, 10);
  EXPECT_THAT(h.Run(), ElementsAre("@10: (20) 10"));
}

TEST(ImmediateInputStreamHandlerTest, FinishedInputGetsOneDoneInvocation) {
  InputPolicyHarness h("ImmediateInputStreamHandler", 2);
  h.Bound(1, 30);
  h.Close(0);
  // Closing input 0 yields an invocation at input 1's bound of 30 even though no packet is there.
  EXPECT_THAT(h.Run(), ElementsAre("@30: (Timestamp::Max())! (29)"));
  h.Add(1, 40);
  EXPECT_THAT(h.Run(), ElementsAre("@40: (Timestamp::Max())! 40"));
  h.Close(1);
  EXPECT_THAT(h.Run(), ElementsAre("close"));
}

TEST(ImmediateInputStreamHandlerTest, ProcessTimestampBoundsGivesLastBound) {
  InputPolicyHarness h("ImmediateInputStreamHandler", 1, {}, false,
                       /*process_timestamp_bounds=*/true);
  h.Add(0, 5);
  h.Close(0);
  // After the packet at 5, bound processing adds one invocation at the timestamp just before Done,
  // and only then does the node close.
  EXPECT_THAT(h.Run(),
              ElementsAre("@5: 5!", "@Timestamp::Max(): (Timestamp::Max())!",
                          "close"));
}

TEST(ImmediateInputStreamHandlerTest, SyncSetPerInput) {
  InputPolicyHarness h("ImmediateInputStreamHandler", 3);
  EXPECT_EQ(h.handler().SyncSetCount(), 3);
}

}  // namespace
}  // namespace korvel
